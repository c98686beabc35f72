// Finding a track's audio file, with the remapping of moved folders.
#include "library/TVLFunction.h"

#include "library/TVLFunctionSupport.h"

#include "foundation/Mod_API.h"
#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace tvl {

using namespace detail;

namespace {

// "D:\Music\", "d:/music", "\\server\share\"
bool isWindowsPath(const QString &path)
{
    const bool drive = path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter();
    return drive || path.startsWith(QLatin1String("\\\\"));
}

} // namespace

QString TVLFunction::ExistFile(QString &sPath, QString sDatei)
{
    const QString name = vbrt::Trim(sDatei);
    QString candidate = nativePath(pathJoin(sPath, name));
    if (isFile(candidate))
        return candidate;
    candidate = nativePath(sPath + QLatin1Char('*') + name);
    if (isFile(candidate))
        return candidate;
    if (!LoadDirMappings())
        return sPath + name;

    // Folders are compared without regard to the kind of slash, and exactly
    // as far as case goes: on this system two names that differ in case are
    // two folders. A Windows path (a drive letter or a share) comes from a
    // file system where they were one, so there case does not count.
    const Qt::CaseSensitivity cs = isWindowsPath(sPath) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString folderKey = nativePath(sPath);
    for (const TvlHelper &mapping : *m_dirMappings) {
        if (mapping.Name != QLatin1String("Dir"))
            continue;
        const qsizetype n = mapping.PathFrom.size();
        if (folderKey.size() < n || folderKey.left(n).compare(nativePath(mapping.PathFrom), cs) != 0)
            continue;
        // The rest starts at the prefix's last character, so a prefix ending
        // in a separator hands that separator on.
        const QString rest = sPath.mid(n - 1);
        const QString folder = nativePath(pathJoin(mapping.PathTo, rest));
        candidate = pathJoin(folder, name);
        if (isFile(candidate)) {
            sPath = folder;
            return candidate;
        }
    }
    return sPath + name;
}

bool TVLFunction::LoadDirMappings()
{
    if (!m_dirMappings) {
        m_dirMappings.emplace();
        m_dirMappings->append(TvlHelper{QStringLiteral("Dummy"), {}, {}});
        tryStep([&] {
            // Opened as every file from outside: never waiting on a pipe,
            // within a bound (a list of folder pairs).
            shell::OutsideRules rules;
            rules.maxBytes = qint64(1) << 20;
            const shell::OutsideContent file =
                shell::readOutsideFile(GetDataPath() + QStringLiteral("/ChangeDir.conf"), rules);
            if (!file.ok())
                return;
            const QString content = vbrt::decodeText(file.bytes);
            for (QString line : content.split(QLatin1Char('\n'))) {
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
                line = vbrt::Trim(line);
                if (line.size() < 6)
                    continue;
                const QStringList parts = vbrt::Split(line, QStringLiteral("??"));
                if (parts.size() != 2)
                    continue;
                const QString from = vbrt::Trim(parts[0]);
                const QString to = vbrt::Trim(parts[1]);
                // A mapping without a prefix would match every folder.
                if (from.isEmpty() || !isFolder(nativePath(to)))
                    continue;
                m_dirMappings->append(TvlHelper{QStringLiteral("Dir"), from, to});
            }
        });
    }
    return m_dirMappings->size() >= 2;
}

} // namespace tvl
