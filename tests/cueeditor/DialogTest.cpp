// The cue-point dialog's rules on type, key and loop count.
#include "cueeditor/CuepointDialogModel.h"

#include <gtest/gtest.h>

using namespace tvl;

namespace {

// Builds a cue point with the given type, key and loop count. The type name "x" lets a test see
// whether ok() wrote a name from the type list.
CuePoint cue(qint32 type, qint32 key, qint32 loops = 0)
{
    CuePoint c;
    c.CuePointTyp = type;
    c.CuePointTypName = "x";
    c.KeyId = key;
    c.Loops = loops;
    c.Description = "Name";
    return c;
}

} // namespace

TEST(CuepointDialog, AJingleWithAKeyOpensWithItAndLosesItOnlyWhenJingleIsChosen)
{
    CuePoint c = cue(7, 2);
    CuepointDialogModel d;
    d.SetCuePointData(c);
    EXPECT_EQ(d.keyIndex, 2);
    EXPECT_EQ(d.types().at(d.typeIndex).first, "Jingle");
    d.ok();
    EXPECT_EQ(c.KeyId, 2);
    EXPECT_TRUE(c.Change);

    CuePoint e = cue(7, 2);
    CuepointDialogModel d2;
    d2.SetCuePointData(e);
    // Passing through type 1 and back to Jingle clears the key index. ok() then writes KeyId 0,
    // while the untouched jingle above keeps key 2.
    d2.selectType(d2.FindTypeIndex(1));
    d2.selectType(d2.FindTypeIndex(7));
    EXPECT_EQ(d2.keyIndex, 0);
    d2.ok();
    EXPECT_EQ(e.KeyId, 0);
    EXPECT_EQ(e.CuePointTypName, "Jingle");
}

TEST(CuepointDialog, AnotherTypeGivesTheKeyBack)
{
    CuePoint c = cue(2, 4);
    CuepointDialogModel d;
    d.SetCuePointData(c);
    d.selectType(d.FindTypeIndex(7));
    EXPECT_EQ(d.keyIndex, 0);
    d.selectType(d.FindTypeIndex(2));
    EXPECT_EQ(d.keyIndex, 4);
}

TEST(CuepointDialog, LoopsOutsideTheBarAreKeptAndNoSelectionKeepsTheType)
{
    // Loop count 150 lies beyond the bar. loops stays 0 while txtLoop keeps "150", and ok() stores
    // 150 from the text.
    CuePoint c = cue(3, 9, 150); // a type and a key the lists do not offer
    CuepointDialogModel d;
    d.SetCuePointData(c);
    EXPECT_EQ(d.txtLoop, "150");
    EXPECT_EQ(d.loops, 0);
    // typeIndex -1 means no list entry matched, so ok() leaves type 3 and name "x" unchanged. Key
    // 9, which the list does not offer, comes out as 0.
    EXPECT_EQ(d.typeIndex, -1);
    d.ok();
    EXPECT_EQ(c.Loops, 150);
    EXPECT_EQ(c.CuePointTyp, 3);
    EXPECT_EQ(c.CuePointTypName, "x");
    EXPECT_EQ(c.KeyId, 0);
}
