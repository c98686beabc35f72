/*
 * Holds the properties dialog's control state for one cue point. SetCuePointData loads the state,
 * the select and scroll methods change it, and ok writes it back into the same cue point. The type
 * list offers four fixed type numbers, with names from CuePointAll.
 */
#include "cueeditor/CuepointDialogModel.h"

#include "library/CuePointAll.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"

namespace tvl {

CuepointDialogModel::CuepointDialogModel()
{
    for (qint32 t : {1, 2, 5, 7})
        m_types.append({CuePointAll::GetTypeName(t), t});
}

int CuepointDialogModel::FindTypeIndex(qint32 type) const
{
    for (int i = 0; i < m_types.size(); ++i)
        if (m_types.at(i).second == type)
            return i;
    return -1;
}

void CuepointDialogModel::SetCuePointData(CuePoint &ccPoint)
{
    m_cue = &ccPoint;
    const int index = FindTypeIndex(ccPoint.CuePointTyp);
    if (index >= 0)
        selectType(index);
    txtName = ccPoint.Description;
    txtLoop = QString::number(ccPoint.Loops);
    // Out-of-range values leave the controls as they were. Loops 150 sets the text to "150" but
    // not the scroll position, and a KeyId of 9 leaves keyIndex unchanged.
    if (ccPoint.Loops >= 0 && ccPoint.Loops <= 100)
        loops = ccPoint.Loops;
    if (ccPoint.KeyId >= -1 && ccPoint.KeyId <= 5)
        keyIndex = ccPoint.KeyId;
}

void CuepointDialogModel::selectType(int index)
{
    if (index < 0 || index >= m_types.size())
        return;
    typeIndex = index;
    // stored is the cue point's saved key, not the selection. Jingle empties the key only when one
    // is stored; another type gives it back only while the empty key is selected.
    const qint32 stored = m_cue ? m_cue->KeyId : 0;
    const bool jingle = m_types.at(index).first == QLatin1String("Jingle");
    if (jingle && stored > 0)
        keyIndex = 0;
    else if (!jingle && stored > 0 && keyIndex == 0)
        keyIndex = stored;
}

void CuepointDialogModel::scrollLoops(int value)
{
    loops = value;
    txtLoop = QString::number(value);
}

void CuepointDialogModel::ok()
{
    if (!m_cue)
        return;
    // With no type selected the type stays as it was.
    if (typeIndex >= 0) {
        m_cue->CuePointTyp = m_types.at(typeIndex).second;
        m_cue->CuePointTypName = m_types.at(typeIndex).first;
    }
    m_cue->Description = txtName;
    try {
        m_cue->Loops = vbrt::CLng(vbrt::Val(txtLoop));
    } catch (const vbrt::Error &) {
        // a count beyond 32 bits keeps the stored one
    }
    // No key selected stores "no key".
    m_cue->KeyId = keyIndex > 0 ? keyIndex : 0;
    // Change is the flag that cellButtonClick checks before it refreshes the row.
    m_cue->Change = true;
}

} // namespace tvl
