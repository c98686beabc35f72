#pragma once
// The web server's reads and writes of the station database: the query
// results the JSON commands show, the playing playlist's change number, wish
// lists and the player's todo rows. Each call opens the database the
// program's settings name (DbName), works and closes it. Every value is a bound
// parameter.
#include "foundation/ProgramContext.h"
#include "platform/fileid/FileId.h"
#include "webserver/JSON.h"
#include "webserver/RemoteUser.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <future>
#include <string>
#include <utility>
#include <vector>

namespace tvl {

// Milliseconds per frame, the fixed time unit of positions.
inline constexpr double kMillisecondsPerFrame = 26.12245;

// Runs the query and adds "cols" (the column names) and "table" (one map per
// row: "rowid", then each column under its lower-case name; "dtimemsec"
// also as the time text "time" before it, "framestart" / "framestop" as
// time texts) to dict, after the keys it holds. Returns dict.
std::shared_ptr<JsonMap> QueryToDictionary(ProgramContext &context, const QString &sql,
                                           const QVariantList &params, std::shared_ptr<JsonMap> dict);

// "suche": tracks whose artist or title contains the text (case and umlauts
// ignored, the text's own pattern characters taken literally), at most
// "server.max.rows" rows (30 when that is not a positive number).
// indexWalkBudgetMs: how long the search may walk the artist index before
// it scans the table instead (0 takes the scan at once).
inline constexpr qint64 kSearchIndexWalkBudgetMs = 5;
std::shared_ptr<JsonMap> SearchTracks(ProgramContext &context, const QString &searchText,
                                      std::shared_ptr<JsonMap> dict,
                                      qint64 indexWalkBudgetMs = kSearchIndexWalkBudgetMs);
// "currentplaylist": entries of the playing playlists whose track is not deleted.
std::shared_ptr<JsonMap> GetCurrentPlaylist(ProgramContext &context, std::shared_ptr<JsonMap> dict);
// "currentplayer": the current and the next track from the player's entry ids
// ("-1": not from a playlist) and FIDs.
std::shared_ptr<JsonMap> GetNowPlaying(ProgramContext &context, std::shared_ptr<JsonMap> dict,
                                       const QString &plid, const QString &plidNext, const QString &fid,
                                       const QString &fidNext);
// "wishlist": entries of the newest wish list whose track is not deleted.
std::shared_ptr<JsonMap> GetWishList(ProgramContext &context, std::shared_ptr<JsonMap> dict);
// Sum of PLID x SID over the playing playlists, as text; "" when there is
// none or it cannot be read. Never fails.
QString GetPlaylistChecksum(ProgramContext &context);
// NID of the playing playlist (the highest when several play), "0" for none.
QString GetActivePlaylistNid(ProgramContext &context);

// "suche" as SearchTracks answers it, on a folded copy of every track's
// artist and title kept in memory in the order of the reply, so a search
// costs one pass over that copy and one read of the rows shown, whatever the
// text. The copy is made on a thread of its own, first when it is needed and
// again once the station database changed; until it is ready, and while the
// database is being written (changed within the last second), SearchTracks
// answers.
// What identifies one version of a file: the suite's one version of a file.
using FileStamp = fileid::FileVersion;

class TrackSearch {
public:
    explicit TrackSearch(ProgramContext &context) : m_context(context) {}
    ~TrackSearch();
    std::shared_ptr<JsonMap> search(const QString &searchText, std::shared_ptr<JsonMap> dict);
    // True when the last search was answered from the copy.
    bool lastFromCopy() const { return m_lastFromCopy; }

    // Each row's folded artist and title as UTF-8, "artist\0title\0", one
    // after the other in the reply's order; starts[i] is where row i begins,
    // rowids[i] its rowid. stamp and dbName tell which database it shows.
    struct Copy {
        std::string text;
        std::vector<qsizetype> starts;
        std::vector<qint64> rowids;
        std::pair<FileStamp, FileStamp> stamp;
        QString dbName;
    };

private:
    // The database file and its write-ahead log as they are now; false when
    // either changed within the last second.
    bool stampNow(std::pair<FileStamp, FileStamp> &now) const;
    // The copy for that database and stamp when it is ready; starts making
    // it otherwise.
    std::shared_ptr<const Copy> copyFor(const std::pair<FileStamp, FileStamp> &stamp);

    ProgramContext &m_context;
    std::shared_ptr<const Copy> m_copy;
    std::future<std::shared_ptr<const Copy>> m_making;
    bool m_lastFromCopy = false;
};

// A wish list's name from a template "prefix #date pattern#" (see the
// settings' "WishListFromat"); the pattern uses DD, MM, YY, YYYY, hh, nn, ss.
QString FormatWishListName(const QString &templ, const QDateTime &now = QDateTime::currentDateTime());
// Adds a new wish list (pl_name row with GRID -2) and returns its name.
QString CreateWishList(ProgramContext &context);
// The operator's message for a new wish list (catalogue text
// "server.wish.create.message" with the name).
QString WishListCreatedMessage(ProgramContext &context, const QString &name);

// Places a wish of the user: a user with "all" into the playing playlist,
// one with "login" into the newest wish list. The result is the playlist
// the track went to (> 0), -1 when it stands in the wish list already, 0
// when nothing was added (no such list, no such track, no right). Only a
// result > 0 is worth a CmdTrackAdded.
int AddWish(ProgramContext &context, const RemoteUser &user, const QString &fid);
// NID of the newest wish list, 0 when there is none, -1 when the track is in it.
qint64 GetWishListNid(ProgramContext &context, const QString &fid);
// Appends the track to the playlist (SID: largest + 2) when it exists and has
// a length, then refreshes the playlist's count. Never fails; true when a
// row was added.
bool AddToPlaylist(ProgramContext &context, const QString &fid, qint64 pnid);
qint64 NextSid(ProgramContext &context, qint64 pnid);
// Sets anzahl, UpdateTime and the backup flag sicherung of the playlist.
void UpdatePlaylistCount(ProgramContext &context, qint64 nid);
// Writes the player's todo row of the id (1046 play next, 1047 play now).
void SetTodo(ProgramContext &context, int id, const QString &fid);

} // namespace tvl
