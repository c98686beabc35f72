/*
 * Moves bytes and extended attributes between open file descriptors, and turns an errno value into
 * the system's text. copyRange first lets the kernel copy with copy_file_range; where the file
 * systems cannot do that, it carries on through a buffer from the offset where the kernel stopped.
 * After each part it starts writeback of the bytes just written without waiting for it.
 * setModified and copyExtendedAttributes work only on descriptors, so the caller opens and closes
 * the files.
 */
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
    return QString::fromLocal8Bit(std::strerror(error));
}

bool copyRange(int in, qint64 inAt, int out, qint64 outAt, qint64 length)
{
    // copy_file_range advances from and to itself, so when it gives up the buffer loop below
    // resumes at exactly the offsets it reached.
    loff_t from = inAt;
    loff_t to = outAt;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(qMin(length, kChunk)), 0);
        // to has already moved past the n bytes, so they start at to - n; SYNC_FILE_RANGE_WRITE
        // only starts the writeback and does not wait for it.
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
        // These errors mean the kernel cannot copy between these two files (for example across
        // file systems), so the rest goes through the buffer; any other error fails the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return false;
        break;
    }
    // The buffer is no longer than what is left: 3000 bytes left gives a 3000-byte buffer, and
    // after a complete kernel copy length is 0 and the loop does not run.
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
    // The access time is passed as fstat read it rather than omitted, for the reason the header
    // gives.
    const timespec times[2] = {st.st_atim, modified};
    return ::futimens(fd, times) == 0;
}

bool copyExtendedAttributes(int from, int to, QString &why, const char *leaveOut)
{
    // Most files have none, or a few short names.
    QByteArray names(256, Qt::Uninitialized);
    // The names come back as one run of NUL-terminated strings, size bytes long in all.
    ssize_t size = ::flistxattr(from, names.data(), size_t(names.size()));
    // ERANGE means the list is longer than 256 bytes: its size is asked for and it is read again;
    // a list that grows between the calls fails the second read.
    if (size < 0 && errno == ERANGE) {
        size = ::flistxattr(from, nullptr, 0);
        names.resize(qMax<ssize_t>(size, 0));
        size = size < 0 ? size : ::flistxattr(from, names.data(), size_t(names.size()));
    }
    if (size < 0)
        return errno == ENOTSUP || errno == ENOSYS || (why = systemText(errno), false);
    for (qsizetype at = 0; at < size;) {
        const char *name = names.constData() + at;
        // Steps past the name and its terminating NUL to the next name.
        at += qsizetype(std::strlen(name)) + 1;
        if (leaveOut && std::strcmp(name, leaveOut) == 0)
            continue;
        // The first call, without a buffer, gives the value's length; a value whose length differs
        // at the second call is treated as a failure.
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
