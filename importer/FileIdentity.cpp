#include "importer/FileIdentity.h"

#include <QFile>
#include <sys/stat.h>

namespace tvl {

std::optional<FileIdentity> FileIdentity::of(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

QDateTime FileIdentity::modified() const
{
    // Rounded down, also before 1970.
    qint64 ms = modifiedNs / 1000000;
    if (modifiedNs % 1000000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace tvl
