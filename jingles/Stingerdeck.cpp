/*
 * Connects the jingle slots to the mixer by messages. Form_Load reads the settings into
 * JingleSlots, publishes this object's message handle, aims at the mixer's handle, then builds the
 * slots and loads them. Incoming messages are passed on to JingleSlots. Each player status event
 * comes back tagged with its slot, sets the panel's play state and is sent on to the mixer. Timer1
 * checks every 5 s that the mixer is still there, and m_opensStarted pairs each start made by
 * loadSlot with the open report that follows it.
 */
#include "jingles/Stingerdeck.h"

#include "foundation/IsMsgWindow.h"
#include "foundation/ProgramContext.h"
#include "foundation/StepGuard.h"
#include "jingles/JingleValues.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/DBEngine.h"

namespace tvl {

namespace {
const QString kGlobal = QStringLiteral("Global");
const QString kMixerHandleKey = QStringLiteral("Jingle.Mixer.Handle");
} // namespace

Stingerdeck::Stingerdeck(ProgramContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_slots(context)
{
    Timer1.setInterval(5000);
    connect(&Timer1, &QTimer::timeout, this, &Stingerdeck::Timer1_Timer);
    connect(&m_message, &gxmessage::GXMessage::MessageReceived, this, &Stingerdeck::MessageReceived);
    // Reloading an entry or the list and showing the window again, right
    // after the same request, change nothing: such a repeat is done once.
    m_message.setMergeableMessages({MsgJingleReload, MsgPlaylistChanged, MsgJingleShow});
    // Every player event reaches StatusEvent tagged with its slot.
    connect(&m_slots, &JingleSlots::playerStatus, this, &Stingerdeck::StatusEvent);
}

Stingerdeck::~Stingerdeck() = default;

QString Stingerdeck::skinFilePath() const
{
    return m_context.skinFilePath();
}

void Stingerdeck::Form_Load()
{
    GlobalValues &settings = m_context.settings();
    m_slots.lJingleVolume =
        jingles::clampVolume(settings.GetKeyValueLong(kGlobal, QStringLiteral("Jingle.Volume"), 7500));
    bHandlePublished = settings.PublishMessageHandle(kGlobal, QStringLiteral("Jingle.Player.Handle"),
                                                     m_message.MessageHandle());
    // A mixer handle missing from the settings reads 0; Timer1 reads the key again on every tick
    // while the handle is no message window.
    lMixerHandle = settings.GetKeyValueLong(kGlobal, kMixerHandleKey, 0);
    m_message.SetTarget(lMixerHandle);
    m_slots.cFunction.DbName = settings.DbName;
    m_slots.sSoundCardName =
        settings.GetKeyValue(kGlobal, QStringLiteral("SCardNameJingle"), QStringLiteral("null"));
    m_slots.lBalanceDivisor =
        settings.GetKeyValueLong(kGlobal, QStringLiteral("Jingle.Balance.Korrektur"), 2);
    m_slots.lFadeInTime =
        qMax(0, settings.GetKeyValueLong(kGlobal, QStringLiteral("Jingle.FadeInTime"), 200));
    m_slots.lFadeOutTime =
        qMax(0, settings.GetKeyValueLong(kGlobal, QStringLiteral("Jingle.FadeOutTime"), 200));
    // The timer starts before the slots are built, since the mixer check does not use them.
    Timer1.start();
    // BuildPlayers must come first: LoadJingles stops at playerCount and would load nothing.
    m_slots.BuildPlayers();
    m_slots.LoadJingles();
}

void Stingerdeck::Timer1_Timer()
{
    // The key is read again only when the current handle is gone, so a new handle written to the
    // settings is picked up on the next tick.
    if (!IsMsgWindow(lMixerHandle)) {
        lMixerHandle = m_context.settings().GetKeyValueLong(kGlobal, kMixerHandleKey, 0);
        if (!IsMsgWindow(lMixerHandle)) {
            // Once the timer stops, nothing here starts it again.
            Timer1.stop();
            emit mixerGone();
            return;
        }
    }
    // The target is set on every tick, even when the handle did not change.
    m_message.SetTarget(lMixerHandle);
}

void Stingerdeck::MessageReceived(qint32 lMsg, qint32 lValue1, qint32 lValue2)
{
    // A failing step ends the handling of this message only.
    tryStep([&] {
        switch (lMsg) {
        case MsgJingleStart:
            m_slots.StartJingle(lValue2);
            break;
        case MsgJingleStopAll:
            m_slots.StopAllJingles();
            break;
        case MsgJingleReload:
            // The database cache is refreshed first, so the reload reads current entries.
            jet::Idle(jet::dbRefreshCache);
            // A positive lValue2 is the PLID for slot lValue1; 0 or less reloads the whole list.
            if (lValue2 > 0)
                loadSlot(lValue1, lValue2);
            else
                m_slots.LoadJingles();
            break;
        case MsgJingleTalkover:
            m_slots.SetTalkoverMode(lValue2);
            break;
        case MsgJingleShow:
            emit showRequested();
            break;
        case MsgJingleSetAction: {
            // A slot above the extra slot is taken as the extra slot: 40 with N = 5 gives 6. A
            // negative slot finds no player.
            const int slot = qMin(lValue1, m_slots.extraSlot());
            gxmplay::GXMPlay3 *player = m_slots.player(slot);
            // Before the slots exist (start-up) there is nothing to set.
            if (!player || m_slots.cSlotCues.AllObjects().size() <= slot)
                break;
            // Action 2, the loop action that JingleSlots also uses, turns looping on; any other
            // value turns it off.
            player->LoopMode(lValue2 == 2 ? 1 : 0);
            m_slots.cSlotCues.FindObject(JingleSlots::slotRecordName(slot))->Aktion = lValue2;
            break;
        }
        case MsgJingleStartEntry:
            m_slots.StartJingle(m_slots.extraSlot());
            loadSlot(m_slots.extraSlot(), lValue2);
            break;
        case MsgPlaylistChanged:
            jet::Idle(jet::dbRefreshCache);
            // Only a change to the jingle list itself reloads, and the reload waits while a list
            // slot plays.
            if (lValue2 == m_slots.lJinglePNID) {
                if (m_slots.AnySlotPlaying())
                    m_slots.reloadWhenQuiet();
                else
                    m_slots.LoadJingles();
            }
            break;
        default:
            break;
        }
    });
}

void Stingerdeck::loadSlot(int slot, qint32 plid)
{
    // The extra slot plays what it opens. Its player reports the open only
    // after the messages already waiting, and a stop-all among them must
    // find the slot playing, as it does when it comes later: so the slot
    // starts here, in the turn of the message that loaded it, and the
    // report that follows starts nothing.
    if (m_slots.LoadJingle(slot, plid) && slot == m_slots.extraSlot()) {
        // This count lets StatusEvent skip the open report that this start has already answered.
        ++m_opensStarted;
        m_slots.StartJingle(slot);
    }
}

void Stingerdeck::StatusEvent(int slot, int code, const QString &text, int value)
{
    switch (code) {
    case gxmplay::GXMPlay3::StatusStopped:
    case gxmplay::GXMPlay3::StatusEnded:
        // A stop or an end clears the play state and tells the mixer which slot stopped.
        m_slots.ChangePlayMode(slot, false);
        m_message.Send(MsgJingleStopped, 0, slot);
        break;
    case gxmplay::GXMPlay3::StatusStarted:
        m_slots.ChangePlayMode(slot, true);
        m_message.Send(MsgJingleStart, 0, slot);
        break;
    case gxmplay::GXMPlay3::StatusOpened:
        if (slot != m_slots.extraSlot())
            break;
        // Each open report consumes one pending count instead of starting the slot again; an open
        // with no count pending starts the extra slot.
        if (m_opensStarted > 0)
            --m_opensStarted;
        else
            m_slots.StartJingle(slot);
        break;
    case gxmplay::GXMPlay3::StatusDevice:
        // Only a device whose name matches exactly sets the index used by SelectDevice.
        if (text == m_slots.sSoundCardName)
            m_slots.iSoundCardIndex = qint16(value);
        break;
    case gxmplay::GXMPlay3::StatusStopRequest:
        if (gxmplay::GXMPlay3 *player = m_slots.player(slot))
            player->Stop();
        break;
    default:
        break;
    }
}

void Stingerdeck::InnerPlayer(int slot)
{
    // Repeated enters on the same slot emit nothing; slot 2 shows "(3) " followed by its
    // Interpret/Titel text.
    if (slot == m_lastShownSlot)
        return;
    m_lastShownSlot = slot;
    emit statusText(QStringLiteral("(") + QString::number(slot + 1) + QStringLiteral(") ") +
                    m_slots.panel(slot).PlayerInfo);
}

} // namespace tvl
