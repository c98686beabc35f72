// The cue-point collection: its keyed in-memory operations, and loading and
// saving a track's cue points on a fixture station database.
#include "library/CuePointAll.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "tests/support/FixtureDb.h"

#include <gtest/gtest.h>

using namespace tvl;

namespace {

// Builds a new shared cue point with only the name, KeyId and type set; every other field keeps
// CuePoint's own default. The default KeyId of -1 is not blocked by the key search, going by the
// cases of NextFreeKeyIdSkipsUsedKeysAndIgnoresOthers.
CuePointPtr cue(const QString &name, qint32 keyId = -1, qint32 typ = 0)
{
    auto c = std::make_shared<CuePoint>();
    c->Name = name;
    c->KeyId = keyId;
    c->CuePointTyp = typ;
    return c;
}

// Lists the members' names in the order AllObjects gives them, so a test can check both the order
// and that a refused duplicate never got in.
QStringList names(const CuePointAll &all)
{
    QStringList list;
    for (const CuePointPtr &c : all.AllObjects())
        list << c->Name;
    return list;
}

// Rows of an SQL text as "a|b|c" lines, Null shown as "<null>".
QStringList rows(const test::FixtureDb &db, const QString &sql, const QVariantList &params = {})
{
    return db.rows(sql, params);
}

} // namespace

// FindObject on an unknown name gives a new default member: RecID and KeyId -1, editable, not
// deletable, volume 0. Neither lookup adds it, so the collection is still empty after both calls.
TEST(CuePointAll, FindObjectOnAMissingNameGivesANewDefaultCuePointThatIsNotAdded)
{
    CuePointAll all;
    const CuePointPtr c = all.FindObject(QStringLiteral("nothing"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->RecID, -1);
    EXPECT_EQ(c->KeyId, -1);
    EXPECT_TRUE(c->KanEdit);
    EXPECT_FALSE(c->KanDelete);
    EXPECT_EQ(c->Volume, 0);
    EXPECT_TRUE(all.AllObjects().isEmpty());
    EXPECT_EQ(all.FindObjectByName(QStringLiteral("nothing"))->RecID, -1);
    EXPECT_TRUE(all.AllObjects().isEmpty());
}

// Add keys by name without regard to letter case, so a second "INTRO" is dropped and the first
// member, KeyId -1, stays. The lookups give the stored shared pointer, so writes through them
// change the member itself.
TEST(CuePointAll, KeysIgnoreLetterCaseAndMembersAreShared)
{
    CuePointAll all;
    all.Add(cue(QStringLiteral("Intro")));
    all.Add(cue(QStringLiteral("Outro")));
    all.Add(cue(QStringLiteral("INTRO"), 3)); // same key: nothing added
    EXPECT_EQ(names(all), (QStringList{"Intro", "Outro"}));
    EXPECT_EQ(all.FindObject(QStringLiteral("intro"))->KeyId, -1);

    // FindObject gives the member itself.
    all.FindObject(QStringLiteral("oUtRo"))->FrameStart = 42;
    EXPECT_EQ(all.AllObjects().at(1)->FrameStart, 42);

    // FindObjectByName compares exactly.
    EXPECT_EQ(all.FindObjectByName(QStringLiteral("Outro"))->FrameStart, 42);
    // The exact-name lookup misses on "outro" and gives a fresh default, whose FrameStart is 0
    // rather than 42.
    EXPECT_EQ(all.FindObjectByName(QStringLiteral("outro"))->FrameStart, 0);

    all.FID = QStringLiteral("F1");
    // Clearing drops every member but keeps FID, so the key "intro" is free to be added again
    // afterwards.
    all.CuePointsClear();
    EXPECT_TRUE(all.AllObjects().isEmpty());
    EXPECT_EQ(all.FID, QStringLiteral("F1"));
    all.Add(cue(QStringLiteral("intro")));
    EXPECT_EQ(names(all), QStringList{"intro"});
}

TEST(CuePointAll, NextFreeKeyIdSkipsUsedKeysAndIgnoresOthers)
{
    // The expected results show the search runs from 1 upward and gives 0 once 1 to 5 are all
    // taken. Keys 0, -1 and 6 block nothing, so {0, -1, 6, 2} gives 1, and {5, 4, 3, 1} gives 2
    // whatever the order of adding.
    const struct {
        QList<qint32> keys;
        qint32 want;
    } cases[] = {
        {{}, 1}, {{1, 2, 4}, 3}, {{1, 2, 3, 4, 5}, 0}, {{0, -1, 6, 2}, 1}, {{5, 4, 3, 1}, 2},
    };
    for (const auto &c : cases) {
        CuePointAll all;
        int n = 0;
        for (qint32 key : c.keys)
            all.Add(cue(QStringLiteral("c%1").arg(n++), key));
        // n, the count of members added, tells which case failed.
        EXPECT_EQ(all.GetNextFreeKeyID(), c.want) << n;
    }
    // A member marked for deletion still holds its key.
    CuePointAll all;
    all.Add(cue(QStringLiteral("gone"), 1));
    all.FindObject(QStringLiteral("gone"))->Delete = true;
    // Key 1 is still counted as used after its member is marked for deletion, so the next free key
    // is 2.
    EXPECT_EQ(all.GetNextFreeKeyID(), 2);
}

TEST(CuePointAll, TypeNames)
{
    // Types 1 to 7 have names; 0, 8 and -1 all give "Unknown".
    const std::pair<qint32, const char *> cases[] = {
        {0, "Unknown"},    {1, "SwapTo"},  {2, "PlayFrom"}, {3, "Default"}, {4, "Playlist"},
        {5, "PlayFromTo"}, {6, "Current"}, {7, "Jingle"},   {8, "Unknown"}, {-1, "Unknown"},
    };
    for (const auto &[typ, name] : cases)
        EXPECT_EQ(CuePointAll::GetTypeName(typ), QLatin1String(name)) << typ;
}

// Each case gets a fresh fixture database with a track fid (start 10, stop 500, volume 8000, tempo
// text "128", 180000 ms long), a second track, and a playlist in a group. The collection points at
// that database and at track fid.
class CuePointDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        fid = db.addTrack(QStringLiteral("Abba"), QStringLiteral("Waterloo"),
                          {{"FrameStart", 10},
                           {"FrameStop", 500},
                           {"Volume", 8000},
                           {"BPM", "128"},
                           {"DTimeMsec", 180000}});
        other = db.addTrack(QStringLiteral("Queen"), QStringLiteral("Bicycle"));
        nid = db.addPlaylist(QStringLiteral("Sendung"), db.addGroup(QStringLiteral("Morgen")));
        all.sDBName = db.path();
        all.FID = fid;
    }
    // Adds an mp3_trigger row for track fid and returns its new ID. The FID is written last, so
    // any FID in the given values is replaced.
    qint64 trigger(const QVariantMap &values)
    {
        QVariantMap v = values;
        v.insert(QStringLiteral("FID"), fid);
        return db.insert(QStringLiteral("mp3_trigger"), v);
    }
    // Rows come in ID order, so the expected list also checks the order in which rows were
    // written.
    QStringList triggers()
    {
        return rows(db,
                    QStringLiteral("select FID, FrameFrom, FrameTo, Loops, Description, CuePointTyp, KeyId, "
                                   "Volume from mp3_trigger order by ID"));
    }

    test::FixtureDb db;
    QString fid, other;
    int nid = 0;
    CuePointAll all;
};

TEST_F(CuePointDb, FullLoadReadsDefaultTempoPlaylistAndStoredCuePoints)
{
    // The playlist's entries for fid, with their frames and volumes; the entry of the other track
    // must not show up in the result.
    const int handedOver = db.addEntry(nid, fid, {{"FrameStart", 1}, {"FrameStop", 2}, {"Volume", 1}});
    db.addEntry(nid, fid, {{"FrameStart", 20}, {"FrameStop", 300}, {"Volume", 6000}});
    db.addEntry(nid, fid, {{"FrameStart", 20}, {"FrameStop", 300}, {"Volume", 9000}}); // same range
    db.addEntry(nid, fid, {{"FrameStart", 5}, {"FrameStop", 0}, {"Volume", 7000}});    // to the end
    db.addEntry(nid, other, {{"FrameStart", 7}, {"FrameStop", 8}});
    const qint64 first = trigger({{"FrameFrom", 100},
                                  {"FrameTo", 200},
                                  {"Loops", 2},
                                  {"Description", "Hook"},
                                  {"CuePointTyp", 7},
                                  {"KeyId", 2},
                                  {"Volume", 9000}});
    const qint64 empty = trigger({{"FrameFrom", 300}, {"FrameTo", 400}, {"CuePointTyp", 5}, {"KeyId", 1}});
    // PLID is set to the first entry's ID; its range of 1 to 2 is missing from the groups expected
    // below, so that entry is left out.
    all.PLID = handedOver;
    // A placeholder current cue point; after a mode-0 load it must be the default member, as
    // checked further down.
    all.cCurrentCuepoint = cue(QStringLiteral("Undef"));

    qint16 mode = 0;
    EXPECT_TRUE(all.CuePointsLoad(mode));
    // Mode 0 loads in this order: the default, then the playlist groups, then the stored rows,
    // each stored row named by its row ID.
    EXPECT_EQ(names(all), (QStringList{"CueDefault", "CuePlaylist-0", "CuePlaylist-1",
                                       QStringLiteral("CuePoints-%1").arg(first),
                                       QStringLiteral("CuePoints-%1").arg(empty)}));
    EXPECT_EQ(all.BPM, QStringLiteral("128"));

    // A lowercase name finds "CueDefault" because keys ignore letter case.
    const CuePointPtr def = all.FindObject(QStringLiteral("cuedefault"));
    EXPECT_EQ(def->CuePointTyp, 3);
    EXPECT_EQ(def->CuePointTypName, QStringLiteral("Default"));
    EXPECT_EQ(def->FrameStart, 10);
    EXPECT_EQ(def->FrameStop, 500);
    EXPECT_EQ(def->Volume, 8000);
    EXPECT_EQ(all.cCurrentCuepoint, def);

    // Grouped by start and stop, in that order; a stop of 0 is the track's
    // length (180000 ms / 26.12245 ms = 6890.6 frames); the oldest entry of
    // a group gives the volume.
    const CuePointPtr p0 = all.FindObject(QStringLiteral("CuePlaylist-0"));
    const CuePointPtr p1 = all.FindObject(QStringLiteral("CuePlaylist-1"));
    EXPECT_EQ(std::make_tuple(p0->FrameStart, p0->FrameStop, p0->Volume), std::make_tuple(5, 6891, 7000));
    EXPECT_EQ(std::make_tuple(p1->FrameStart, p1->FrameStop, p1->Volume), std::make_tuple(20, 300, 6000));
    // Playlist members come from the playlist entries, so they cannot be edited, and their type is
    // 4.
    EXPECT_FALSE(p0->KanEdit);
    EXPECT_EQ(p0->CuePointTyp, 4);
    EXPECT_EQ(p0->CuePointTypName, QStringLiteral("Playlist"));

    // Stored rows follow the two playlist groups, so index 3 is the first trigger row. It comes
    // back with all its columns and can be edited, deleted and retyped.
    const CuePointPtr s = all.AllObjects().at(3);
    EXPECT_EQ(s->RecID, first);
    EXPECT_EQ(std::make_tuple(s->FrameStart, s->FrameStop, s->Loops, s->KeyId, s->Volume, s->CuePointTyp),
              std::make_tuple(100, 200, 2, 2, 9000, 7));
    EXPECT_EQ(s->Description, QStringLiteral("Hook"));
    EXPECT_EQ(s->CuePointTypName, QStringLiteral("Jingle"));
    EXPECT_TRUE(s->KanEdit && s->KanDelete && s->KanChangeTyp);
    // A row written without a Description reads as an empty text.
    EXPECT_TRUE(all.AllObjects().at(4)->Description.isEmpty());
}

TEST_F(CuePointDb, NullColumnsReadAsDefaultsAndLaterRowsStillLoad)
{
    // A track whose start, volume and length are Null; only its stop of 400 is set.
    const QString bare = db.addTrack(
        QStringLiteral("Nena"), QStringLiteral("Leuchtturm"),
        {{"FrameStart", QVariant()}, {"FrameStop", 400}, {"Volume", QVariant()}, {"DTimeMsec", QVariant()}});
    all.FID = bare;
    db.addEntry(nid, bare, {{"FrameStart", QVariant()}, {"FrameStop", QVariant()}, {"Volume", QVariant()}});
    const qint64 nulls = db.insert(QStringLiteral("mp3_trigger"), {{"FID", bare},
                                                                   {"FrameFrom", QVariant()},
                                                                   {"FrameTo", QVariant()},
                                                                   {"Loops", QVariant()},
                                                                   {"Description", QVariant()},
                                                                   {"CuePointTyp", QVariant()},
                                                                   {"KeyId", QVariant()},
                                                                   {"Volume", QVariant()}});
    const qint64 later = db.insert(QStringLiteral("mp3_trigger"),
                                   {{"FID", bare}, {"FrameFrom", 1}, {"FrameTo", 2}, {"KeyId", 4}});

    qint16 mode = 0;
    EXPECT_TRUE(all.CuePointsLoad(mode));
    ASSERT_EQ(names(all),
              (QStringList{"CueDefault", "CuePlaylist-0", QStringLiteral("CuePoints-%1").arg(nulls),
                           QStringLiteral("CuePoints-%1").arg(later)}));
    const CuePointPtr def = all.AllObjects().at(0);
    // Null start and volume read as 0, so the default still loads, because the stop of 400 is
    // nonzero.
    EXPECT_EQ(std::make_tuple(def->FrameStart, def->FrameStop, def->Volume), std::make_tuple(0, 400, 0));
    const CuePointPtr p = all.AllObjects().at(1);
    // The entry's Null stop reads as 0. With no track length it stays 0 and does not become a
    // frame count.
    EXPECT_EQ(std::make_tuple(p->FrameStart, p->FrameStop, p->Volume), std::make_tuple(0, 0, 0));
    const CuePointPtr n = all.AllObjects().at(2);
    // A row of Nulls reads as zeros, except KeyId, which reads as -1. Type 0 is named "Unknown".
    EXPECT_EQ(std::make_tuple(n->FrameStart, n->FrameStop, n->Loops, n->KeyId, n->Volume, n->CuePointTyp),
              std::make_tuple(0, 0, 0, -1, 0, 0));
    EXPECT_EQ(n->CuePointTypName, QStringLiteral("Unknown"));
    // The row after the Null row still loads, with its KeyId of 4.
    EXPECT_EQ(all.AllObjects().at(3)->KeyId, 4);
    EXPECT_TRUE(all.BPM.isEmpty());
}

TEST_F(CuePointDb, TrackWithoutStopFrameGivesNoDefaultAndOtherModesLoadOnlyStoredRows)
{
    // A track with a stop frame of 0 gets no default member in mode 0.
    const QString bare =
        db.addTrack(QStringLiteral("Nena"), QStringLiteral("Leuchtturm"), {{"FrameStop", 0}});
    all.FID = bare;
    db.addEntry(nid, bare);
    db.insert(QStringLiteral("mp3_trigger"), {{"FID", bare}, {"FrameFrom", 1}, {"FrameTo", 2}});
    const CuePointPtr current = cue(QStringLiteral("Undef"));
    all.cCurrentCuepoint = current;
    qint16 mode = 0;
    EXPECT_TRUE(all.CuePointsLoad(mode));
    EXPECT_FALSE(names(all).contains(QStringLiteral("CueDefault")));
    // With no default member, the current cue point is left as it was given.
    EXPECT_EQ(all.cCurrentCuepoint, current);

    // Any other mode: the stored rows alone, the tempo text untouched.
    CuePointAll stored;
    stored.sDBName = db.path();
    stored.FID = fid;
    stored.BPM = QStringLiteral("keep");
    trigger({{"FrameFrom", 3}, {"FrameTo", 4}});
    db.addEntry(nid, fid);
    qint16 one = 1;
    // In mode 1 only the trigger row loads, even though the track now has a playlist entry too.
    EXPECT_TRUE(stored.CuePointsLoad(one));
    ASSERT_EQ(stored.AllObjects().size(), 1);
    EXPECT_TRUE(stored.AllObjects().at(0)->Name.startsWith(QStringLiteral("CuePoints-")));
    EXPECT_EQ(stored.BPM, QStringLiteral("keep"));

    // A database that cannot be opened loads nothing and says so.
    CuePointAll missing;
    // No database lies at this path, so the load returns false and adds no member.
    missing.sDBName = db.path() + QStringLiteral(".missing");
    EXPECT_FALSE(missing.CuePointsLoad(mode));
    EXPECT_TRUE(missing.AllObjects().isEmpty());
}

TEST_F(CuePointDb, SaveWritesNewChangedAndDeletedCuePointsAndTheDefault)
{
    const qint64 changed = trigger({{"FrameFrom", 1}, {"FrameTo", 2}, {"CuePointTyp", 1}, {"Volume", 100}});
    const qint64 deleted = trigger({{"FrameFrom", 3}, {"FrameTo", 4}, {"CuePointTyp", 2}});
    const qint64 untouched = trigger({{"FrameFrom", 5}, {"FrameTo", 6}, {"CuePointTyp", 5}});
    qint16 mode = 0;
    // Loads the default member and the three trigger rows, which the changes below then work on.
    ASSERT_TRUE(all.CuePointsLoad(mode));

    // Changes made after loading.
    const CuePointPtr c = all.FindObject(QStringLiteral("CuePoints-%1").arg(changed));
    c->FrameStart = 11;
    c->FrameStop = 22;
    c->Loops = 3;
    c->Description = QStringLiteral("Neu");
    c->CuePointTyp = 7;
    c->KeyId = 5;
    c->Volume = 1234; // never written to a stored row
    c->Change = true;
    all.FindObject(QStringLiteral("CuePoints-%1").arg(deleted))->Delete = true;
    all.FindObject(QStringLiteral("CuePoints-%1").arg(untouched))->FrameStart = 99; // not marked changed
    const CuePointPtr def = all.FindObject(QStringLiteral("CueDefault"));
    def->FrameStart = 12;
    def->FrameStop = 480;

    // New members with no RecID: one to be inserted, one already marked deleted, and two of types
    // 4 and 6 (Playlist, Current).
    const CuePointPtr fresh = cue(QStringLiteral("Fresh"), 1, 7);
    fresh->FrameStart = 40;
    fresh->FrameStop = 80;
    fresh->Volume = 6500;
    fresh->Description = QStringLiteral("Stinger");
    all.Add(fresh);
    const CuePointPtr freshDeleted = cue(QStringLiteral("Gone"), 2, 7);
    freshDeleted->Delete = true;
    all.Add(freshDeleted);
    for (qint32 typ : {4, 6})
        all.Add(cue(QStringLiteral("Never%1").arg(typ), -1, typ));

    // Going by the expected rows: the changed row is updated but keeps Volume 100. The deleted row
    // is gone. The unmarked row keeps 5. Of the new members only "Fresh" is inserted; the deleted
    // one and those of types 4 and 6 never are.
    EXPECT_TRUE(all.CuePointsSave());
    // The insert stores the new row's ID in the member, so it comes after the IDs written before
    // it.
    EXPECT_GT(fresh->RecID, untouched);
    EXPECT_EQ(freshDeleted->RecID, -1);
    EXPECT_EQ(triggers().join('\n').toStdString(), QStringList({
                                                                   fid + "|11|22|3|Neu|7|5|100",
                                                                   fid + "|5|6|0|<null>|5|0|0",
                                                                   fid + "|40|80|0|Stinger|7|1|6500",
                                                               })
                                                       .join('\n')
                                                       .toStdString());
    EXPECT_EQ(rows(db, "select ID from mp3_trigger where ID = ?", {fresh->RecID}).size(), 1);
    // The default cue point (never stored in mp3_trigger) went to the track and queued it.
    EXPECT_EQ(rows(db, "select FrameStart, FrameStop from db_all where fid = ?", {fid}),
              QStringList{"12|480"});
    // The queue holds exactly one row for the track.
    EXPECT_EQ(rows(db, "select fid from db_edit"), QStringList{fid});

    // A second save repeats the updates and deletes and adds nothing.
    EXPECT_TRUE(all.CuePointsSave());
    // Still three rows, since "Fresh" now carries a RecID and is not inserted again.
    EXPECT_EQ(triggers().size(), 3);
}

TEST_F(CuePointDb, AFailingWriteIsReportedAndTheOtherMembersAreStillSaved)
{
    CuePointAll fresh;
    fresh.sDBName = db.path();
    fresh.FID = fid;
    for (int i = 0; i < 3; ++i) {
        const CuePointPtr c = cue(QStringLiteral("c%1").arg(i), -1, 7);
        c->FrameStart = i;
        fresh.Add(c);
    }
    int writes = 0;
    // Only the first "write" step throws, so only the first of the three new members fails.
    jet::setFaultHook([&](const char *step) {
        if (QByteArray(step) == "write" && ++writes == 1)
            throw jet::Error(jet::errDiskFull, QStringLiteral("Not enough space on disk."));
    });
    const bool ok = fresh.CuePointsSave();
    jet::setFaultHook(nullptr);
    // The save goes on past the failed insert but returns false.
    EXPECT_FALSE(ok);
    // The member whose insert failed keeps RecID -1; the other two get row IDs.
    EXPECT_EQ(fresh.AllObjects().at(0)->RecID, -1);
    EXPECT_GT(fresh.AllObjects().at(1)->RecID, 0);
    EXPECT_GT(fresh.AllObjects().at(2)->RecID, 0);
    EXPECT_EQ(triggers().size(), 2);

    CuePointAll missing;
    missing.sDBName = db.path() + QStringLiteral(".missing");
    missing.Add(cue(QStringLiteral("x"), -1, 7));
    // A database that cannot be opened makes the save return false.
    EXPECT_FALSE(missing.CuePointsSave());
}

TEST_F(CuePointDb, SavingTheDefaultCuePointGoesOnPastAFailingStep)
{
    // A failing change is skipped and the track still queued; a change whose
    // queue row fails is not kept, or the tag writer would never write it.
    struct Case {
        int failingWrite; // 1: the track's start and stop, 2: the tag writer's queue
        const char *track;
        bool queued;
    };
    // In case 1 the update of the track's frames fails, yet the track is still queued. In case 2
    // the queue row fails and the track's frames are rolled back to 10|500.
    for (const Case &c : {Case{1, "10|500", true}, Case{2, "10|500", false}}) {
        SCOPED_TRACE(c.failingWrite);
        // Resets the track's frames and empties the queue, so each case starts from the same rows.
        db.open().Execute(QStringLiteral("update db_all set FrameStart = 10, FrameStop = 500 where fid = ?"),
                          {fid});
        db.open().Execute(QStringLiteral("delete from db_edit"));
        CuePointAll track;
        track.sDBName = db.path();
        track.FID = fid;
        qint16 mode = 0;
        ASSERT_TRUE(track.CuePointsLoad(mode));
        const CuePointPtr def = track.FindObject(QStringLiteral("CueDefault"));
        ASSERT_EQ(def->CuePointTyp, 3);
        def->FrameStart = 12;
        def->FrameStop = 480;

        int writes = 0;
        jet::setFaultHook([&](const char *step) {
            // Counts every "write" step and throws only at the one the case names.
            if (QByteArray(step) == "write" && ++writes == c.failingWrite)
                throw jet::Error(jet::errDiskFull, QStringLiteral("Not enough space on disk."));
        });
        const bool ok = track.CuePointsSave();
        jet::setFaultHook(nullptr);
        EXPECT_FALSE(ok);
        // Both writes are tried in each case, so the save does not stop at the failing step.
        EXPECT_EQ(writes, 2);
        EXPECT_EQ(rows(db, "select FrameStart, FrameStop from db_all where fid = ?", {fid}),
                  QStringList{c.track});
        EXPECT_EQ(rows(db, "select fid from db_edit"), c.queued ? QStringList{fid} : QStringList{});
    }
}
