#pragma once
// The one class through which programs read and change the station
// database: tracks, playlist entries, playlists and groups, archive-tree
// flags, mix and EQ styles, play statistics. Every operation opens the
// database named by DbName, works and closes it again; no handle lives on
// between calls. Values always travel as bound parameters.
//
// Error styles, per operation (see each declaration):
//   caller       errors (tvl::jet::Error, tvl::vbrt::Error) reach the caller;
//   skip         a failing statement is skipped, nothing is reported;
//   open-caller  opening and the first statements report, the rest skips;
//   fallback     a fixed result on failure;
//   stop         the first failure ends the call quietly.
#include "library/TVLMixStyle.h"
#include "library/TvlAllData.h"
#include "library/TvlEQStyle.h"
#include "library/TvlHelper.h"
#include "library/TvlPlaylistDetail.h"
#include "library/TvlPlaylistField.h"
#include "platform/vbrt/Dictionary.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tvl {

namespace jet {
class Database;
class Recordset;
} // namespace jet

// Entry command text as a map: keys compared exactly, in insertion order.
using CommandMap = vbrt::Dictionary<QString>;

class TVLFunction {
public:
    // Milliseconds per audio frame.
    static constexpr double FrameDurationMs = 26.12245;

    qint32 PlaylistAbsolutePosition = 0;
    qint32 PlaylistNameID = 0;
    qint32 PlaylistCount = 0;
    std::shared_ptr<TvlPlaylistField> PlaylistCurrentField;
    QString DbName;
    QString PlaylistDefaultMixStyleIN = QStringLiteral("5000,2000,3000,0,10000");
    QString PlaylistDefaultMixStyleOUT = QStringLiteral("0,3000,2000,5000,10000");
    qint32 PlaylistDealultMixTime = 5000; // default mix time in milliseconds (the name is spelt so)
    QString PlaylistDefaultEQ = QStringLiteral("0,100,100,100,100");
    qint32 PlaylistCDFiles = 0; // 1 when the loaded playlist has an entry on a CD-ROM

    // --- track edits ---------------------------------------------------
    // caller: queues the trimmed FID in db_edit and rebuilds its phonetic rows.
    void SaveEditFID(const QString &FID);
    // open-caller: deletes and rewrites the index_phonetic_all rows of a track.
    void changeIndexByFid(const QString &FID);
    // skip: RowExpand of one TreeErweitertConfig row ("True", "False" or a number).
    void SetCollapsInfoState(const QString &SID, const QString &sState);
    // caller: stores a tempo text whose leading number is above 0 and queues
    // the track, both in one transaction (QueueTrackChange).
    void SaveBPM(const QString &FID, const QString &sBPM);
    // caller: cover name of a track and of the tracks sharing its default
    // cover; queues each of them in the same transaction.
    void SaveImage(const QString &FID, const QString &sImage);
    // caller: every track showing FID's default cover gets its own back and
    // is queued in the same transaction.
    void SaveImageUndoKlammern(const QString &FID);
    // caller: deletes a group that holds no playlist; true when deleted.
    bool KannGroupDel(const QString &GRID);
    // caller: artist and title from the record's file name.
    void SplitDateiname(TvlAllData &cTvlAllData, const QString &sSplit, bool bConvert);

    // --- style texts (no database) -------------------------------------------
    std::shared_ptr<TVLMixStyle> MixStyleSplit(const QVariant &vMix) const;
    std::shared_ptr<TVLMixStyle> MixStyleComputeTime(qint32 LMixTime,
                                                     const std::shared_ptr<TVLMixStyle> &cMixStyle) const;
    QString MixStyleToString(const std::shared_ptr<TVLMixStyle> &cMixStyle) const;
    std::shared_ptr<TvlEQStyle> EQStyleSplit(const QVariant &vEQ) const;
    QString EQStyleToString(const std::shared_ptr<TvlEQStyle> &cEQStyle) const;

    // --- loading -------------------------------------------------------------
    // skip-h: one library track; never fails, defaults when not found.
    TvlAllData GetAllDataByFid(const QString &sFID);
    // caller: folder and file name to a full path, through "ChangeDir.conf"
    // when the file is not where the library says. sPath becomes the mapped
    // folder on a mapped hit.
    QString ExistFile(QString &sPath, QString sDatei);

    // --- statistics and entry updates --------------------------------------
    // skip: counts a play of the entry's track and logs it in pl_stat.
    void PlaylistSaveStatistik(const TvlPlaylistDetail &cPlaylist);
    // skip
    void PlaylistSaveAktion(qint32 lPlID, qint32 lAktion, const QString &sCommand);
    // skip: writes the record's changed values back to its pl_all row.
    void PlaylistUpdate(TvlPlaylistDetail &cPlaylist);
    // skip: with bComputeAutoCue the entry's cue points become the track's,
    // and the track is queued in the same transaction.
    void PlaylistSaveStartStopDefault(const TvlPlaylistDetail &cPlaylist);
    // skip
    void PlaylistSaveMixIN(const TvlPlaylistDetail &cPlaylist);
    void PlaylistSaveEQ(const TvlPlaylistDetail &cPlaylist);
    void PlaylistSaveMixOUT(const TvlPlaylistDetail &cPlaylist);
    // caller: every entry of sPnid gets sPLID's MixOut and sNextPlid's MixIn.
    void PlaylistSetAllMixStyle(const QString &sPnid, const QString &sPLID, const QString &sNextPlid);
    // skip
    void PlaylistReset(qint32 lPNID);
    void PlaylistDeleteAllMixStyle(qint32 lPNID);

    // skip-h: one playlist entry with its track; never fails.
    TvlPlaylistDetail GetPlaylistDetailByPLID(qint32 lPlID);

    // --- entry command text (caller) ---------------------------------------
    CommandMap &CommandMapAdd(CommandMap &mDict, const QString &sKey, const QString &sItem) const;
    // A key that occurs twice raises the dictionary's duplicate-key error.
    CommandMap CommandToMap(const QString &sCmd) const;
    QString MapToCommand(const CommandMap &mDict) const;

    // skip-h: a library track as an entry of no playlist (PLID, PNID -1).
    TvlPlaylistDetail GetPlaylistDetailByFID(const QString &sFID);

    // --- in-memory playlist ----------------------------------------------------
    // caller: position of the entry, 10000 when absent.
    qint32 PlaylistFindTrackNO(qint32 lPlID) const;
    // caller: reloads and keeps the cursor on the same entry.
    void PlaylistRefresh();
    // caller: loads the playlist PlaylistNameID in SID order.
    void PlayListFill();
    // fallback: next entry, wrapping to the first; an empty item when none.
    std::shared_ptr<TvlPlaylistField> PlaylistGetNext();
    // fallback: moves to lPos when the list is that long.
    std::shared_ptr<TvlPlaylistField> PlaylistSetPosition(qint32 lPos);

    // --- archive-tree flags (skip after the key is taken) -----------------------
    // RowDataText is prefix "??" key ["??" ...]; without "??" an index error.
    void UpdateTreeDirFavorit(const QString &CellText, const QString &RowDataText, const QString &sqlAction);
    void UpdateTreeAlbum(const QString &CellText, const QString &RowDataText, const QString &sqlAction);
    void UpdateTreeInterpret(const QString &CellText, const QString &RowDataText, const QString &sqlAction);
    void UpdateTreePlaylist(const QString &CellText, const QString &RowDataText, const QString &sqlAction);
    void UpdateTreePlaylistGroup(const QString &CellText, const QString &RowDataText,
                                 const QString &sqlAction);
    void UpdateTreeGenreFavorit(const QString &CellText, const QString &RowDataText,
                                const QString &sqlAction);

    // --- playlists and groups ----------------------------------------------------
    // caller
    void UpdateGroupName(const QString &Name, qint32 GRID);
    void UpdatePlaylistName(const QString &Name, qint32 NID);
    qint32 CreateNewGroup(const QString &GroupName);
    QString CreateNewPlaylist(const QString &PlaylistName, const QString &groupID);
    // skip: the playlist and its entries go together or not at all.
    void DeletePlaylist(qint32 PNID);
    // skip
    void DeletePlaylistItem(qint32 PLID);
    // caller
    void updatePlaylistAnzahl(const QString &PNID);
    // stop: sType is an ORDER BY list of pl_name columns.
    void SortPlaylistTree(qint32 lPLNID, const QString &sType);

    // skip: queues a tree for rebuild, once per instance and name.
    void ChangeTree(const QString &sTreeName);
    // skip: the genre's number, -1 when unknown.
    qint32 GetGenreID(const QString &sGenreName);

private:
    static QString EscapeQuote(const QString &text);
    qint32 DefaultMixTime(qint32 mixTime) const;
    std::shared_ptr<TVLMixStyle> MixStyleOrDefault(const std::shared_ptr<TVLMixStyle> &style,
                                                   bool mixIn) const;
    std::shared_ptr<TvlEQStyle> EQStyleOrDefault(const std::shared_ptr<TvlEQStyle> &style) const;
    bool LoadDirMappings();
    static qint32 GroupOfPlaylist(jet::Database &db, qint32 nid);

    jet::Database openDatabase() const;
    void applyStyles(const QString &mixIn, const QString &mixOut, const QString &eq, qint32 mixTime,
                     std::shared_ptr<TVLMixStyle> &styleIn, std::shared_ptr<TVLMixStyle> &styleOut,
                     std::shared_ptr<TvlEQStyle> &eqStyle) const;
    QString resolveFile(const QString &path, const QString &name);
    void editEntryRow(qint32 plid, const std::function<void(jet::Recordset &)> &changes);
    void loadDetail(TvlPlaylistDetail &d, const QString &sql, const QVariant &key, bool entry);
    void saveEntryColumn(const TvlPlaylistDetail &cPlaylist, const char *column, const QString &text);
    void updateTreeFlag(const QString &RowDataText, const QString &sqlAction, bool dropLastChar,
                        const QList<std::pair<QString, QStringList>> &statements);

    std::optional<QList<TvlHelper>> m_dirMappings;
    std::optional<QList<std::shared_ptr<TvlPlaylistField>>> m_playlistItems;
    QStringList m_queuedTreeNames;
};

} // namespace tvl
