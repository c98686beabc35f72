#pragma once
// Writes that land where they are asked, on every mount.
#include <QtGlobal>

namespace tvl::fileid {

// A run of writes into the open file fd, from the place `from` on, each
// going on where the one before ended: through fd itself, or where the
// file's mount misplaces writes (Ability::PlacedWrites in MountAbilities.h)
// through a descriptor of the same file opened anew for the run, which ends
// with it. A driver that misplaces writes also refuses a first write at or
// past the file's end: where the run starts there, the descriptor first
// writes the file's last byte again (and zeros up to `from`), so the run
// goes on from where that write ended.
class WriteRun {
public:
    // fresh: through a descriptor of its own (see freshWriteRuns).
    WriteRun(int fd, bool fresh, qint64 from);
    ~WriteRun();
    WriteRun(const WriteRun &) = delete;
    WriteRun &operator=(const WriteRun &) = delete;
    // The descriptor to write through; -1 (errno set) where none could be readied.
    int handle() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_own = false;
};

// Whether runs of writes into the open file fd need descriptors of their own.
bool freshWriteRuns(int fd);

} // namespace tvl::fileid
