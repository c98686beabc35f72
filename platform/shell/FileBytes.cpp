#include "platform/shell/FileBytes.h"

#include "platform/shell/Shell.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tvl::shell {

namespace {

// Bytes moved at a time.
constexpr qint64 kChunk = 1 << 20;

} // namespace

QString systemText(int error)
{
    switch (error) {
    case EPERM:
        return QStringLiteral("Die Operation ist nicht erlaubt");
    case ENOENT:
        return QStringLiteral("Datei oder Verzeichnis nicht gefunden");
    case EIO:
        return QStringLiteral("Eingabe-/Ausgabefehler");
    case ENXIO:
        return QStringLiteral("Kein solches Gerät oder keine solche Adresse");
    case E2BIG:
        return QStringLiteral("Die Argumentliste ist zu lang");
    case EBADF:
        return QStringLiteral("Ungültiger Dateideskriptor");
    case EAGAIN:
        return QStringLiteral("Die Ressource ist zur Zeit nicht verfügbar");
    case ENOMEM:
        return QStringLiteral("Nicht genug Hauptspeicher verfügbar");
    case EACCES:
        return QStringLiteral("Keine Berechtigung");
    case EBUSY:
        return QStringLiteral("Das Gerät oder die Ressource ist belegt");
    case EEXIST:
        return QStringLiteral("Die Datei existiert bereits");
    case EXDEV:
        return QStringLiteral("Ungültiger Link über Gerätegrenzen hinweg");
    case ENODEV:
        return QStringLiteral("Kein passendes Gerät gefunden");
    case ENOTDIR:
        return QStringLiteral("Ist kein Verzeichnis");
    case EISDIR:
        return QStringLiteral("Ist ein Verzeichnis");
    case EINVAL:
        return QStringLiteral("Das Argument ist ungültig");
    case ENFILE:
    case EMFILE:
        return QStringLiteral("Zu viele offene Dateien");
    case ETXTBSY:
        return QStringLiteral("Das Programm wird gerade ausgeführt");
    case EFBIG:
        return QStringLiteral("Die Datei ist zu groß");
    case ENOSPC:
        return QStringLiteral("Auf dem Gerät ist kein Speicherplatz mehr verfügbar");
    case ESPIPE:
        return QStringLiteral("Ungültige Positionierung");
    case EROFS:
        return QStringLiteral("Das Dateisystem ist nur lesbar");
    case EMLINK:
        return QStringLiteral("Zu viele Links");
    case EPIPE:
        return QStringLiteral("Die Gegenseite hat die Verbindung geschlossen");
    case ENAMETOOLONG:
        return QStringLiteral("Der Dateiname ist zu lang");
    case ENOTEMPTY:
        return QStringLiteral("Das Verzeichnis ist nicht leer");
    case ELOOP:
        return QStringLiteral("Zu viele Ebenen aus symbolischen Links (eine Schleife)");
    case EOPNOTSUPP:
        return QStringLiteral("Die Operation wird nicht unterstützt");
    case EDQUOT:
        return QStringLiteral("Das Plattenkontingent ist erschöpft");
    case ESTALE:
        return QStringLiteral("Veraltete Dateizugriffsnummer (die Freigabe ist nicht mehr verbunden)");
    case ENOTCONN:
        return QStringLiteral("Der Transportendpunkt ist nicht verbunden");
    case ECONNREFUSED:
        return QStringLiteral("Die Verbindung wurde abgelehnt");
    case ECONNRESET:
        return QStringLiteral("Die Verbindung wurde vom Kommunikationspartner zurückgesetzt");
    case ETIMEDOUT:
        return QStringLiteral("Die Wartezeit für die Verbindung ist abgelaufen");
    case EINTR:
        return QStringLiteral("Unterbrochener Systemaufruf");
    default:
        return QStringLiteral("Systemfehler %1 (%2)")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

bool copyRange(int in, qint64 inAt, int out, qint64 outAt, qint64 length)
{
    loff_t from = inAt;
    loff_t to = outAt;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(qMin(length, kChunk)), 0);
        if (n > 0) {
            ::sync_file_range(out, to - n, n, SYNC_FILE_RANGE_WRITE);
            length -= n;
            continue;
        }
        if (n == 0) {
            errno = EIO; // the file ended early
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return false;
        break;
    }
    QByteArray buffer(qMin(length, kChunk), Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = readAt(in, buffer.data(), qMin<qint64>(length, buffer.size()), from);
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        if (!writeAll(out, buffer.constData(), n, to))
            return false;
        ::sync_file_range(out, to, n, SYNC_FILE_RANGE_WRITE);
        from += n;
        to += n;
        length -= n;
    }
    return true;
}

bool setModified(int fd, const timespec &modified)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const timespec times[2] = {st.st_atim, modified};
    return ::futimens(fd, times) == 0;
}

bool copyExtendedAttributes(int from, int to, QString &why, const char *leaveOut)
{
    // Most files have none, or a few short names.
    QByteArray names(256, Qt::Uninitialized);
    ssize_t size = ::flistxattr(from, names.data(), size_t(names.size()));
    if (size < 0 && errno == ERANGE) {
        size = ::flistxattr(from, nullptr, 0);
        names.resize(qMax<ssize_t>(size, 0));
        size = size < 0 ? size : ::flistxattr(from, names.data(), size_t(names.size()));
    }
    if (size < 0)
        return errno == ENOTSUP || errno == ENOSYS || (why = systemText(errno), false);
    for (qsizetype at = 0; at < size;) {
        const char *name = names.constData() + at;
        at += qsizetype(std::strlen(name)) + 1;
        if (leaveOut && std::strcmp(name, leaveOut) == 0)
            continue;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        QByteArray value(qMax<ssize_t>(length, 0), Qt::Uninitialized);
        if (length < 0 || ::fgetxattr(from, name, value.data(), size_t(value.size())) != length ||
            ::fsetxattr(to, name, value.constData(), size_t(value.size()), 0) != 0) {
            why = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name), systemText(errno));
            return false;
        }
    }
    return true;
}

} // namespace tvl::shell
