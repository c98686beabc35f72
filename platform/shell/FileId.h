#pragma once
// What tells one file apart from every other on this machine, also from a
// file made later under the same number: the device and inode, and a mark
// a new file at a reused inode cannot share (its birth time where the file
// system keeps one, else its inode generation).
#include <QByteArray>
#include <QtGlobal>

namespace tvl::shell {

struct FileId {
    quint64 device = 0;
    quint64 inode = 0;
    quint64 mark = 0; // birth time in nanoseconds, or the generation with the top bit set; 0: neither kept
    bool known() const { return inode != 0; }
    bool operator==(const FileId &) const = default;
};

// The open file fd's identity; false (errno set) when it cannot be read.
bool identify(int fd, FileId &id);
// The identity of what the name path holds (a symbolic link itself, not the
// file it leads to); false (errno set) when there is nothing of that name.
bool identifyName(const QByteArray &path, FileId &id);

} // namespace tvl::shell
