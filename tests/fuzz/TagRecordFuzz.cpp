// libFuzzer target: any bytes as an audio file that gets the suite's tag
// record. The record at its end is read, written back the way the importer
// and the tag writer write one, and read again: every field must read as it
// was, the texts must survive being set again from what was read, the file
// must keep every byte before the place the record goes, and the player
// control must read the new record as it was written.
//
// Then the ID3v2 save of the tag writer: the record's values (empty ones
// among them) go into the file's ID3v2 tag together with the record, and
// writing that result's own values again must change no byte.
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/gxmplay/FileTags.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"

#include "tests/fuzz/FuzzSupport.h"

#include <cstring>

using tvl::TagRecord;
using tvl::audiogenie::AudioGenie;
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

// Sets a comment, user text or popularity meter of the tag anew: in one
// round the list is written whole, as the tag writer writes it.
void setListsAsRead(AudioGenie &tag)
{
    for (int i = 1; i <= tag.CommentCount(); ++i)
        tag.SetComment(i, tag.CommentLanguage(i), tag.CommentDescription(i), tag.CommentText(i));
    for (int i = 1; i <= tag.UserTextCount(); ++i)
        tag.SetUserText(i, tag.UserTextDescription(i), tag.UserText(i));
    for (int i = 1; i <= tag.PopularimeterCount(); ++i)
        tag.SetPopularimeter(i, tag.PopularimeterOwner(i), tag.PopularimeterRating(i),
                             tag.PopularimeterCounter(i));
}

// The first frame of the list with that description, or the count + 1.
int indexOf(const AudioGenie &tag, bool comment, const QString &description)
{
    const int count = comment ? tag.CommentCount() : tag.UserTextCount();
    for (int i = 1; i <= count; ++i)
        if ((comment ? tag.CommentDescription(i) : tag.UserTextDescription(i)) == description)
            return i;
    return count + 1;
}

// The tag writer's kind of values, taken from the record: texts, the
// plain and a described comment, a user text and the rating.
void setRecordValues(AudioGenie &tag, const TagRecord &r)
{
    tag.setTitle(TagRecord::text(r.Id3Title));
    tag.setArtist(TagRecord::text(r.Id3Artist));
    tag.setAlbum(TagRecord::text(r.Id3Album));
    tag.setYear(TagRecord::text(r.Id3Year));
    tag.setTrack(TagRecord::text(r.Track));
    tag.setBpm(tvl::vbrt::Val(TagRecord::text(r.BPM)));
    tag.setLengthMs(r.DTimeMsec);
    // Category and genre as the file has them: one text each from now on.
    tag.setCategory(tag.Category());
    tag.setGenre(tag.Genre());
    setListsAsRead(tag);
    const QString comment = TagRecord::text(r.Id3Comment);
    tag.SetComment(1, QStringLiteral("deu"), QString(), comment);
    tag.SetComment(indexOf(tag, true, QStringLiteral("DedizIdazo_Mood")), QStringLiteral("eng"),
                   QStringLiteral("DedizIdazo_Mood"), comment);
    tag.SetUserText(indexOf(tag, false, QStringLiteral("Tavolier_FID")), QStringLiteral("Tavolier_FID"),
                    TagRecord::text(r.FID));
    tag.SetPopularimeter(1, QStringLiteral("Tavolier"), int(tvl::vbrt::Val(TagRecord::text(r.Note))), 1);
}

// Every value as the tag holds it, set again.
void setValuesAsRead(AudioGenie &tag)
{
    tag.setTitle(tag.Title());
    tag.setArtist(tag.Artist());
    tag.setAlbum(tag.Album());
    tag.setYear(tag.Year());
    tag.setTrack(tag.Track());
    tag.setCategory(tag.Category());
    tag.setGenre(tag.Genre());
    setListsAsRead(tag);
}

// One ID3v2 save of the file with the record as its new end; false when
// the file is no audio to the tag library or the save is refused (why).
bool saveId3v2(const QString &path, const TagRecord &record, bool recordValues, QString *why = nullptr)
{
    AudioGenie tag;
    if (!tag.OpenFile(path))
        return false;
    if (recordValues)
        setRecordValues(tag, record);
    else
        setValuesAsRead(tag);
    const QByteArray bytes = record.toBytes();
    AudioGenie::SaveOptions options;
    options.end.look = TagRecord::kSize;
    options.end.write = [&](const QByteArray &last, qint64 &keep, QByteArray &append, QString &) {
        keep = tvl::TagRecordKeep(last);
        append = bytes;
        return keep >= 0;
    };
    const bool saved = tag.SaveTags(path, options);
    if (!saved && why)
        *why = tag.LastErrorText();
    return saved;
}

void checkId3v2Save(const QString &path, const TagRecord &record)
{
    if (!saveId3v2(path, record, true))
        return;
    const QByteArray once = tvl::fuzz::readWhole(path);
    {
        // Nothing empty was written: every comment and user text has a text.
        AudioGenie tag;
        check(tag.OpenFile(path), "the saved file opens");
        for (int i = 1; i <= tag.CommentCount(); ++i)
            check(!tag.CommentText(i).isEmpty(), "no empty comment is written");
        for (int i = 1; i <= tag.UserTextCount(); ++i)
            check(!tag.UserText(i).isEmpty(), "no empty user text is written");
        // A blank text is no value: it leaves no frame, as the tag control
        // promises (and the importer reads a value trimmed).
        const QString comment = TagRecord::text(record.Id3Comment);
        if (!comment.trimmed().isEmpty())
            check(tag.CommentText(indexOf(tag, true, QStringLiteral("DedizIdazo_Mood"))) == comment,
                  "a described comment is found again");
    }
    QString why;
    const bool again = saveId3v2(path, record, false, &why);
    if (!again)
        std::fprintf(stderr, "%s\n", qPrintable(why));
    check(again, "the saved file is saved again");
    check(tvl::fuzz::readWhole(path) == once, "writing the saved values again changes no byte");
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

    checkId3v2Save(path, record);
    return 0;
}
