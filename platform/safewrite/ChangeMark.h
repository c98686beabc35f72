#pragma once
// What a file says of itself while a change in place is under way: an
// extended attribute ("user.tavolier") put on the file once its undo is on
// record, before any byte of the file is touched, and taken off once the
// change has ended. A kill leaves it as it stands. It reaches the disk with
// the journal's sync where the file lies on the journal's file system and
// that file system journals its metadata in one stream (ext3, ext4, XFS),
// else with the file's own sync: a power cut in the moment between the
// first new bytes and that sync can leave a torn file without its mark,
// which the station whose journal holds the record then makes whole at its
// next start (a writer of another station that writes the file before that
// takes it as it stands). A separate sync of every mark would cost each
// change a flush of the disk. A writer of any station, whose journal folder
// may be another than the changing writer's, so finds that the file may be
// torn. The mark tells what the file holds when it is whole: its old and
// new length, and for the places the change writes (at most two spans,
// each covering its ranges and what lies between them) a checksum of the
// old and of the new bytes. A file wholly old or wholly new is whole, and
// its mark goes; any other is not written until the station whose journal
// holds the record has made it whole (its next start or its next writer of
// the file, which find the record by the file's identity).
//
// The mark is small enough for the room a file system keeps for attributes
// in the file's own inode (ext4: about 60 bytes), so putting it on and
// taking it off touches no other block. It names the file it was put on (a
// checksum of its identity): a copy that carries its attributes along is
// another file, and its mark counts for nothing; so does a mark that does
// not prove itself (its own checksum). A file system that keeps no extended
// attributes carries no mark: there only the station that wrote the record
// knows of it.
#include "platform/fileid/FileId.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tvl::safewrite {

struct ChangeMark {
    quint32 file = 0;   // the checksum of the file's identity (identityCheck)
    quint32 change = 0; // the change's number (UndoRecord::change); 0: a mark that names none
    qint64 oldLength = 0;
    qint64 newLength = 0;
    struct Span {
        qint64 offset = 0;
        qint64 oldLength = 0;
        qint64 newLength = 0;
        quint32 oldSum = 0; // CRC-32 of the span's old bytes
        quint32 newSum = 0; // and of its new ones
    };
    std::vector<Span> spans; // none where the file is too large to be told by the mark
};

// The name of the attribute (copies of a file's attributes leave it out).
inline constexpr char kChangeMarkName[] = "user.tavolier";
// Spans a mark carries at most.
inline constexpr size_t kMarkSpans = 2;

// A number for a new change, never 0.
quint32 newChangeNumber();

// What names a file in its mark: its file system, inode and birth (not the
// device, which a remount changes).
quint32 identityCheck(const fileid::FileId &file);

// Puts the mark on the open file fd; false (errno set) where the file
// system takes none.
bool putMark(int fd, const ChangeMark &mark);
// The mark on the open file fd; none where it carries none, or none that
// proves itself.
std::optional<ChangeMark> readMark(int fd);
// Takes the mark off the open file fd.
void clearMark(int fd);

// What the file fd holds, judged by the mark alone: wholly its old or its
// new content, at the length that goes with it; Unknown for any other state
// and where the mark carries no spans.
enum class MarkedState { Old, New, Unknown };
MarkedState markedState(int fd, const ChangeMark &mark);

} // namespace tvl::safewrite
