#pragma once
// What a file says of itself while a change in place is under way: an
// extended attribute ("user.tavolier.change") put on the file once its undo
// is on record, on the disk before any byte of the file is touched, and
// taken off once the change has ended. A writer of any station, whose
// journal folder may be another than the killed writer's, so finds that
// the file may be torn, and where the record that makes it whole is: the
// writer's journal folder (its path and identity) and the name the file has
// there. Where that folder cannot be reached, the mark itself tells a file
// that is wholly old or wholly new (the length and a checksum of the old
// and of the new bytes of every range the change writes): such a file is
// whole, and its mark goes; any other is not written until its record can
// be applied.
//
// The mark names the file it was put on: a copy that carries its attributes
// along is another file, and its mark counts for nothing. A mark that does
// not prove itself (its own checksum) counts for nothing either. A file
// system that keeps no extended attributes carries no mark: there only the
// station that wrote the record finds it.
#include "platform/shell/FileId.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tvl::shell {

struct ChangeMark {
    FileId file;
    QByteArray folder; // the writer's journal folder
    FileId folderId;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    struct Range {
        qint64 offset = 0;
        qint64 oldLength = 0;
        qint64 newLength = 0;
        quint32 oldSum = 0; // CRC-32 of the old bytes of the range
        quint32 newSum = 0; // and of the new ones
    };
    // Every range the change writes; empty where they are too many to carry
    // (the file is then judged by the record alone).
    std::vector<Range> ranges;
};

// The name of the attribute (copies of a file's attributes leave it out).
inline constexpr char kChangeMarkName[] = "user.tavolier.change";

// Puts the mark on the open file fd: false (errno set) where the file
// system takes none; where the ranges make it too large for the file
// system, it is put without them.
bool putMark(int fd, const ChangeMark &mark);
// The mark on the open file fd; none where it carries none, or none that
// proves itself.
std::optional<ChangeMark> readMark(int fd);
// Takes the mark off the open file fd.
void clearMark(int fd);

// What the file fd holds, judged by the mark alone: wholly the old or the
// new content of the ranges, at the length that goes with it; Unknown for
// any other state and where the mark carries no ranges.
enum class MarkedState { Old, New, Unknown };
MarkedState markedState(int fd, const ChangeMark &mark);

} // namespace tvl::shell
