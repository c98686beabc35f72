/*
 * Keeps one player and one panel state per slot in two parallel vectors, plus one CuePoint record
 * per slot in cSlotCues, which is found by slotRecordName. BuildPlayers must run first: it creates
 * list slots 0 to N, the extra slot N+1 and their records, and the public slot methods check the
 * index before they touch a player. Loading copies a playlist entry into the player, the record
 * and the panel state, and playing reads the record back. Panel events change the player and the
 * record, and a final "Scroll" writes the change back to the entry. Each panel change is mirrored
 * in m_panels and announced through the panel signals.
 */
#include "jingles/JingleSlots.h"

#include "foundation/ProgramContext.h"
#include "foundation/StepGuard.h"
#include "jingles/JingleValues.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Database.h"

#include <climits>

namespace tvl {

using namespace jingles;

namespace {

const QString kGlobal = QStringLiteral("Global");
const QString kVolumeSlider = QStringLiteral("Slider.Volume");
const QString kBalanceSlider = QStringLiteral("Slider.Balance");
const QString kValueText = QStringLiteral("Value");
const QString kChannelText = QStringLiteral("Chanel");
constexpr qint32 kLoopAction = 2;

} // namespace

JingleSlots::JingleSlots(ProgramContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    // While a list slot still plays, the deferred reload checks again every 5 s.
    TChangePlaylist.setInterval(5000);
    connect(&TChangePlaylist, &QTimer::timeout, this, &JingleSlots::TChangePlaylist_Timer);
}

JingleSlots::~JingleSlots() = default;

QString JingleSlots::slotRecordName(int slot)
{
    // Records are found only by this name, so each slot's record must be added under exactly this
    // name, as BuildPlayers does.
    return QStringLiteral("Vodevuzazodud.") + QString::number(slot);
}

gxmplay::GXMPlay3 *JingleSlots::player(int slot) const
{
    // An out-of-range slot, negative ones included, gives nullptr instead of an index past the
    // vector.
    return slot >= 0 && slot < playerCount() ? m_players[size_t(slot)].get() : nullptr;
}

const JinglePanelState &JingleSlots::panel(int slot) const
{
    // A shared empty state answers for slots without a panel, so callers need no check.
    static const JinglePanelState none;
    return slot >= 0 && slot < int(m_panels.size()) ? m_panels[size_t(slot)] : none;
}

void JingleSlots::addPlayer(bool withFades)
{
    // The new slot's index is the current count; it is captured so the status lambda tags each
    // event with its slot.
    const int slot = playerCount();
    auto p = std::make_unique<gxmplay::GXMPlay3>();
    connect(p.get(), &gxmplay::GXMPlay3::StatusEvent, this,
            [this, slot](int code, const QString &text, int value) {
                emit playerStatus(slot, code, text, value);
            });
    if (slot == 0) {
        // The player reports every device (138), and the window keeps the
        // index of the one named sSoundCardName, before this returns.
        m_players.push_back(std::move(p));
        m_panels.emplace_back();
        m_players[0]->EnumDevices();
        // Slot 0 selects the device only after the enumeration has set iSoundCardIndex; later
        // slots reuse that index without enumerating again.
        m_players[0]->SelectDevice(iSoundCardIndex);
        // Slot 0 always gets fades; withFades matters only for the slots after it.
        m_players[0]->SetFades(lFadeInTime, lFadeOutTime);
        return;
    }
    if (withFades)
        p->SetFades(lFadeInTime, lFadeOutTime);
    p->SelectDevice(iSoundCardIndex);
    m_players.push_back(std::move(p));
    m_panels.emplace_back();
}

void JingleSlots::BuildPlayers()
{
    // A second call does nothing, so slot indexes stay fixed once built.
    if (!m_players.empty())
        return;
    // For example, a setting of 5 gives N = 5: list slots 0 to 5 plus extra slot 6, seven players
    // in all. A setting of 40 is cut to 32, and a negative one to 0.
    m_slotCount = qBound(
        0, m_context.settings().GetKeyValueLong(kGlobal, QStringLiteral("Jingle.Players"), 5), kMaxSlotCount);
    for (int slot = 0; slot <= m_slotCount; ++slot)
        addPlayer(true);
    // The records are added after all the players, and they are looked up by name, not by
    // position.
    for (int slot = 0; slot <= m_slotCount; ++slot) {
        auto record = std::make_shared<CuePoint>();
        record->Name = slotRecordName(slot);
        cSlotCues.Add(record);
    }

    // The extra slot: no fades, never filled from the list.
    const int extra = extraSlot();
    addPlayer(false);
    SetValue(extra, kChannelText, QStringLiteral("JPLAY"));
    SetValue(extra, kValueText, percentText(0));
    // The volume slider runs inverted: position 10000 is volume 0, which matches the "0 %" text.
    SetSliderPosition(extra, kVolumeSlider, kMaxVolume);
    SetSliderPosition(extra, kBalanceSlider, kCentreBalance);
    auto record = std::make_shared<CuePoint>();
    record->Name = slotRecordName(extra);
    cSlotCues.Add(record);

    // The extra slot's values above went out before any panel existed; m_panels keeps them, so a
    // panel made now can be given panel(slot).
    emit playersBuilt(playerCount());
    SetupTalkover();
}

void JingleSlots::SetupTalkover()
{
    GlobalValues &settings = m_context.settings();
    // Negative blend times become 0, and the level is held to 0 to 10000; for example, a
    // TalkoverVolume of 12000 gives 10000.
    const qint32 blendIn = qMax(0, settings.GetKeyValueLong(kGlobal, QStringLiteral("TalkoverBlendIn"), 500));
    const qint32 blendOut =
        qMax(0, settings.GetKeyValueLong(kGlobal, QStringLiteral("TalkoverBlendOut"), 1000));
    const qint32 level =
        clampVolume(settings.GetKeyValueLong(kGlobal, QStringLiteral("TalkoverVolume"), 3500));
    // All players get the talkover settings, slot 0 included; only SetTalkoverMode decides which
    // slots dip.
    for (const auto &p : m_players)
        p->SetTalkover(blendIn, blendOut, level);
}

void JingleSlots::SetTalkoverMode(qint32 on)
{
    // Slot 0 is left out on purpose: it keeps its level under talkover.
    for (int slot = 1; slot < playerCount(); ++slot)
        m_players[size_t(slot)]->Talkover(on != 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Loading

void JingleSlots::LoadJingles()
{
    // pnid starts at the current value, so a list with no rows keeps the old playlist number.
    QList<qint32> plids;
    qint32 pnid = lJinglePNID;
    // listRead is false when a step of the read fails; plids may then be partly filled, but it is
    // not used.
    const bool listRead = tryStep([&] {
        jet::Database db(cFunction.DbName);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("VPL_JINGLE"));
        // At most N + 1 entries are read, one for each list slot; the PNID is taken from the first
        // row only.
        for (; !rs.Eof() && plids.size() <= m_slotCount; rs.MoveNext()) {
            if (plids.isEmpty())
                pnid = qint32(rs.Fields(QStringLiteral("PNID")).AsLong());
            plids.append(qint32(rs.Fields(QStringLiteral("PLID")).AsLong()));
        }
        rs.Close();
        db.Close();
    });
    // Only a successful read changes lJinglePNID, the number that Stingerdeck compares playlist
    // changes against.
    if (listRead)
        lJinglePNID = pnid;
    // The loop is also bounded by playerCount, so calling this before BuildPlayers touches
    // nothing.
    for (int slot = 0; slot <= m_slotCount && slot < playerCount(); ++slot) {
        // When the list cannot be read every slot keeps what it holds.
        if (listRead) {
            if (slot < plids.size())
                LoadJingle(slot, plids[slot]);
            else
                emptySlot(slot);
        }
        // The channel label is 1-based (slot 0 shows "JP - 1") and is set even when the list could
        // not be read.
        SetValue(slot, kChannelText, QStringLiteral("JP - ") + QString::number(slot + 1));
    }
}

bool JingleSlots::LoadJingle(int slot, qint32 plid)
{
    if (!player(slot))
        return false;
    // A slot whose entry cannot be loaded holds nothing rather than the
    // track it had before.
    if (loadEntry(slot, plid))
        return true;
    emptySlot(slot);
    return false;
}

bool JingleSlots::loadEntry(int slot, qint32 plid)
{
    // A PLID of 0 or less names no entry.
    if (plid <= 0)
        return false;
    const TvlPlaylistDetail entry = cFunction.GetPlaylistDetailByPLID(plid);
    // A lookup that misses is recognised by a returned PLID that differs from the one asked for.
    if (entry.PLID != plid)
        return false;
    // An entry Volume of 0 means lJingleVolume: 0 gives 7500 by default, and 12000 is cut to
    // 10000.
    const qint32 volume = clampVolume(entry.Volume == 0 ? lJingleVolume : entry.Volume);
    gxmplay::GXMPlay3 *p = player(slot);
    // A failed open returns before the record or the panel change, and LoadJingle then empties the
    // slot.
    if (!p->OpenFile(entry.Datei))
        return false;

    const CuePointPtr record = cSlotCues.FindObject(slotRecordName(slot));
    record->FileName = entry.Datei;
    // For example, a volume of 7500 puts the slider at 2500 and shows "75 %".
    SetSliderPosition(slot, kVolumeSlider, kMaxVolume - volume);
    SetValue(slot, kValueText, percentText(volume));
    m_panels[size_t(slot)].PlayerInfo = entry.Interpret + QLatin1Char('/') + entry.Titel;
    record->Volume = volume;
    record->FrameStart = entry.FrameStart;
    record->FrameStop = entry.FrameStop;
    record->Aktion = entry.Aktion;
    record->PLID = plid;
    // Only a non-loop entry turns looping off here; a loop entry is set up when StartJingle runs.
    if (record->Aktion != kLoopAction)
        p->LoopMode(0);
    record->mCommand = commandMap(entry.sCommand);
    // For example, "&balance=7000&loop=3" gives Balance 7000 and Loops 3. A missing key reads 0,
    // which gives the centre 5000 and 9999 loops.
    const qint32 balance = wholeValue(record->mCommand, QStringLiteral("balance"));
    record->Balance = balance == 0 ? kCentreBalance : clampBalance(balance);
    SetSliderPosition(slot, kBalanceSlider, record->Balance);
    const qint32 loops = wholeValue(record->mCommand, QStringLiteral("loop"));
    record->Loops = loops == 0 ? kEndlessLoops : loops;
    return true;
}

void JingleSlots::emptySlot(int slot)
{
    gxmplay::GXMPlay3 *p = player(slot);
    if (!p)
        return;
    // An emptied slot shows volume 0 and the centre balance, and its PLID of 0 keeps writeBack
    // from touching any entry.
    p->Unload();
    p->LoopMode(0);
    SetSliderPosition(slot, kVolumeSlider, kMaxVolume);
    SetValue(slot, kValueText, percentText(0));
    SetSliderPosition(slot, kBalanceSlider, kCentreBalance);
    m_panels[size_t(slot)].PlayerInfo.clear();

    const CuePointPtr record = cSlotCues.FindObject(slotRecordName(slot));
    record->FileName.clear();
    record->PLID = 0;
    record->Volume = 0;
    record->FrameStart = 0;
    record->FrameStop = 0;
    record->Aktion = 0;
    record->Loops = 0;
    record->Balance = kCentreBalance;
    record->mCommand.RemoveAll();
}

// ---------------------------------------------------------------------------
// Playing

void JingleSlots::applyBalance(int slot, qint32 balance)
{
    // A divisor of 0 gives no value, so the player keeps its balance; a balance of 7000 with
    // divisor 2 sends 1000.
    if (const auto value = playerBalance(clampBalance(balance), lBalanceDivisor))
        player(slot)->SetBalance(*value);
}

void JingleSlots::StartJingle(int slot)
{
    gxmplay::GXMPlay3 *p = player(slot);
    if (!p)
        return;
    const CuePointPtr record = cSlotCues.FindObject(slotRecordName(slot));
    // A stop frame of 0 is the end of the track; the range's end is exclusive.
    const qint32 stop = record->FrameStop > 0 ? record->FrameStop : p->FrameCount();
    if (record->Aktion == kLoopAction) {
        p->LoopSetup(1, 1);
        p->LoopMode(1);
        p->SetLoopRegion(1, stop - 1, record->FrameStart, record->Loops, 107);
    }
    p->PlaySetting(20000);
    p->SetVolume(clampVolume(record->Volume));
    applyBalance(slot, record->Balance);
    // Playback runs 10 frames past stop; the guard keeps stop + 10 from overflowing, so a stop of
    // INT_MAX - 5 plays to INT_MAX.
    p->PlayRange(record->FrameStart, stop > INT_MAX - 10 ? INT_MAX : stop + 10);
}

void JingleSlots::StopAllJingles()
{
    // Every slot, the extra one included, gets Stop only when its PlayState is 1, the same state
    // AnySlotPlaying counts.
    for (const auto &p : m_players)
        if (p->PlayState() == 1)
            p->Stop();
}

bool JingleSlots::AnySlotPlaying() const
{
    // The bound m_slotCount leaves out the extra slot N + 1.
    for (int slot = 0; slot <= m_slotCount && slot < playerCount(); ++slot)
        if (m_players[size_t(slot)]->PlayState() == 1)
            return true;
    return false;
}

void JingleSlots::reloadWhenQuiet()
{
    // Calling start on an active timer would restart its 5 s wait; the guard keeps the interval
    // that is already running.
    if (!TChangePlaylist.isActive())
        TChangePlaylist.start();
}

void JingleSlots::TChangePlaylist_Timer()
{
    // The timer stays armed while any list slot plays; the first quiet tick stops it and reloads.
    if (AnySlotPlaying())
        return;
    TChangePlaylist.stop();
    LoadJingles();
}

// ---------------------------------------------------------------------------
// Panels

void JingleSlots::SetValue(int slot, const QString &sName, const QString &sValue)
{
    if (slot < 0 || slot >= int(m_panels.size()))
        return;
    // The state is stored before the signal, so a listener that reads panel(slot) already sees the
    // new value.
    m_panels[size_t(slot)].values[sName] = sValue;
    emit panelValue(slot, sName, sValue);
}

void JingleSlots::SetSliderPosition(int slot, const QString &sName, int lValue)
{
    if (slot < 0 || slot >= int(m_panels.size()))
        return;
    m_panels[size_t(slot)].sliders[sName] = lValue;
    emit panelSlider(slot, sName, lValue);
}

void JingleSlots::ChangePlayMode(int slot, bool bMode)
{
    if (slot < 0 || slot >= int(m_panels.size()))
        return;
    m_panels[size_t(slot)].bKannPauseMachen = bMode;
    emit panelPlayMode(slot, bMode);
}

void JingleSlots::writeBack(const CuePoint &record, const std::function<void(TvlPlaylistDetail &)> &change)
{
    // An emptied slot belongs to no entry.
    if (record.PLID <= 0)
        return;
    // The entry is fetched fresh and only the change is applied, so fields edited elsewhere are
    // kept.
    TvlPlaylistDetail entry = cFunction.GetPlaylistDetailByPLID(record.PLID);
    if (entry.PLID != record.PLID)
        return;
    change(entry);
    cFunction.PlaylistUpdate(entry);
}

void JingleSlots::ChangeSlider(int slot, const QString &sName, const QString &sEventName, int lNewPos)
{
    gxmplay::GXMPlay3 *p = player(slot);
    if (!p)
        return;
    const QString name = sName.toLower();
    // Any other event name, such as "ScrollTrack", updates the player and the record but never the
    // database.
    const bool released = sEventName == QLatin1String("Scroll");
    const CuePointPtr record = cSlotCues.FindObject(slotRecordName(slot));
    JinglePanelState &state = m_panels[size_t(slot)];
    if (name == QLatin1String("slider.balance")) {
        const qint32 balance = clampBalance(lNewPos);
        // No panelSlider signal is raised, because this position came from the panel's own slider.
        state.sliders[kBalanceSlider] = balance;
        if (released) {
            record->Balance = balance;
            writeBack(*record, [&](TvlPlaylistDetail &entry) {
                // The command text is parsed again from the fresh entry, so its other keys are
                // kept when the balance is added.
                CommandMap map = commandMap(entry.sCommand);
                cFunction.CommandMapAdd(map, QStringLiteral("balance"), QString::number(balance));
                entry.sCommand = cFunction.MapToCommand(map);
            });
        }
        applyBalance(slot, balance);
    } else if (name == QLatin1String("slider.volume")) {
        // For example, position 2500 gives volume 7500; SetValue then shows "75 %" and announces
        // it.
        const qint32 position = qBound(0, lNewPos, kMaxVolume);
        const qint32 volume = kMaxVolume - position;
        state.sliders[kVolumeSlider] = position;
        SetValue(slot, kValueText, percentText(volume));
        p->SetVolume(volume);
        record->Volume = volume;
        if (released)
            writeBack(*record, [&](TvlPlaylistDetail &entry) { entry.Volume = volume; });
    }
}

void JingleSlots::Click(int slot, const QString &sName)
{
    gxmplay::GXMPlay3 *p = player(slot);
    if (!p)
        return;
    const QString name = sName.toLower();
    if (name == QLatin1String("button.play")) {
        // The play button starts a slot only from PlayState 0, while the stop button stops it in
        // any state.
        if (p->PlayState() == 0)
            StartJingle(slot);
    } else if (name == QLatin1String("button.stop")) {
        p->Stop();
    }
}

void JingleSlots::CheckBoxChange(int slot, const QString &sName, bool)
{
    gxmplay::GXMPlay3 *p = player(slot);
    if (!p || sName.toLower() != QLatin1String("checkbox.play"))
        return;
    // The bStatus argument is ignored: the slot's own play state decides whether the play box
    // starts the jingle or pauses it.
    if (!m_panels[size_t(slot)].bKannPauseMachen) {
        StartJingle(slot);
    } else if (p->PlayState() != 0) {
        p->PauseResume(1);
    } else {
        p->Play();
        p->PauseResume(2);
    }
}

} // namespace tvl
