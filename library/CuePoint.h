#pragma once
// One named position range of an audio track: start and stop frame with a
// loop count, a hot key, a type, a volume and a balance. The jingle player
// also keeps one per slot as the slot's current playback settings.
#include "platform/vbrt/Dictionary.h"

#include <QString>

namespace tvl {

struct CuePoint {
    qint32 FrameStart = 0;              // frames of 26.12245 ms
    qint32 FrameStop = 0;               // frames
    qint32 Aktion = 0;                  // jingle slot action: 2 plays the range as a loop
    vbrt::Dictionary<QString> mCommand; // the entry's command text ("balance", "loop")
    QString Name;                       // key in the collection
    bool Active = false;                // carried along, never read
    qint32 RecID = -1;                  // ID of the mp3_trigger row; -1 = not stored
    qint32 Loops = 0;                   // loop repetitions
    QString Description;                // the name the user gave it
    bool Change = false;                // changed since it was loaded
    qint32 PLID = 0;                    // playlist entry whose values it holds
    qint32 CuePointTyp = 0;             // see CuePointAll::GetTypeName
    QString CuePointTypName;            // GetTypeName(CuePointTyp)
    bool KanEdit = true;                // may be edited
    qint32 KeyId = -1;                  // hot key 1 to 5; -1 = none
    bool Delete = false;                // marked for deletion
    bool KanDelete = false;             // may be deleted
    bool KanChangeTyp = false;          // its type may be changed
    qint32 Volume = 0;                  // 0 .. 10000
    qint32 Balance = 0;                 // 1 .. 10000, 5000 = centre
    QString FID;                        // carried along, never read
    QString FileName;                   // audio file of a jingle slot
    QString VFID;                       // carried along, never read
};

} // namespace tvl
