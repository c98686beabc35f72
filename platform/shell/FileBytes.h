#pragma once
// Bytes and attributes moved between open files, as the safe-write layer
// moves them, and the system's text for an error number.
#include <QString>

#include <ctime>

namespace tvl::shell {

// The system's text for errno value error.
QString systemText(int error);

// Copies length bytes of the open file in (from inAt) to the open file out
// (at outAt): in the kernel where the file system can, else through a
// buffer; each part goes on to the disk while the next is copied. False,
// with errno set, when not all of them could be copied.
bool copyRange(int in, qint64 inAt, int out, qint64 outAt, qint64 length);

// Gives the open file fd the modification time `modified`, its access time
// passed as it stands: some FUSE drivers (bindfs) take an access time left
// out as a wish for the present moment, and give the file that as its
// modification time. False, with errno set, where it cannot be set.
bool setModified(int fd, const timespec &modified);

// Copies every extended attribute (ACLs among them) of from to to, but the
// one named leaveOut (where given); false, with the reason in why, when one
// cannot be copied.
bool copyExtendedAttributes(int from, int to, QString &why, const char *leaveOut = nullptr);

} // namespace tvl::shell
