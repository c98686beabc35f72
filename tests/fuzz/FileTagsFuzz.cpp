// libFuzzer target: any bytes as an audio file whose tags the player control
// reads (a path, as every program gives it). Besides not crashing, the block
// at the file's end must read alike in both of the suite's readers: the
// player control's fields equal those of the tag record as the importer and
// the tag writer read it, and the bytes the audio walk leaves out are exactly
// the block that was found.
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/gxmplay/FileTags.h"

#include "tests/fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

using tvl::TagRecord;
using tvl::fuzz::check;
using namespace tvl::gxmplay;

namespace {

qint64 trailingBytesOf(const QString &path, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "the input file opens");
    const qint64 n = trailingTagBytes(fd, size);
    ::close(fd);
    return n;
}

// The ID3v1 fields of a record or of a plain tag (then with no product block).
void checkId3v1(const FileTags &tags, const TagRecord &r, bool inRecord)
{
    check(tags.v1Title == TagRecord::text(r.Id3Title), "ID3v1 title");
    check(tags.v1Artist == TagRecord::text(r.Id3Artist), "ID3v1 artist");
    check(tags.v1Album == TagRecord::text(r.Id3Album), "ID3v1 album");
    check(tags.v1Year == TagRecord::text(r.Id3Year), "ID3v1 year");
    // A zero at the comment's 29th byte ends its text, so the ID3v1.1 track
    // byte after it is never part of the comment.
    check(tags.v1Comment == TagRecord::text(r.Id3Comment), "ID3v1 comment");
    check(tags.v1GenreNumber == r.Id3Genre, "ID3v1 genre");
    if (!inRecord) {
        const auto *c = reinterpret_cast<const unsigned char *>(r.Id3Comment);
        const QString track = c[28] == 0 && c[29] != 0 ? QString::number(c[29]) : QString();
        check(tags.v1Track == track, "ID3v1.1 track number");
    }
}

void checkNoId3v1(const FileTags &tags, bool inRecord)
{
    check(tags.v1Title.isEmpty() && tags.v1Artist.isEmpty() && tags.v1Album.isEmpty() &&
              tags.v1Year.isEmpty() && tags.v1Comment.isEmpty() && tags.v1GenreNumber == 255,
          "no ID3v1 fields without a tag");
    if (!inRecord)
        check(tags.v1Track.isEmpty(), "no ID3v1 track without a tag");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = tvl::fuzz::writeInput(QStringLiteral("input.mp3"), data, size);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const FileTags tags = readFileTags(path);
    const qint64 trailing = trailingBytesOf(path, qint64(size));
    check(tags.pictureCount >= 0, "picture count");

    const bool record = bytes.size() >= TagRecord::kSize && bytes.right(TagRecord::kSize).startsWith("TAV");
    const bool plain = !record && bytes.size() >= kId3v1Size && bytes.right(kId3v1Size).startsWith("TAG");
    if (record) {
        const TagRecord r = TagRecord::fromBytes(bytes.right(TagRecord::kSize));
        check(trailing == TagRecord::kSize, "the record is not audio");
        check(tags.blockVersion == r.BlockVersion, "block version");
        check(tags.storedRating == static_cast<unsigned char>(r.Note[0]), "rating");
        check(tags.storedFid == TagRecord::text(r.FID), "track identifier");
        check(tags.storedBpm == TagRecord::text(r.BPM), "tempo");
        check(tags.storedNormalize == r.Normalize, "normalize level");
        check(tags.storedFrameStart == r.FrameStart && tags.storedFrameStop == r.FrameStop, "cue frames");
        check(tags.v1Track == TagRecord::text(r.Track), "the record's track number");
        if (QByteArray(r.TagMarker, 3) == "TAG")
            checkId3v1(tags, r, true);
        else
            checkNoId3v1(tags, true);
    } else {
        check(tags.blockVersion == 0 && tags.storedFid.isEmpty() && tags.storedBpm.isEmpty() &&
                  tags.storedRating == 0 && tags.storedNormalize == 0 && tags.storedFrameStart == 0 &&
                  tags.storedFrameStop == 0,
              "no record fields without a record");
        if (plain) {
            check(trailing == kId3v1Size, "the ID3v1 tag is not audio");
            checkId3v1(tags,
                       TagRecord::fromBytes(QByteArray(kProductBlockSize, '\0') + bytes.right(kId3v1Size)),
                       false);
        } else {
            check(trailing == 0, "no tag block: every byte may be audio");
            checkNoId3v1(tags, false);
        }
    }
    return 0;
}
