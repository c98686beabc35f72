#pragma once
// Bytes and attributes moved between open files, as the safe-write layer
// moves them, and the system's text for an error number.
#include <QString>

#include <ctime>

namespace tvl::shell {

// The text people read for errno value error, in German like every text
// of the suite ("Keine Berechtigung"), whatever language the system speaks;
// an error without a text of ours gets the system's text and its number.
QString systemText(int error);

// Copies length bytes of the open file in (from inAt) to the open file out
// (at outAt): in the kernel where the file system can, else through a
// buffer; each part goes on to the disk while the next is copied. False,
// with errno set, when not all of them could be copied.
bool copyRange(int in, qint64 inAt, int out, qint64 outAt, qint64 length);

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

// Gives the open file fd the modification time `modified`, its access time
// passed as it stands: some FUSE drivers (bindfs) take an access time left
// out as a wish for the present moment, and give the file that as its
// modification time. False, with errno set, where it cannot be set.
bool setModified(int fd, const timespec &modified);

// Copies every extended attribute (ACLs among them) of from to to, but the
// mark of a change under way (ChangeMark.h); false, with the reason in why,
// when one cannot be copied.
bool copyExtendedAttributes(int from, int to, QString &why);

} // namespace tvl::shell
