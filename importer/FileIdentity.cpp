/*
 * Builds a FileIdentity from fileid's version of the file at a path and turns its nanosecond
 * modification time into a QDateTime.
 */
#include "importer/FileIdentity.h"

#include <QFile>

namespace tvl {

std::optional<FileIdentity> FileIdentity::of(const QString &path)
{
    const std::optional<fileid::FileVersion> version = fileid::versionAt(QFile::encodeName(path));
    if (!version)
        return std::nullopt;
    FileIdentity identity;
    // FileIdentity adds no fields, so assigning the base part fills it wholly.
    static_cast<fileid::FileVersion &>(identity) = *version;
    return identity;
}

QDateTime FileIdentity::modified() const
{
    // Rounded down, also before 1970.
    qint64 ms = modifiedNs / 1000000;
    // -1 ns gives 0 ms by truncation with remainder -1, so ms becomes -1.
    if (modifiedNs % 1000000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace tvl
