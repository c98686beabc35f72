#pragma once
// The jingle player's slots: one player, one panel state and one slot record
// (a CuePoint named "Vodevuzazodud." + slot) each. Slots 0 to N play the
// station's jingle list, slot N+1 plays single entries on request. Builds the
// slots, loads entries into them, plays them with loop, volume, balance,
// fades and talkover, handles the panels' controls and writes volume and
// balance changes back to the playlist entry.
//
// Nothing here waits in a nested event loop: a message that arrives while
// slots load is handled once loading is done.
#include "jingles/JinglePanelState.h"
#include "library/CuePointAll.h"
#include "library/TVLFunction.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace tvl {

class ProgramContext;
namespace gxmplay {
class GXMPlay3;
}

class JingleSlots : public QObject {
    Q_OBJECT
public:
    explicit JingleSlots(ProgramContext &context, QObject *parent = nullptr);
    ~JingleSlots() override;

    // The slot record's name: "Vodevuzazodud." + slot.
    static QString slotRecordName(int slot);

    // Settings the window reads at start.
    qint32 lJingleVolume = 7500; // volume of an entry whose Volume is 0
    QString sSoundCardName = QStringLiteral("null");
    qint16 iSoundCardIndex = 0; // index of the device named sSoundCardName
    qint32 lBalanceDivisor = 2; // divisor of the balance a player gets
    qint32 lFadeInTime = 200;   // ms, slots 0 to N
    qint32 lFadeOutTime = 200;  // ms, slots 0 to N
    qint32 lJinglePNID = 0;     // playlist number of the jingle list

    CuePointAll cSlotCues; // the slot records
    TVLFunction cFunction; // station database access

    // N ([Global] Jingle.Players, 0 to 32); slots 0 to N+1 exist after BuildPlayers.
    int lSlotCount() const { return m_slotCount; }
    int extraSlot() const { return m_slotCount + 1; }
    int playerCount() const { return int(m_players.size()); }
    gxmplay::GXMPlay3 *player(int slot) const; // nullptr when there is none
    const JinglePanelState &panel(int slot) const;

    void BuildPlayers();
    void SetupTalkover();
    // Talkover on (non-zero) or off on slots 1 to N+1; slot 0 keeps its level.
    void SetTalkoverMode(qint32 on);
    void LoadJingles();
    // True when the entry is in the slot now (its file open).
    bool LoadJingle(int slot, qint32 plid);
    void StartJingle(int slot);
    void StopAllJingles();
    // True when one of slots 0 to N plays (the extra slot does not count).
    bool AnySlotPlaying() const;
    // Reloads the jingle list as soon as no slot 0 to N plays.
    void reloadWhenQuiet();
    bool reloadPending() const { return TChangePlaylist.isActive(); }

    // The panel's play state, shown on its play box.
    void ChangePlayMode(int slot, bool bMode);

    // Events of panel i.
    void ChangeSlider(int slot, const QString &sName, const QString &sEventName, int lNewPos);
    void Click(int slot, const QString &sName);
    void CheckBoxChange(int slot, const QString &sName, bool bStatus);

signals:
    // Slots 0 to count - 1 exist now; their panels can be made.
    void playersBuilt(int count);
    void panelValue(int slot, const QString &sName, const QString &sValue);
    void panelSlider(int slot, const QString &sName, int lValue);
    void panelPlayMode(int slot, bool bMode);
    // A player's status event, tagged with its slot.
    void playerStatus(int slot, int code, const QString &text, int value);

private:
    void addPlayer(bool withFades);
    void SetValue(int slot, const QString &sName, const QString &sValue);
    void SetSliderPosition(int slot, const QString &sName, int lValue);
    void emptySlot(int slot);
    bool loadEntry(int slot, qint32 plid);
    void writeBack(const CuePoint &record, const std::function<void(TvlPlaylistDetail &)> &change);
    void applyBalance(int slot, qint32 balance);
    void TChangePlaylist_Timer();

    ProgramContext &m_context;
    int m_slotCount = 0;
    std::vector<std::unique_ptr<gxmplay::GXMPlay3>> m_players;
    std::vector<JinglePanelState> m_panels;
    QTimer TChangePlaylist; // deferred reload of the jingle list, every 5000 ms while on
};

} // namespace tvl
