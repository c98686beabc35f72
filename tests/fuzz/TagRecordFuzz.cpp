// libFuzzer target: any bytes as an audio file that gets the suite's tag
// record. The record at its end is read, written back the way the importer
// and the tag writer write one, and read again: every field must read as it
// was, the texts must survive being set again from what was read, the file
// must keep every byte before the place the record goes, and the player
// control must read the new record as it was written.
#include "importer/Mod_Set_ID3_TAG.h"
#include "platform/gxmplay/FileTags.h"

#include "tests/fuzz/FuzzSupport.h"

#include <cstring>

using tvl::TagRecord;
using tvl::fuzz::check;

namespace {

// A text field set again from its own text reads as before.
template <std::size_t N> void checkTextRoundTrip(const char (&field)[N], const char *what)
{
    char copy[N];
    const QString text = TagRecord::text(field);
    TagRecord::setText(copy, text);
    check(TagRecord::text(copy) == text, what);
}

void checkTexts(const TagRecord &r)
{
    checkTextRoundTrip(r.Note, "rating text");
    checkTextRoundTrip(r.FID, "track identifier text");
    checkTextRoundTrip(r.BPM, "tempo text");
    checkTextRoundTrip(r.Track, "track number text");
    checkTextRoundTrip(r.Id3Title, "title text");
    checkTextRoundTrip(r.Id3Artist, "artist text");
    checkTextRoundTrip(r.Id3Album, "album text");
    checkTextRoundTrip(r.Id3Year, "year text");
    checkTextRoundTrip(r.Id3Comment, "comment text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray before(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = tvl::fuzz::writeInput(QStringLiteral("track.mp3"), data, size);

    const bool longEnough = before.size() >= TagRecord::kSize;
    TagRecord record = TagRecord::fromBytes(before.right(TagRecord::kSize));
    checkTexts(record);
    const TagRecord asRead = record;

    QString error;
    const bool written = tvl::WriteTagRecord(path, record, &error);
    const QByteArray after = tvl::fuzz::readWhole(path);
    if (!longEnough) {
        check(!written && !error.isEmpty(), "a file shorter than a record is refused with a reason");
        check(after == before, "a refused file is unchanged");
        return 0;
    }
    check(written, "the record is written");

    // The writer sets the markers and the version; every other field is the caller's.
    TagRecord expected = asRead;
    std::memcpy(expected.ProductMarker, "TAV", 3);
    std::memcpy(expected.TagMarker, "TAG", 3);
    expected.BlockVersion = 300;
    check(TagRecord::fromBytes(after.right(TagRecord::kSize)).toBytes() == expected.toBytes(),
          "the record reads back as written");
    check(record.toBytes() == expected.toBytes(), "the caller's record carries the markers");

    // Over our record, in place of a plain ID3v1 tag, or appended.
    qsizetype keep = before.size();
    if (before.right(TagRecord::kSize).startsWith("TAV"))
        keep -= TagRecord::kSize;
    else if (before.right(tvl::gxmplay::kId3v1Size).startsWith("TAG"))
        keep -= tvl::gxmplay::kId3v1Size;
    check(after.size() == keep + TagRecord::kSize, "the file's new length");
    check(after.left(keep) == before.left(keep), "the bytes before the record are untouched");

    // What the player control reads from the new record.
    tvl::gxmplay::FileTags tags;
    tvl::gxmplay::parseEndBlock(after, tags);
    check(tags.blockVersion == 300, "the player sees a current record");
    check(tags.storedFid == TagRecord::text(expected.FID) &&
              tags.storedBpm == TagRecord::text(expected.BPM) &&
              tags.v1Title == TagRecord::text(expected.Id3Title) &&
              tags.v1Comment == TagRecord::text(expected.Id3Comment) &&
              tags.storedFrameStart == expected.FrameStart && tags.storedFrameStop == expected.FrameStop,
          "the player reads the record as written");

    // A second write of the same record changes nothing.
    check(tvl::WriteTagRecord(path, record) && tvl::fuzz::readWhole(path) == after,
          "writing again is stable");
    return 0;
}
