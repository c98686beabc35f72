#include "foundation/RunMark.h"

#include "platform/shell/OutsideFile.h"

namespace tvl {

namespace {

QString markPath(const QString &dataPath, const QString &programName)
{
    return dataPath + QLatin1Char('/') + programName + QStringLiteral(".running");
}

} // namespace

RunMark::RunMark(const QString &dataPath, const QString &programName)
    : m_lock(std::make_unique<shell::OutsideLock>())
{
    // Shared: runs of the program never hold each other up. A look by
    // isHeld() holds the file for a moment only, so this waits no longer.
    // The file stays (another run may hold it); it is opened as every lock
    // file is, never waiting on a pipe or through a link.
    if (m_lock->lock(markPath(dataPath, programName), shell::OutsideLock::Mode::Shared, 5000) !=
        shell::OutsideLock::Result::Locked)
        m_failure = m_lock->failure();
}

RunMark::~RunMark() = default;

bool RunMark::isHeld(const QString &dataPath, const QString &programName)
{
    return shell::OutsideLock::isHeld(markPath(dataPath, programName));
}

} // namespace tvl
