/*
 * Keeps the list rows for the cue points in cCuePoinsAll and answers the list widget's actions.
 * Each row holds its cue point's Name as rowData, and FindRowByData maps a name back to a row.
 * Each change ends in rowsChanged. Toolbar clicks and double clicks become CuePointMessage
 * requests for the current row's cue point. The dialog path refreshes a row, frees its hot key
 * elsewhere and announces the change on the bus. The bus is connected directly, so
 * "create.toolbar" is handled inside the sender's call.
 */
#include "cueeditor/CuePointsModel.h"

#include "cueeditor/SamplePanelModel.h"
#include "foundation/TVLMessageBus.h"

namespace tvl {

namespace {
// kEditable colours the rows of cue points that may be edited, and kFixed colours the others. Rows
// added by AddCuepoint carry no colour and use the grid's own.
const QColor kEditable(255, 255, 255);
const QColor kFixed(172, 172, 172);
} // namespace

CuePointsModel::CuePointsModel(TVLMessageBus &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    connect(&m_bus, &TVLMessageBus::Message, this, &CuePointsModel::onBus, Qt::DirectConnection);
}

// Example: a PlayFrom cue point with startOnlyForPlayFrom true gives only the start text. Any
// other type, or false, gives "start-stop".
QString CuePointsModel::timeText(const CuePoint &cue, bool startOnlyForPlayFrom)
{
    const QString start = SamplePanelModel::frameTime(cue.FrameStart);
    if (startOnlyForPlayFrom && cue.CuePointTyp == CuePointAll::TypPlayFrom)
        return start;
    return start + u'-' + SamplePanelModel::frameTime(cue.FrameStop);
}

int CuePointsModel::FindRowByData(const QString &name) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).rowData == name)
            return i;
    return -1;
}

CuePointPtr CuePointsModel::currentCue() const
{
    // With no valid current row, a new default CuePoint is returned instead of a row's cue point.
    if (m_currentRow < 0 || m_currentRow >= m_rows.size())
        return std::make_shared<CuePoint>();
    return cCuePoinsAll.FindObject(m_rows.at(m_currentRow).rowData);
}

void CuePointsModel::AddCuepoint(const CuePointPtr &cue)
{
    // Unlike CuePointsView and UpdataCuepointTime, a new row always shows start and stop, even for
    // PlayFrom, and has no colour.
    m_rows.append({cue->KeyId > 0 ? QString::number(cue->KeyId) : QString(), timeText(*cue, false),
                   cue->CuePointTypName, QColor(), cue->Name});
    emit rowsChanged();
}

void CuePointsModel::UpdataCuepointTime(const CuePointPtr &cue)
{
    const int row = FindRowByData(cue->Name);
    if (row < 0)
        return;
    m_rows[row].time = timeText(*cue, true);
    emit rowsChanged();
}

void CuePointsModel::DeletCuepoint(const CuePointPtr &cue)
{
    const int row = FindRowByData(cue->Name);
    // The key is cleared on the cue point even when it has no row.
    cue->KeyId = 0;
    if (row >= 0) {
        m_rows.removeAt(row);
        // Keeps the current row in range. Example: deleting from 3 rows with current row 2 moves
        // it to 1; emptying the list gives -1.
        if (m_currentRow >= m_rows.size())
            m_currentRow = int(m_rows.size()) - 1;
    }
    emit rowsChanged();
}

void CuePointsModel::ClearCueponts()
{
    m_rows.clear();
    m_currentRow = -1;
    emit rowsChanged();
}

void CuePointsModel::CuePointsView()
{
    // Rows are appended to those already there. Cue points marked Delete are left out.
    for (const CuePointPtr &cue : cCuePoinsAll.AllObjects()) {
        if (cue->Delete)
            continue;
        m_rows.append({cue->KeyId > 0 ? QString::number(cue->KeyId) : QString(), timeText(*cue, true),
                       cue->CuePointTypName, cue->KanEdit ? kEditable : kFixed, cue->Name});
    }
    emit rowsChanged();
}

void CuePointsModel::toolbarClick(const QString &key)
{
    const QString k = key.toLower();
    QString message;
    // An unknown key leaves message empty. The request is still emitted with that empty message,
    // and the collection is still saved.
    if (k == QLatin1String("all.newdoc"))
        message = QStringLiteral("cuepoint_new");
    else if (k == QLatin1String("all.delete"))
        message = QStringLiteral("cuepoint_delete");
    else if (k == QLatin1String("all.activate"))
        message = QStringLiteral("cuepoint_aktivate");
    // cue is a named local because the signal takes it by non-const reference, so a receiver may
    // replace it.
    CuePointPtr cue = currentCue();
    emit CuePointMessage(message, cue);
    cCuePoinsAll.CuePointsSave();
}

void CuePointsModel::doubleClick()
{
    CuePointPtr cue = currentCue();
    emit CuePointMessage(QStringLiteral("cuepoint_setnewposition"), cue);
}

bool CuePointsModel::editRequest(int row)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    // The row's cue point is looked up by name. True means its type may not be changed, and the
    // caller cancels the edit.
    return !cCuePoinsAll.FindObject(m_rows.at(row).rowData)->KanChangeTyp;
}

void CuePointsModel::cellButtonClick(int row, CuePointDialog &dialog)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const QString name = m_rows.at(row).rowData;
    CuePointPtr cue = cCuePoinsAll.FindObject(name);
    dialog.editCuePoint(*cue);
    if (!cue->Change)
        return;
    // The rows are looked up again: the dialog let the event loop run. A
    // cue point no longer in the list (another track came) shows nowhere.
    if (cCuePoinsAll.FindObject(name) != cue)
        return;
    row = FindRowByData(name);
    if (row >= 0) {
        m_rows[row].type = cue->CuePointTypName;
        m_rows[row].time = timeText(*cue, true);
        m_rows[row].key = cue->KeyId > 0 ? QString::number(cue->KeyId) : QString();
    }
    // The edited cue point keeps its key; any other cue point with the same key loses it.
    ClearDuplicateKey(*cue);
    emit rowsChanged();
    // The bus message tells other listeners that the cue points changed.
    TVLMessage change;
    change.MessageName = QStringLiteral("change");
    change.MessageValue = vbrt::Variant(QStringLiteral("#cuepoints#"));
    m_bus.SendBusMessage(change);
}

void CuePointsModel::ClearDuplicateKey(const CuePoint &cue)
{
    if (cue.KeyId <= 0)
        return; // "no key" is no key to take from others
    for (const CuePointPtr &p : cCuePoinsAll.AllObjects()) {
        // The cue point itself is skipped by Name. Example: giving B key 3 clears key 3 from A,
        // marks A changed and empties A's key cell.
        if (p->Name == cue.Name || p->KeyId != cue.KeyId)
            continue;
        p->KeyId = 0;
        // The cleared key must be stored too.
        p->Change = true;
        const int row = FindRowByData(p->Name);
        if (row >= 0)
            m_rows[row].key.clear();
    }
}

void CuePointsModel::onBus(TVLMessage &message)
{
    // The message name is matched in any case.
    if (message.MessageName.toLower() == QLatin1String("create.toolbar"))
        emit createToolbar();
}

} // namespace tvl
