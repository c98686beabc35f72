/*
 * Keeps one track's cue points in a list for insertion order and a hash keyed by the upper-cased
 * name, and reads and writes them through the jet database. Each database step runs inside
 * tryStep, so a failing step is skipped and its caller's result turns false while the work goes
 * on. Loading in mode 0 adds the default and playlist cue points before the stored ones; because
 * Add ignores a name already present, the first member added under a name is the one kept. Saving
 * walks the members in order, writes each to mp3_trigger, and writes the default cue point to
 * db_all through the track-change queue.
 */
#include "library/CuePointAll.h"

#include "foundation/StepGuard.h"
#include "library/QueueTrackChange.h"
#include "library/TVLFunction.h"
#include "platform/jet/Database.h"
#include "platform/vbrt/Conversion.h"

#include <map>
#include <optional>

namespace tvl {

namespace {

// A column as a whole 32-bit number; def when it is Null, absent or not a
// number, so one bad value never hides the rest of a row or the rows after it.
qint32 number(const jet::Recordset &rs, const char *name, qint32 def)
{
    // Stays def when the field cannot be read, is Null or is not numeric, because tryStep swallows
    // the failure inside the lambda.
    qint32 result = def;
    tryStep([&] {
        const jet::Field field = rs.Fields(QLatin1String(name));
        if (field.IsNull())
            return;
        bool ok = false;
        const double value = field.Value().toDouble(&ok);
        if (ok)
            result = vbrt::CLng(value);
    });
    return result;
}

QString text(const jet::Recordset &rs, const char *name)
{
    QString result;
    // Empty when the column cannot be read.
    tryStep([&] { result = rs.Fields(QLatin1String(name)).AsText(); });
    return result;
}

qint32 framesOfMs(qint32 ms)
{
    qint32 frames = 0;
    // Turns a length in milliseconds into frames; 0 when the conversion fails.
    tryStep([&] { frames = vbrt::CLng(ms / TVLFunction::FrameDurationMs); });
    return frames;
}

// Shared by insert and update; Volume is not written here, so an update leaves the stored volume
// as it was.
void writeTriggerColumns(jet::Recordset &rs, const CuePoint &cue)
{
    rs.Fields(QStringLiteral("FrameFrom")) = cue.FrameStart;
    rs.Fields(QStringLiteral("FrameTo")) = cue.FrameStop;
    rs.Fields(QStringLiteral("Loops")) = cue.Loops;
    rs.Fields(QStringLiteral("Description")) = cue.Description;
    rs.Fields(QStringLiteral("CuePointTyp")) = cue.CuePointTyp;
    rs.Fields(QStringLiteral("KeyId")) = cue.KeyId;
}

} // namespace

CuePointAll::CuePointAll() = default;

void CuePointAll::Add(const CuePointPtr &cCuePoint)
{
    if (!cCuePoint)
        return;
    // The key ignores letter case: "cueA" and "CUEA" collide, and the later one is dropped.
    const QString key = cCuePoint->Name.toUpper();
    if (m_byKey.contains(key))
        return;
    m_byKey.insert(key, cCuePoint);
    m_items.append(cCuePoint);
}

CuePointPtr CuePointAll::FindObjectByName(const QString &sName) const
{
    // Compares case-sensitively, unlike FindObject; a miss returns a fresh cue point with RecID
    // -1, and changes to it reach no collection.
    for (const CuePointPtr &cue : m_items)
        if (cue->Name == sName)
            return cue;
    return std::make_shared<CuePoint>();
}

CuePointPtr CuePointAll::FindObject(const QString &sName) const
{
    const CuePointPtr found = m_byKey.value(sName.toUpper());
    return found ? found : std::make_shared<CuePoint>();
}

void CuePointAll::CuePointsClear()
{
    m_items.clear();
    m_byKey.clear();
}

qint32 CuePointAll::GetNextFreeKeyID() const
{
    // Index 0 stays unused so a KeyId indexes directly. With keys 1, 2 and 4 taken it returns 3;
    // with all five taken it returns 0.
    bool used[6] = {};
    for (const CuePointPtr &cue : m_items)
        if (cue->KeyId >= 1 && cue->KeyId <= 5)
            used[cue->KeyId] = true;
    for (qint32 key = 1; key <= 5; ++key)
        if (!used[key])
            return key;
    return 0;
}

CuePointPtr CuePointAll::DefaultCuePoint() const
{
    // The first type-3 member in insertion order.
    for (const CuePointPtr &cue : m_items)
        if (cue->CuePointTyp == TypDefault)
            return cue;
    return nullptr;
}

QString CuePointAll::GetTypeName(qint32 lTyp)
{
    switch (lTyp) {
    case TypSwapTo:
        return QStringLiteral("SwapTo");
    case TypPlayFrom:
        return QStringLiteral("PlayFrom");
    case TypDefault:
        return QStringLiteral("Default");
    case TypPlaylist:
        return QStringLiteral("Playlist");
    case TypPlayFromTo:
        return QStringLiteral("PlayFromTo");
    case TypCurrent:
        return QStringLiteral("Current");
    case TypJingle:
        return QStringLiteral("Jingle");
    default:
        return QStringLiteral("Unknown");
    }
}

// ---------------------------------------------------------------------------
// Loading

bool CuePointAll::CuePointsLoad(qint16 &iLoadMode)
{
    std::optional<jet::Database> db;
    // When the database cannot be opened nothing is loaded and the collection is unchanged.
    if (!tryStep([&] { db.emplace(sDBName); }))
        return false;
    bool ok = true;
    if (iLoadMode == 0)
        ok = loadDefaultAndPlaylist(*db);
    // The step comes before && so the stored cue points load even when the first part failed.
    ok = tryStep([&] { loadStored(*db); }) && ok;
    // A failing close does not change the result.
    tryStep([&] { db->Close(); });
    return ok;
}

bool CuePointAll::loadDefaultAndPlaylist(jet::Database &db)
{
    // Cleared first, so BPM stays empty when the row is missing or its tempo text is empty.
    BPM.clear();
    qint32 trackMs = 0;
    const bool trackRead = tryStep([&] {
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from db_all where fid = ?"), {FID});
        // No db_all row leaves trackMs at 0, which later makes an open-ended playlist range stop
        // at frame 0.
        if (rs.Eof())
            return;
        trackMs = number(rs, "DTimeMsec", 0);
        const qint32 stop = number(rs, "FrameStop", 0);
        // A stop frame of 0 means the track has no default range, so no default cue point is made.
        if (stop > 0) {
            auto cue = std::make_shared<CuePoint>();
            cue->CuePointTyp = TypDefault;
            cue->CuePointTypName = GetTypeName(TypDefault);
            cue->FrameStart = number(rs, "FrameStart", 0);
            cue->FrameStop = stop;
            cue->Volume = number(rs, "Volume", 0);
            cue->Name = QStringLiteral("CueDefault");
            Add(cue);
            // Only a current cue point named "Undef" is replaced; a null one stays null.
            if (cCurrentCuepoint && cCurrentCuepoint->Name == QLatin1String("Undef"))
                cCurrentCuepoint = cue;
        }
        const QString bpm = text(rs, "BPM");
        if (!bpm.isEmpty())
            BPM = bpm;
        rs.Close();
    });

    // Other entries of the track, one cue point per distinct start and stop,
    // ordered by them; the group's oldest entry gives the volume.
    const bool playlistRead = tryStep([&] {
        jet::Recordset rs =
            db.OpenRecordset(QStringLiteral("select plid, framestart, framestop, volume from pl_all "
                                            "where fid = ? and plid <> ? order by plid"),
                             {FID, PLID});
        // Keyed by (start, stop), so cue points come out ordered by start and then by stop.
        // try_emplace keeps the first row's volume: rows (plid 3: 0-500, volume 80) and (plid 7:
        // 0-500, volume 60) give one cue point with volume 80.
        std::map<std::pair<qint32, qint32>, qint32> groups;
        for (; !rs.Eof(); rs.MoveNext()) {
            const qint32 start = number(rs, "FrameStart", 0);
            qint32 stop = number(rs, "FrameStop", 0);
            // A stop of 0 means the entry plays to the end, so the track length in frames stands
            // in.
            if (stop == 0)
                stop = framesOfMs(trackMs);
            groups.try_emplace({start, stop}, number(rs, "Volume", 0));
        }
        rs.Close();
        int position = 0;
        for (const auto &[range, volume] : groups) {
            auto cue = std::make_shared<CuePoint>();
            cue->KanEdit = false;
            cue->CuePointTyp = TypPlaylist;
            cue->CuePointTypName = GetTypeName(TypPlaylist);
            cue->FrameStart = range.first;
            cue->FrameStop = range.second;
            // Names follow map order, so reloading without CuePointsClear gives the same names and
            // Add adds none of them again.
            cue->Name = QStringLiteral("CuePlaylist-") + QString::number(position++);
            cue->Volume = volume;
            Add(cue);
        }
    });
    return trackRead && playlistRead;
}

void CuePointAll::loadStored(jet::Database &db)
{
    jet::Recordset rs =
        db.OpenRecordset(QStringLiteral("select * from mp3_trigger where fid = ? order by id"), {FID});
    for (; !rs.Eof(); rs.MoveNext()) {
        // A missing ID gives -1, so the cue point is named "CuePoints--1" and counts as not
        // stored.
        const qint32 id = number(rs, "ID", -1);
        auto cue = std::make_shared<CuePoint>();
        cue->Volume = number(rs, "Volume", 0);
        cue->CuePointTyp = number(rs, "CuePointTyp", 0);
        cue->CuePointTypName = GetTypeName(cue->CuePointTyp);
        cue->FrameStart = number(rs, "FrameFrom", 0);
        cue->FrameStop = number(rs, "FrameTo", 0);
        cue->Description = text(rs, "Description");
        cue->Name = QStringLiteral("CuePoints-") + QString::number(id);
        cue->RecID = id;
        cue->KeyId = number(rs, "KeyId", -1);
        cue->Loops = number(rs, "Loops", 0);
        cue->KanEdit = true;
        cue->KanDelete = true;
        cue->KanChangeTyp = true;
        Add(cue);
    }
    rs.Close();
}

// ---------------------------------------------------------------------------
// Saving

bool CuePointAll::CuePointsSave()
{
    std::optional<jet::Database> db;
    if (!tryStep([&] { db.emplace(sDBName); }))
        return false;
    bool ok = true;
    // The call comes before && so every member is saved even after one fails.
    for (const CuePointPtr &cue : m_items)
        ok = saveMember(*db, *cue) && ok;
    tryStep([&] { db->Close(); });
    return ok;
}

bool CuePointAll::saveMember(jet::Database &db, CuePoint &cue)
{
    bool ok = true;
    const bool neverStored =
        cue.CuePointTyp == TypDefault || cue.CuePointTyp == TypPlaylist || cue.CuePointTyp == TypCurrent;
    // A cue point without a row is inserted unless it is marked deleted or of a type that lives
    // outside mp3_trigger.
    if (cue.RecID < 0) {
        if (!neverStored && !cue.Delete) {
            ok = tryStep([&] {
                // The always-false condition opens an empty recordset used only to append a row.
                jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from mp3_trigger where 0 = 1"));
                rs.AddNew();
                rs.Fields(QStringLiteral("FID")) = FID;
                writeTriggerColumns(rs, cue);
                // A new row carries the cue point's volume: a Null there
                // would be read back as nothing by every reader.
                rs.Fields(QStringLiteral("Volume")) = cue.Volume;
                rs.Update();
                // Moving to the new row reads back the generated ID, so the next save updates this
                // row instead of inserting another.
                rs.setBookmark(rs.LastModified());
                cue.RecID = vbrt::CLng(rs.Fields(QStringLiteral("ID")).AsDouble());
                rs.Close();
            });
        }
    } else {
        // The Change flag is not reset here, so a later save writes the row again.
        if (!cue.Delete && cue.Change) {
            ok = tryStep([&] {
                jet::Recordset rs =
                    db.OpenRecordset(QStringLiteral("select * from mp3_trigger where id = ?"), {cue.RecID});
                if (!rs.Eof()) {
                    rs.Edit();
                    writeTriggerColumns(rs, cue);
                    rs.Update();
                }
                rs.Close();
            });
        }
        // The member stays in the collection with its RecID.
        if (cue.Delete)
            ok = tryStep([&] {
                     db.Execute(QStringLiteral("delete from mp3_trigger where id = ?"), {cue.RecID});
                 }) &&
                 ok;
    }
    // The default cue point goes to db_all on every save, whatever its Change flag says.
    if (cue.CuePointTyp == TypDefault)
        ok = SaveDefaultCue(cue) && ok;
    return ok;
}

bool CuePointAll::SaveDefaultCue(const CuePoint &cCuePoint)
{
    std::optional<jet::Database> db;
    // Opens a second connection of its own while the caller's connection stays open.
    if (!tryStep([&] { db.emplace(sDBName); }))
        return false;
    // The db_edit row queues the track for the tag writer. A failing update
    // is skipped and the track still queued; the change never stays without
    // its queue row.
    bool updated = false;
    const bool queued = tryStep([&] {
        // The callback returns true even when the update failed, so the queue row is written
        // either way.
        QueueTrackChange(*db, FID.trimmed(), [&] {
            updated = tryStep([&] {
                db->Execute(QStringLiteral("update db_all set FrameStart = ?, FrameStop = ? where fid = ?"),
                            {cCuePoint.FrameStart, cCuePoint.FrameStop, FID});
            });
            return true;
        });
    });
    tryStep([&] { db->Close(); });
    // True only when both the queuing and the update succeeded.
    return updated && queued;
}

} // namespace tvl
