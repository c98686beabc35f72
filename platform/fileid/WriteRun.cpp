/*
 * Readies the descriptor a run of writes goes through. A non-fresh run uses fd itself, which it
 * does not own. A fresh run reopens the same file write-only through /proc and owns that
 * descriptor until destruction. When such a run starts at or past the file's end, the new
 * descriptor first rewrites the last byte and zero-fills up to `from`, so the caller's writes go
 * on from there.
 */
#include "platform/fileid/WriteRun.h"

#include "platform/fileid/MountAbilities.h"
#include "platform/shell/Shell.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::fileid {

using shell::readAt;
using shell::writeAll;

WriteRun::WriteRun(int fd, bool fresh, qint64 from) : m_fd(fd)
{
    if (!fresh)
        return;
    // Through /proc: the very file fd holds, whatever stands at its name now.
    const QByteArray held = "/proc/self/fd/" + QByteArray::number(fd);
    m_fd = ::open(held.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    m_own = m_fd >= 0;
    struct stat st {};
    // Starting inside the file needs no bridge, and an empty file with from 0 has nothing to
    // write. Otherwise the bridge runs from offset max(size-1,0) to from: size 10 and from 12 give
    // 3 bytes (byte 9 again, then zeros at 10 and 11).
    if (m_fd < 0 || ::fstat(fd, &st) != 0 || from < st.st_size || (from == 0 && st.st_size == 0))
        return;
    // The last byte read through a descriptor that did nothing else.
    QByteArray bridge(from - qMax<qint64>(st.st_size - 1, 0), '\0');
    // With an empty file there is no last byte, so the bridge is all zeros, written from offset 0.
    if (st.st_size > 0) {
        const int in = ::open(held.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        const bool read = in >= 0 && readAt(in, bridge.data(), 1, st.st_size - 1) == 1;
        const int error = errno;
        if (in >= 0)
            ::close(in);
        errno = error;
        if (!read) {
            ::close(m_fd);
            m_fd = -1;
            m_own = false;
            return;
        }
    }
    if (!writeAll(m_fd, bridge.constData(), bridge.size(), qMax<qint64>(st.st_size - 1, 0))) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        m_own = false;
        errno = error;
    }
}

WriteRun::~WriteRun()
{
    if (m_own)
        ::close(m_fd);
}

bool freshWriteRuns(int fd)
{
    return mountLacks(fd, {}, Ability::PlacedWrites);
}

} // namespace tvl::fileid
