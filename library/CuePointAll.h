#pragma once
// The cue points of one track: an ordered collection keyed by the upper-cased
// cue-point name, with loading from and saving to the station database.
//
// Members are shared: a cue point taken from the collection is the member
// itself, so changing it changes the collection.
//
// Loading and saving open the database named by sDBName, work and close it.
// Every value travels as a bound parameter.
#include "library/CuePoint.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace tvl {

namespace jet {
class Database;
}

using CuePointPtr = std::shared_ptr<CuePoint>;

class CuePointAll {
public:
    // Cue-point types.
    enum Typ {
        TypSwapTo = 1,
        TypPlayFrom = 2,
        TypDefault = 3,  // the track's own start and stop in db_all; never in mp3_trigger
        TypPlaylist = 4, // the track's place in another playlist entry; read-only
        TypPlayFromTo = 5,
        TypCurrent = 6, // the handed-over playlist entry; never in mp3_trigger
        TypJingle = 7,
    };

    QString sDBName;              // station database
    QString FID;                  // the track whose cue points are loaded and saved
    qint32 PLID = 0;              // its handed-over entry, left out of the playlist cue points
    CuePointPtr cCurrentCuepoint; // the cue point the user works on
    QString BPM;                  // the track's tempo text, filled by a full load

    CuePointAll();

    // Adds under the upper-cased name; a name already present adds nothing.
    void Add(const CuePointPtr &cCuePoint);
    // The first member whose name equals sName exactly, or a new cue point
    // that is not added.
    CuePointPtr FindObjectByName(const QString &sName) const;
    // The member stored under sName (any letter case), or a new cue point
    // that is not added.
    CuePointPtr FindObject(const QString &sName) const;
    // The members in insertion order.
    const QList<CuePointPtr> &AllObjects() const { return m_items; }
    // Empties the collection; the public fields stay.
    void CuePointsClear();
    // The lowest hot key 1 to 5 no member uses (deleted ones count), or 0.
    qint32 GetNextFreeKeyID() const;
    // The member that stands for the track's own start and stop (type 3),
    // or null when the collection holds none.
    CuePointPtr DefaultCuePoint() const;

    // Writes new, changed and deleted cue points to mp3_trigger and the
    // default cue point to db_all. A failing step is skipped and saving goes
    // on with the next; true when every step succeeded.
    bool CuePointsSave();

    // Mode 0: the default cue point, the tempo text, the playlist cue points
    // and the stored cue points; any other mode: the stored cue points alone.
    // They are added to what the collection holds. A Null or unreadable
    // number reads as the member's default and loading goes on; true when
    // the database and its queries could be read.
    bool CuePointsLoad(qint16 &iLoadMode);

    static QString GetTypeName(qint32 lTyp);

private:
    bool SaveDefaultCue(const CuePoint &cCuePoint);
    bool loadDefaultAndPlaylist(jet::Database &db);
    void loadStored(jet::Database &db);
    bool saveMember(jet::Database &db, CuePoint &cue);

    QList<CuePointPtr> m_items;
    QHash<QString, CuePointPtr> m_byKey; // upper-cased name
};

} // namespace tvl
