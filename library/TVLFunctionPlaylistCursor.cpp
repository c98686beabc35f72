// The in-memory playlist and its cursor.
#include "library/TVLFunction.h"

#include "library/TVLFunctionSupport.h"

#include "foundation/Mod_API.h"
#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace tvl {

using namespace detail;

// Rebuilds the list from VPL_FILL in SID order, numbering TrackNo from 1; PlaylistCDFiles becomes
// 1 when any entry has DriveTyp 4. A Null FID or key throws, leaving the list partly filled and
// the cursor untouched.
void TVLFunction::PlayListFill()
{
    m_playlistItems.emplace();
    auto &items = *m_playlistItems;
    jet::Database db = openDatabase();
    jet::Recordset rs = db.OpenRecordset(
        QStringLiteral("select * from VPL_FILL where pnid = ? order by sid asc"), {PlaylistNameID});
    PlaylistCDFiles = 0;
    for (qint32 counter = 1; !rs.Eof(); ++counter) {
        auto item = std::make_shared<TvlPlaylistField>();
        const QVariant drive = column(rs, "DriveTyp");
        if (!drive.isNull() && longOf(drive) == 4)
            PlaylistCDFiles = 1;
        const QVariant fid = column(rs, "FID");
        if (fid.isNull())
            throw vbrt::Error::invalidUseOfNull();
        item->FID = fid.toString();
        item->PLID = longOf(column(rs, "PLID"));
        item->SID = longOf(column(rs, "SID"));
        item->TrackNo = counter;
        items.append(item);
        rs.MoveNext();
    }
    rs.Close();
    db.Close();
    // The cursor goes back to the start; on an empty list the current field keeps whatever it held
    // before.
    PlaylistAbsolutePosition = 1;
    PlaylistCount = qint32(items.size());
    if (!items.isEmpty())
        PlaylistCurrentField = items.first();
}

// Keeps the cursor on the same entry across the reload; if that PLID is gone, the cursor stays at
// position 1, where PlayListFill put it.
void TVLFunction::PlaylistRefresh()
{
    if (!PlaylistCurrentField)
        throw objectNotSet();
    const qint32 plid = PlaylistCurrentField->PLID;
    PlayListFill();
    const auto &items = *m_playlistItems;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->PLID == plid) {
            PlaylistCurrentField = items[i];
            PlaylistAbsolutePosition = qint32(i + 1);
            return;
        }
    }
}

// Gives the 1-based position of the entry, or 10000 when the PLID is not in the list.
qint32 TVLFunction::PlaylistFindTrackNO(qint32 lPlID) const
{
    if (!m_playlistItems)
        throw objectNotSet();
    const auto &items = *m_playlistItems;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->PLID == lPlID)
            return qint32(i + 1);
    return 10000;
}

// Steps forward and wraps: with 3 items, position 3 goes to 4 and then back to 1. Without a list,
// or with an empty one, it returns a blank field and also makes the current field a blank, which
// is a different object.
std::shared_ptr<TvlPlaylistField> TVLFunction::PlaylistGetNext()
{
    const qint32 count = m_playlistItems ? qint32(m_playlistItems->size()) : 0;
    ++PlaylistAbsolutePosition;
    if (m_playlistItems && PlaylistAbsolutePosition > count)
        PlaylistAbsolutePosition = 1;
    if (m_playlistItems && PlaylistAbsolutePosition >= 1 && PlaylistAbsolutePosition <= count) {
        PlaylistCurrentField = (*m_playlistItems)[PlaylistAbsolutePosition - 1];
        return PlaylistCurrentField;
    }
    PlaylistCurrentField = std::make_shared<TvlPlaylistField>();
    return std::make_shared<TvlPlaylistField>();
}

// A position past the end is ignored; with 5 items, 6 changes nothing, while 0 or less sets the
// position but keeps the current field. Without a list the current field comes back unchanged.
std::shared_ptr<TvlPlaylistField> TVLFunction::PlaylistSetPosition(qint32 lPos)
{
    if (!m_playlistItems)
        return PlaylistCurrentField;
    const qint32 count = qint32(m_playlistItems->size());
    if (count >= lPos) {
        PlaylistAbsolutePosition = lPos;
        if (lPos >= 1)
            PlaylistCurrentField = (*m_playlistItems)[lPos - 1];
    }
    return PlaylistCurrentField;
}

} // namespace tvl
