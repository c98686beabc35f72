#include "foundation/RunMark.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tvl {

namespace {

QByteArray markPath(const QString &dataPath, const QString &programName)
{
    return QFile::encodeName(dataPath + QLatin1Char('/') + programName + QStringLiteral(".running"));
}

int lockRetrying(int fd, int operation)
{
    int rc;
    do
        rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

RunMark::RunMark(const QString &dataPath, const QString &programName)
{
    m_fd = ::open(markPath(dataPath, programName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Shared: runs of the program never hold each other up. A look by
    // isHeld() holds the file for a moment only, so this waits no longer.
    if (m_fd >= 0 && lockRetrying(m_fd, LOCK_SH) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RunMark::~RunMark()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RunMark::isHeld(const QString &dataPath, const QString &programName)
{
    const int fd = ::open(markPath(dataPath, programName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // no run ever marked this data folder
    const bool held = lockRetrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases the lock when it was taken
    return held;
}

} // namespace tvl
