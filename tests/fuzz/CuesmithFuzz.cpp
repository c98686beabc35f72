// libFuzzer target: any bytes as the hand-over file the player writes for the
// cue editor, read from the data folder as the editor reads it. A read takes
// the whole track or leaves the record exactly as it was; a track that was
// taken, saved in the player's format and read again gives the same fields
// wherever that format can carry them.
#include "cueeditor/CuesmithInterface.h"
#include "platform/vbrt/Codec.h"

#include "tests/fuzz/FuzzSupport.h"

using tvl::CuesmithInterface;
using tvl::fuzz::check;

namespace {

// The fields of the file; sCuesmithFile is not stored in it.
bool sameTrack(const CuesmithInterface &a, const CuesmithInterface &b)
{
    return a.sFID == b.sFID && a.sDatei == b.sDatei && a.sFileName == b.sFileName &&
           a.lGxMessageHandle == b.lGxMessageHandle && a.lPlID == b.lPlID &&
           a.lSoundCardId == b.lSoundCardId && a.lStartFrame == b.lStartFrame &&
           a.lStopFrame == b.lStopFrame && a.sInterpret == b.sInterpret && a.sTitel == b.sTitel &&
           a.sPath == b.sPath && a.lBPM == b.lBPM;
}

// The record of an earlier hand-over, which a failed read must leave alone.
CuesmithInterface earlierTrack()
{
    CuesmithInterface r;
    r.sFID = QStringLiteral("earlier");
    r.sDatei = r.sFileName = r.sPath = QStringLiteral("/music/earlier.mp3");
    r.sInterpret = r.sTitel = QStringLiteral("earlier");
    r.lGxMessageHandle = r.lPlID = r.lSoundCardId = r.lStartFrame = r.lStopFrame = r.lBPM = -7;
    return r;
}

// The texts as the player's format holds them: Windows-1252 lines, read as
// such unless the whole file is valid UTF-8 (then a reader takes it as UTF-8,
// which plain ASCII survives); the first line holds a bare value.
bool formatCarries(const CuesmithInterface &r)
{
    if (CuesmithInterface::bareValue(r.sFID) != r.sFID)
        return false;
    bool anyInvalid = false;
    bool allAscii = true;
    for (const QString *s : {&r.sFID, &r.sDatei, &r.sFileName, &r.sInterpret, &r.sTitel, &r.sPath}) {
        if (!tvl::vbrt::fitsWindows1252(*s))
            return false;
        const QByteArray bytes = tvl::vbrt::toWindows1252(*s);
        bool utf8 = false;
        tvl::vbrt::decodeText(bytes, &utf8);
        anyInvalid = anyInvalid || !utf8;
        for (const char c : bytes)
            allAscii = allAscii && uchar(c) < 0x80;
    }
    return anyInvalid || allAscii;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = tvl::fuzz::scratchFolder();
    const QString path = tvl::fuzz::writeInput(QStringLiteral("global.cuesmith"), data, size);

    CuesmithInterface track = earlierTrack();
    QString why;
    if (!track.CuesmithLoad(folder, &why)) {
        check(!why.isEmpty(), "a refused file gives its reason");
        check(sameTrack(track, earlierTrack()), "a refused file leaves the record as it was");
        check(track.sCuesmithFile == path, "the record names the file it read");
        return 0;
    }
    check(track.sCuesmithFile == path, "the record names the file it read");
    for (const QString *s :
         {&track.sFID, &track.sDatei, &track.sFileName, &track.sInterpret, &track.sTitel, &track.sPath})
        check(!s->contains(u'\n'), "a field holds one line");

    if (!formatCarries(track))
        return 0;
    const QString saved = tvl::fuzz::scratchFolder() + QStringLiteral("/saved");
    CuesmithInterface writer = track;
    writer.sCuesmithFile = saved;
    check(writer.CuesmithSave(folder), "the record is saved");
    CuesmithInterface again;
    again.sCuesmithFile = saved;
    check(again.CuesmithLoad(folder), "the saved record reads");
    check(sameTrack(again, track), "saved and read again, the track is the same");
    return 0;
}
