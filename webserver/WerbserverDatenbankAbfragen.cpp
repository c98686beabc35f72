/*
 * Answers the server's library queries and playlist writes on the station database and shapes each
 * result into a reply map of "cols" and "table". Every query runs on a connection kept per thread,
 * which also carries a custom match function and a time check for track searches. A track search
 * first tries a folded in-memory copy of artist and title built on a background thread; while that
 * copy is missing or the files are still changing, it uses SQL instead, first walking the artist
 * index within a time budget and then scanning the whole table. Wish lists are playlist rows with
 * GRID -2, and a wish goes either to the playing playlist or to the newest wish list, depending on
 * the user's permission.
 */
#include "webserver/WerbserverDatenbankAbfragen.h"

#include "foundation/Mod_MilliSecToMin.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Jet.h"
#include "platform/jet/JetText.h"
#include "platform/vbrt/Conversion.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <time.h>

namespace tvl {

using namespace jet;

namespace {

// Declared ahead because the SQL helpers above its definition need the per-thread connection.
Database openStationDb(ProgramContext &context);

// Rounds half to even, then limits the result to the qint32 range, so 3e9 gives the maximum and
// -3e9 the minimum.
qint32 clampToLong(double value)
{
    const double r = vbrt::roundHalfEven(value);
    // Written as a negation so that NaN also fails the test and gives the minimum.
    if (!(r > std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    if (r > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    return qint32(r);
}

// Time text of a column value; a Null (or a value that is no number) gives
// the empty text rather than breaking the reply.
JsonValue timeText(const QVariant &value, double factor)
{
    bool ok = false;
    // ok stays false for a Null, so a Null also gives the empty text and never a time of zero.
    const double number = value.isNull() ? 0 : value.toDouble(&ok);
    if (!ok)
        return QString();
    // The factor turns the stored unit into milliseconds: 1 for dtimemsec, the milliseconds per
    // frame for frame columns.
    return FormatMilliseconds(clampToLong(number * factor), 2);
}

// An entry id of the player's status as a bound value: the number it reads
// as; anything else matches no entry.
QVariant entryId(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are allowed, so " 12 " binds 12; a Null bound into "in ( ? , ? )" can
    // never be equal to an entry.
    const qint64 id = text.trimmed().toLongLong(&ok);
    return ok ? QVariant(id) : QVariant();
}

// Joins each playlist name to its entries and their tracks; kPlayingWhere narrows this to the
// playing list with GRID above 0 and leaves out deleted tracks.
const QString kPlayingEntries = QStringLiteral("FROM PL_NAME INNER JOIN (DB_ALL INNER JOIN PL_ALL ON "
                                               "DB_ALL.FID = PL_ALL.FID) ON PL_NAME.NID = PL_ALL.PNID ");
const QString kPlayingWhere =
    QStringLiteral("Where (((PL_NAME.IsPlay) = True) And ((DB_ALL.DEL) = False) And ((PL_NAME.GRID) > 0)) ");

// The caller gives the SID as a literal, so a single track joined in by union sorts before or
// after the playlist entries under "order by sid".
QString nowPlayingTrackColumns(const QString &sid)
{
    return QStringLiteral("SELECT db_all.framestart as FrameStart,db_all.framestop as FrameStop, DB_ALL.FID, "
                          "DB_ALL.Titel, DB_ALL.Interpret, "
                          "DB_ALL.Album, DB_ALL.Jahr, DB_ALL.Genre, %1 as SID, db_all.image, db_all.dtime , "
                          "db_all.dtimemsec ")
        .arg(sid);
}

const QString kNowPlayingEntryColumns =
    QStringLiteral("SELECT pl_all.framestart as FrameStart,pl_all.framestop as FrameStop, DB_ALL.FID, "
                   "DB_ALL.Titel, DB_ALL.Interpret, "
                   "DB_ALL.Album, DB_ALL.Jahr, DB_ALL.Genre, PL_ALL.SID, db_all.image, db_all.dtime , "
                   "db_all.dtimemsec ");
const QString kTrackByFid = QStringLiteral("FROM db_all Where db_all.fid = ? ");
const QString kEntriesByPlid = QStringLiteral("Where pl_all.plid in ( ? , ? ) ");

// Returns one above the highest SID of the playlist pnid.
qint64 nextSid(Database &db, qint64 pnid)
{
    Recordset rs =
        db.OpenRecordset(QStringLiteral("select max(sid) as msid from pl_all where pnid = ?"), {pnid});
    return rs.Fields(QStringLiteral("msid")).AsLong() + 1;
}

} // namespace

namespace {

// Case- and umlaut-blind "contains" over artist and title in one pass, as the
// database's LIKE compares: one call per row instead of two keeps a search of
// a large library that finds little within a few milliseconds.
class TrackMatcher {
public:
    // The needle is kept in folded form; when it is all ASCII, a byte copy lets ASCII rows skip
    // folding.
    explicit TrackMatcher(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        foldText(utf8.constData(), int(utf8.size()), m_needle);
        m_asciiNeedle = std::all_of(m_needle.begin(), m_needle.end(), [](char32_t c) { return c < 0x80; });
        if (m_asciiNeedle)
            for (char32_t c : m_needle)
                m_ascii.push_back(char(c));
    }

    bool matches(const unsigned char *s, int len) const
    {
        // A Null column never matches, not even an empty needle.
        if (!s)
            return false;
        if (m_needle.empty())
            return true;
        // Fast path, used only when both the needle and the row's bytes are ASCII: only the row is
        // lowercased here (A to Z only), because the needle is already folded.
        if (m_asciiNeedle && std::all_of(s, s + len, [](unsigned char c) { return c < 0x80; })) {
            const size_t n = m_ascii.size();
            // Plain search at every start offset; a row shorter than the needle leaves the loop at
            // once and fails.
            for (size_t i = 0; i + n <= size_t(len); ++i) {
                size_t k = 0;
                while (k < n && lower(s[i + k]) == m_ascii[k])
                    ++k;
                if (k == n)
                    return true;
            }
            return false;
        }
        // Reused for each row of the thread so that folding allocates no new buffer per row.
        thread_local std::u32string folded;
        foldText(reinterpret_cast<const char *>(s), len, folded);
        return folded.find(m_needle) != std::u32string::npos;
    }

private:
    static char lower(unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); }
    std::u32string m_needle;
    std::string m_ascii;
    bool m_asciiNeedle = false;
};

// How long a search may walk the artist index before it scans the table.
struct SearchBudget {
    QElapsedTimer clock;
    // Milliseconds allowed since clock started; exceeded tells a timeout apart from any other
    // query failure.
    qint64 limitMs = 0;
    bool exceeded = false;
};

// The queries answer web requests, one after another on the thread that
// serves them: each thread keeps its connection to the station database
// open rather than opening the file for every request. The search's
// function and its time check are settings of that connection; between
// searches they find nothing to look for and match no row.
struct KeptConnection {
    QString path;
    std::unique_ptr<Database> db;
    // Both pointers are set only while SearchTracks runs and are reset by its scope guard; between
    // searches, matchTracks sees no matcher and searchTimeUp sees no budget.
    const TrackMatcher *matcher = nullptr;
    SearchBudget *budget = nullptr;
};

KeptConnection &keptConnection()
{
    // One per thread, living as long as the thread, so the pointer given to SQLite as user data
    // stays valid for the whole life of the connection.
    thread_local KeptConnection kept;
    return kept;
}

void matchTracks(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // The user data is the thread's KeptConnection, so the matcher is read at call time and not
    // fixed at registration.
    const TrackMatcher *matcher = static_cast<const KeptConnection *>(sqlite3_user_data(ctx))->matcher;
    bool hit = false;
    // Takes any number of columns and is true once any of them contains the needle; with no
    // matcher the result is 0 for every row.
    for (int i = 0; i < argc && matcher && !hit; ++i)
        hit = matcher->matches(sqlite3_value_text(argv[i]), sqlite3_value_bytes(argv[i]));
    sqlite3_result_int(ctx, hit ? 1 : 0);
}

int searchTimeUp(void *keptConnection)
{
    SearchBudget *b = static_cast<KeptConnection *>(keptConnection)->budget;
    if (!b)
        return 0;
    // SQLite calls this every 200 virtual machine steps; a non-zero return stops the statement,
    // and SearchTracks takes the error that follows as a timeout only when exceeded is set.
    b->exceeded = b->clock.elapsed() >= b->limitMs;
    return b->exceeded ? 1 : 0;
}

Database openStationDb(ProgramContext &context)
{
    KeptConnection &kept = keptConnection();
    const QString &path = context.settings().DbName;
    // A new connection is opened only on the thread's first query or when the settings name
    // another file; the old one is released first.
    if (!kept.db || kept.path != path) {
        kept.db.reset();
        kept.db = std::make_unique<Database>(path);
        kept.path = path;
        KeptConnection *hooks = &kept;
        // The setup runs for each handle the connection opens, so the match function and the time
        // check are present on every handle, not only the first.
        kept.db->connection()->addSetup([hooks](sqlite3 *handle) {
            sqlite3_create_function_v2(handle, "tvl_track_matches", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       hooks, &matchTracks, nullptr, nullptr, nullptr);
            sqlite3_progress_handler(handle, 200, &searchTimeUp, hooks);
        });
    }
    return *kept.db;
}

std::shared_ptr<JsonMap> fillFromQuery(Database &db, const QString &sql, const QVariantList &params,
                                       std::shared_ptr<JsonMap> dict);

} // namespace

std::shared_ptr<JsonMap> QueryToDictionary(ProgramContext &context, const QString &sql,
                                           const QVariantList &params, std::shared_ptr<JsonMap> dict)
{
    Database db = openStationDb(context);
    return fillFromQuery(db, sql, params, std::move(dict));
}

namespace {

// Column names go to "cols" as the query spells them; row keys are the lowercase names.
std::shared_ptr<JsonMap> fillFromQuery(Database &db, const QString &sql, const QVariantList &params,
                                       std::shared_ptr<JsonMap> dict)
{
    Recordset rs = db.OpenRecordset(sql, params);
    const QStringList names = rs.FieldNames();
    QStringList keys;
    auto cols = newJsonList();
    for (const QString &name : names) {
        cols->append(name);
        keys << name.toLower();
    }
    dict->Add(QStringLiteral("cols"), cols);

    auto table = newJsonList();
    qint64 rowid = 0;
    for (; !rs.Eof(); rs.MoveNext()) {
        auto row = newJsonMap();
        // Rows are numbered from "1" as text; because the key is added first, a column that is
        // itself named rowid is then skipped by the Exists check.
        row->Add(QStringLiteral("rowid"), QString::number(++rowid));
        for (int i = 0; i < keys.size(); ++i) {
            const QString &key = keys[i];
            const QVariant value = rs.Fields(i).Value();
            const JsonValue plain =
                value.isNull() ? JsonValue::null() : JsonValue(vbrt::Variant::fromQVariant(value));
            // dtimemsec gives two keys: "time" as formatted text and the raw number under its own
            // name.
            if (key == QLatin1String("dtimemsec")) {
                row->Add(QStringLiteral("time"), timeText(value, 1.0));
                row->Add(key, plain);
            } else if (key == QLatin1String("framestart") || key == QLatin1String("framestop")) {
                row->Add(key, timeText(value, kMillisecondsPerFrame));
            } else if (!row->Exists(key)) {
                row->Add(key, plain);
            }
        }
        table->append(row);
    }
    rs.Close();
    dict->Add(QStringLiteral("table"), table);
    return dict;
}

} // namespace

std::shared_ptr<JsonMap> SearchTracks(ProgramContext &context, const QString &searchText,
                                      std::shared_ptr<JsonMap> dict, qint64 indexWalkBudgetMs)
{
    const QString setting =
        ConfigObject::valueText(context.catalogue().FindObject(QStringLiteral("server.max.rows"))->vValue);
    const double wanted = vbrt::Val(setting);
    // The row limit comes from server.max.rows: "25" gives 25 and "2.5" gives 2, while "0", a
    // value that is no number, or a value of 1e9 or more gives 30.
    const qint32 limit = wanted >= 0.5 && wanted < 1e9 ? clampToLong(wanted) : 30;
    // The same rows as "interpret like '*text*' or titel like '*text*'",
    // with the text taken literally (no pattern characters).
    const TrackMatcher matcher(searchText);
    Database db = openStationDb(context);
    // %1 is filled in now and %2 for each pass: empty for the walk that uses the index, "+" for
    // the scan.
    const QString sql =
        QStringLiteral("select top %1 fid,interpret,titel,album,dtime, dtimemsec ,jahr,genre,image "
                       "from db_all where tvl_track_matches(interpret, titel) "
                       "order by %2interpret,album,titel ")
            .arg(limit);

    // Walking the artist index stops as soon as the rows are found, which is
    // quick for a text that many tracks hold, but costs a row lookup per
    // track when few do. So it gets a short time; past that, the whole table
    // is scanned once and the few matches sorted ("+" keeps the index out).
    SearchBudget budget;
    budget.limitMs = indexWalkBudgetMs;
    budget.clock.start();
    KeptConnection &kept = keptConnection();
    kept.matcher = &matcher;
    kept.budget = &budget;
    // Resets the hooks on every way out, including a rethrow, so a later query on this thread
    // cannot match against or time out on this search's objects.
    const auto done = qScopeGuard([&kept] {
        kept.matcher = nullptr;
        kept.budget = nullptr;
    });
    try {
        // The walk fills a fresh map and only a finished walk is copied into dict, so a walk that
        // runs out of time leaves nothing behind for the scan to collide with.
        auto walked = fillFromQuery(db, sql.arg(QString()), {}, newJsonMap());
        for (const QString &key : {QStringLiteral("cols"), QStringLiteral("table")})
            dict->Add(key, (*walked)[key]);
        return dict;
    } catch (const Error &) {
        // Any error other than a timeout is passed on to the caller.
        if (!budget.exceeded)
            throw;
    }
    // The scan runs without a time limit; the matcher stays set for it.
    kept.budget = nullptr;
    return fillFromQuery(db, sql.arg(QStringLiteral("+")), {}, std::move(dict));
}

namespace {

// Folds to UTF-8 through a buffer reused per thread, in the same folded form as the copy's text,
// so a byte search matches as the matcher does.
std::string foldedUtf8(const char *s, int len)
{
    thread_local std::u32string folded;
    foldText(s, len, folded);
    return QString::fromUcs4(folded.data(), qsizetype(folded.size())).toStdString();
}

qint64 timeStamp(const timespec &t)
{
    // Nanoseconds since the epoch, which is the unit of the FileStamp times.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

bool TrackSearch::stampNow(std::pair<FileStamp, FileStamp> &now) const
{
    // A file that cannot be looked at leaves its stamp as the zero value set just below.
    const auto look = [](const QString &path, FileStamp &out) {
        if (const std::optional<FileStamp> version = fileid::versionAt(QFile::encodeName(path)))
            out = *version;
    };
    now = {};
    look(m_context.settings().DbName, now.first);
    look(m_context.settings().DbName + QStringLiteral("-wal"), now.second);
    // The log's change time moves whenever a connection opens it (SQLite
    // running as root gives it the database's owner again), also for one
    // that only reads, such as the copy's own: writes show in its size and
    // modification time.
    now.second.changedNs = 0;
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const qint64 newest =
        std::max({now.first.modifiedNs, now.first.changedNs, now.second.modifiedNs, now.second.changedNs});
    // File times move in coarse steps: a change within the last second could
    // be followed by another one that leaves them as they are.
    return now.first.known() && timeStamp(clock) - newest > 1000000000;
}

namespace {

// Reads every track's artist and title in the reply's order, by the
// database's own collation. Runs on a thread of its own, on a connection of
// its own; a failure leaves no copy.
std::shared_ptr<const TrackSearch::Copy> makeCopy(const QString &dbName,
                                                  const std::pair<FileStamp, FileStamp> &stamp)
{
    // The copy is laid out in rows: starts[i] is the offset of row i's artist, rowids[i] is its
    // rowid, and text holds the folded artist and title, each ended by a NUL.
    try {
        auto copy = std::make_shared<TrackSearch::Copy>();
        copy->stamp = stamp;
        copy->dbName = dbName;
        Database db(dbName);
        sqlite3 *handle = db.connection()->db;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle,
                               "select rowid, interpret, titel from db_all order by interpret, album, titel",
                               -1, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            copy->starts.push_back(qsizetype(copy->text.size()));
            copy->rowids.push_back(sqlite3_column_int64(statement, 0));
            for (int column : {1, 2}) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                // A Null artist or title adds only its NUL, so the row still has two fields and
                // its start offsets stay in line.
                if (text)
                    copy->text += foldedUtf8(text, sqlite3_column_bytes(statement, column));
                copy->text += '\0';
            }
        }
        sqlite3_finalize(statement);
        // A step error halfway through gives no copy rather than a partial one.
        return step == SQLITE_DONE ? copy : nullptr;
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace

TrackSearch::~TrackSearch()
{
    // Waits for a copy still being made before the members are destroyed.
    if (m_making.valid())
        m_making.wait();
}

std::shared_ptr<const TrackSearch::Copy> TrackSearch::copyFor(const std::pair<FileStamp, FileStamp> &stamp)
{
    const QString &dbName = m_context.settings().DbName;
    const auto fits = [&](const std::shared_ptr<const Copy> &c) {
        return c && c->dbName == dbName && c->stamp == stamp;
    };
    if (fits(m_copy))
        return m_copy;
    // Collects a finished copy without blocking; a failed make (null) keeps the previous copy.
    if (m_making.valid() && m_making.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        std::shared_ptr<const Copy> made = m_making.get();
        if (made)
            m_copy = std::move(made);
        if (fits(m_copy))
            return m_copy;
    }
    // get() above has left m_making empty, so a collected copy that is already stale starts the
    // next one here; meanwhile the caller gets null and searches by SQL.
    if (!m_making.valid())
        m_making = std::async(std::launch::async, makeCopy, dbName, stamp);
    return nullptr;
}

std::shared_ptr<JsonMap> TrackSearch::search(const QString &searchText, std::shared_ptr<JsonMap> dict)
{
    m_lastFromCopy = false;
    std::pair<FileStamp, FileStamp> now;
    const bool settled = stampNow(now);
    // An empty text lists rows without artist and title apart; it is rare.
    if (!settled || searchText.isEmpty() || searchText.contains(QChar(0)))
        return SearchTracks(m_context, searchText, std::move(dict));
    const std::shared_ptr<const Copy> copy = copyFor(now);
    if (!copy)
        return SearchTracks(m_context, searchText, std::move(dict));

    const QString setting =
        ConfigObject::valueText(m_context.catalogue().FindObject(QStringLiteral("server.max.rows"))->vValue);
    const double wanted = vbrt::Val(setting);
    const qint32 limit = wanted >= 0.5 && wanted < 1e9 ? clampToLong(wanted) : 30;
    const QByteArray utf8 = searchText.toUtf8();
    const std::string needle = foldedUtf8(utf8.constData(), int(utf8.size()));

    // One pass over the copy; a hit names its row by where it lies. Valid
    // UTF-8 matches only at character starts, and the NUL ends keep a hit
    // inside one field.
    QVariantList rowids;
    const char *base = copy->text.data();
    const size_t total = copy->text.size();
    const std::vector<qsizetype> &starts = copy->starts;
    size_t at = 0;
    // Example with starts {0, 8, 20}: a hit at 12 gives upper_bound at index 2, so row 1; the
    // search goes on at 20, which lists each row at most once.
    while (rowids.size() < limit && at < total) {
        size_t hit = at;
        // With an empty needle every row from at is a hit, one after another.
        if (!needle.empty()) {
            const void *found = ::memmem(base + at, total - at, needle.data(), needle.size());
            if (!found)
                break;
            hit = size_t(static_cast<const char *>(found) - base);
        }
        const auto row = std::upper_bound(starts.begin(), starts.end(), qsizetype(hit)) - starts.begin() - 1;
        rowids.append(copy->rowids[size_t(row)]);
        at = size_t(row) + 1 < starts.size() ? size_t(starts[size_t(row) + 1]) : total;
    }
    m_lastFromCopy = true;
    const QString select =
        QStringLiteral("select fid,interpret,titel,album,dtime, dtimemsec ,jahr,genre,image from db_all ");
    Database db = openStationDb(m_context);
    if (rowids.isEmpty())
        return fillFromQuery(db, select + QStringLiteral("where 0"), {}, std::move(dict));
    QString marks, order;
    // The rowids are bound twice: once for the in list and once for the case, which turns each
    // rowid into its place in the copy, so the rows keep the copy's artist, album, title order.
    QVariantList params = rowids;
    for (qsizetype i = 0; i < rowids.size(); ++i) {
        marks += i ? QStringLiteral(",?") : QStringLiteral("?");
        order += QStringLiteral(" when ? then %1").arg(i);
    }
    params += rowids;
    return fillFromQuery(
        db, select + QStringLiteral("where rowid in (%1) order by case rowid%2 end").arg(marks, order),
        params, std::move(dict));
}

std::shared_ptr<JsonMap> GetCurrentPlaylist(ProgramContext &context, std::shared_ptr<JsonMap> dict)
{
    return QueryToDictionary(
        context,
        QStringLiteral("SELECT DB_ALL.FID, DB_ALL.Titel, DB_ALL.Interpret, DB_ALL.Album, "
                       "DB_ALL.Jahr, DB_ALL.Genre, PL_ALL.SID, db_all.image, db_all.dtime , "
                       "db_all.dtimemsec ") +
            kPlayingEntries + kPlayingWhere + QStringLiteral("ORDER BY PL_ALL.SID;"),
        {}, std::move(dict));
}

std::shared_ptr<JsonMap> GetWishList(ProgramContext &context, std::shared_ptr<JsonMap> dict)
{
    // The newest wish list is the one with the highest nid among the GRID -2 rows; deleted tracks
    // are left out.
    return QueryToDictionary(
        context,
        QStringLiteral(
            "SELECT DB_ALL.FID, DB_ALL.Titel, DB_ALL.Interpret, DB_ALL.Album, DB_ALL.Jahr, DB_ALL.Genre, "
            "PL_ALL.SID, DB_ALL.image, DB_ALL.dtime, DB_ALL.dtimemsec "
            "FROM  db_all, pl_all where  DB_ALL.DEL=False   and db_all.fid=pl_all.fid "
            "and pl_all.PNID = (select max(nid) from pl_name where grid=-2) ORDER BY PL_ALL.SID "),
        {}, std::move(dict));
}

std::shared_ptr<JsonMap> GetNowPlaying(ProgramContext &context, std::shared_ptr<JsonMap> dict,
                                       const QString &plid, const QString &plidNext, const QString &fid,
                                       const QString &fidNext)
{
    const QLatin1String none("-1");
    // No entry id on either side: both tracks are read by fid, with SID 1 and 2 so the current
    // track comes first.
    if (plid == none && plidNext == none)
        return QueryToDictionary(context,
                                 nowPlayingTrackColumns(QStringLiteral("1")) + kTrackByFid +
                                     QStringLiteral("union ") + nowPlayingTrackColumns(QStringLiteral("2")) +
                                     kTrackByFid + QStringLiteral("order by sid"),
                                 {fid, fidNext}, std::move(dict));
    // Only the current track is given by fid; SID -1 puts it before the entries that match plid or
    // plidNext.
    if (plid == none)
        return QueryToDictionary(context,
                                 nowPlayingTrackColumns(QStringLiteral("-1")) + kTrackByFid +
                                     QStringLiteral("union ") + kNowPlayingEntryColumns + kPlayingEntries +
                                     kEntriesByPlid + QStringLiteral(" order by sid"),
                                 {fid, entryId(plid), entryId(plidNext)}, std::move(dict));
    // The entries come from the playlist; the next track by fidNext is added with SID 99999 so
    // that it sorts last.
    return QueryToDictionary(context,
                             kNowPlayingEntryColumns + kPlayingEntries + kEntriesByPlid +
                                 QStringLiteral("union ") + nowPlayingTrackColumns(QStringLiteral("99999")) +
                                 kTrackByFid + QStringLiteral("order by sid"),
                             {entryId(plid), entryId(plidNext), fidNext}, std::move(dict));
}

QString GetPlaylistChecksum(ProgramContext &context)
{
    try {
        Database db = openStationDb(context);
        // The sum changes when an entry comes or goes or its plid or sid changes, unless the
        // products happen to add up to the same value; a list with no entries sums to Null and
        // gives the empty text.
        Recordset rs = db.OpenRecordset(QStringLiteral("SELECT sum( pl_all.plid*pl_all.sid ) as test ") +
                                        kPlayingEntries + kPlayingWhere);
        const Field test = rs.Fields(QStringLiteral("Test"));
        return test.IsNull() ? QString() : QString::number(test.AsLong());
    } catch (const Error &) {
        return {};
    }
}

QString GetActivePlaylistNid(ProgramContext &context)
{
    Database db = openStationDb(context);
    // The number of the playing playlist with GRID above 0, as text for the caller.
    Recordset rs = db.OpenRecordset(
        QStringLiteral("select max(nid) as PNID from pl_name where grid>0 and PL_NAME.IsPlay = true"));
    return QString::number(rs.Fields(QStringLiteral("PNID")).AsLong());
}

QString FormatWishListName(const QString &templ, const QDateTime &now)
{
    // The template is "prefix#codes#"; a template without '#' is used unchanged, and one not split
    // into exactly three parts, or with blank codes, keeps only the prefix; text after the second
    // '#' is always dropped.
    const QStringList pieces = templ.split(u'#');
    if (pieces.size() == 1)
        return templ;
    if (pieces.size() != 3 || pieces[1].trimmed().isEmpty())
        return pieces[0];

    // The date codes of the settings' template: runs of one letter, any case.
    const QString &pattern = pieces[1];
    QString out;
    // Codes are read in runs of one letter, any case: for day 5, "D" gives "5" and "DD" gives
    // "05"; "YY" gives the year modulo 100 and "YYY" or more the full year.
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i].toLower();
        qsizetype n = 1;
        while (i + n < pattern.size() && pattern[i + n].toLower() == c)
            ++n;
        const auto pad = [&](int value) {
            return n >= 2 ? QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')) : QString::number(value);
        };
        // "M" is the month in either case and "N" the minute; "DDD" gives the German short weekday
        // name and four or more D the long one; runs of any other character are copied as they
        // are.
        if (c == u'd' && n <= 2)
            out += pad(now.date().day());
        else if (c == u'd')
            out += QLocale(QLocale::German)
                       .toString(now.date(), n == 3 ? QStringLiteral("ddd") : QStringLiteral("dddd"));
        else if (c == u'm')
            out += pad(now.date().month());
        else if (c == u'y')
            out += n >= 3 ? QString::number(now.date().year()) : pad(now.date().year() % 100);
        else if (c == u'h')
            out += pad(now.time().hour());
        else if (c == u'n')
            out += pad(now.time().minute());
        else if (c == u's')
            out += pad(now.time().second());
        else
            out += pattern.mid(i, n);
        i += n;
    }
    return pieces[0] + out;
}

QString CreateWishList(ProgramContext &context)
{
    const QString templ =
        context.settings().GetKeyValue(QStringLiteral("Global"), QStringLiteral("WishListFromat"),
                                       QStringLiteral("Wunschliste #DD.MM.YY hh:nn#"));
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = FormatWishListName(templ, now);
    Database db = openStationDb(context);
    // GRID -2 marks the row as a wish list, which GetWishList and GetWishListNid look for.
    db.Execute(QStringLiteral("insert into pl_name (GRID, Name, UpdateTime) values (-2, ?, ?)"), {name, now});
    return name;
}

QString WishListCreatedMessage(ProgramContext &context, const QString &name)
{
    return context.catalogue().FindObject(QStringLiteral("server.wish.create.message"))->GetDescription(name);
}

int AddWish(ProgramContext &context, const RemoteUser &user, const QString &fid)
{
    // A user with "all" adds to the playing playlist, and one with only "login" adds to the newest
    // wish list; the result is the playlist's nid, or 0 when nothing was added.
    if (user.hasPermission(QStringLiteral("all"))) {
        const qint64 p = GetActivePlaylistNid(context).toLongLong();
        return p > 0 && AddToPlaylist(context, fid, p) ? int(p) : 0;
    }
    if (user.hasPermission(QStringLiteral("login"))) {
        const qint64 p = GetWishListNid(context, fid);
        // 0 when there is no wish list and -1 when the track is already on it; either is returned
        // unchanged.
        if (p <= 0)
            return int(p);
        return AddToPlaylist(context, fid, p) ? int(p) : 0;
    }
    return 0;
}

qint64 GetWishListNid(ProgramContext &context, const QString &fid)
{
    Database db = openStationDb(context);
    qint64 n = db.OpenRecordset(QStringLiteral("select max(nid) as PNID from pl_name where grid=-2"))
                   .Fields(QStringLiteral("PNID"))
                   .AsLong();
    // Without a wish list, n is returned as it is and no duplicate check runs.
    if (n > 0) {
        Recordset rs = db.OpenRecordset(
            QStringLiteral("select count(*) as anz from pl_all where FID = ? and  pl_all.PNID = ?"),
            {fid, n});
        if (rs.Fields(QStringLiteral("anz")).AsLong() > 0)
            n = -1;
    }
    return n;
}

qint64 NextSid(ProgramContext &context, qint64 pnid)
{
    Database db = openStationDb(context);
    return nextSid(db, pnid);
}

bool AddToPlaylist(ProgramContext &context, const QString &fid, qint64 pnid)
{
    bool added = false;
    try {
        Database db = openStationDb(context);
        db.BeginTrans(); // the SID read and the new row go together
        try {
            // Two above the highest SID of the playlist.
            const qint64 sid = nextSid(db, pnid) + 1;
            Recordset track = db.OpenRecordset(QStringLiteral("select * from db_all where fid = ?"), {fid});
            // Only a known track with a positive length is added; any other fid commits an empty
            // transaction and returns false.
            if (!track.Eof() && track.Fields(QStringLiteral("DTimeMsec")).AsLong() > 0) {
                qint64 frameStop = track.Fields(QStringLiteral("FrameStop")).AsLong();
                // A FrameStop of 0 is taken as the end of the track: length in milliseconds
                // divided by milliseconds per frame.
                if (frameStop == 0)
                    frameStop = clampToLong(double(track.Fields(QStringLiteral("DTimeMsec")).AsLong()) /
                                            kMillisecondsPerFrame);
                const auto value = [&](const char *column) {
                    return track.Fields(QString::fromLatin1(column)).Value();
                };
                db.Execute(QStringLiteral(
                               "insert into pl_all (FID, SID, PNID, FrameStop, FrameStart, Pitch, Volume, "
                               "MixIn, MixOut, eq, Aktion) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                           {fid, sid, pnid, frameStop, value("FrameStart"), value("Pitch"), value("Volume"),
                            value("MixIn"), value("MixOut"), value("eq")});
                added = true;
            }
            track.Close();
            db.CommitTrans();
        } catch (...) {
            // Undoes the partial write, then hands the error to the outer catch; an exception that
            // is not an Error goes on to the caller.
            db.Rollback();
            throw;
        }
        db.Close();
        // After the commit and outside the transaction; it also runs when no row was added.
        UpdatePlaylistCount(context, pnid);
    } catch (const Error &) {
        // A wish that cannot be written is dropped; the server goes on.
    }
    return added;
}

void UpdatePlaylistCount(ProgramContext &context, qint64 nid)
{
    Database db = openStationDb(context);
    const qint64 count =
        db.OpenRecordset(QStringLiteral("select count(*) as anz from pl_all where pnid = ?"), {nid})
            .Fields(QStringLiteral("anz"))
            .AsLong();
    // Writes the new count, the update time and the sicherung flag in one statement.
    db.Execute(QStringLiteral("update pl_name set anzahl = ? , UpdateTime=now, sicherung=true where nid = ?"),
               {count, nid});
}

void SetTodo(ProgramContext &context, int id, const QString &fid)
{
    Database db = openStationDb(context);
    db.BeginTrans();
    try {
        db.Execute(QStringLiteral("update todo set fid = ? where id = ?"), {fid, id});
        if (db.RecordsAffected() == 0)
            db.Execute(QStringLiteral("insert into todo(id,fid)values( ? , ? )"), {id, fid});
        db.CommitTrans();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

} // namespace tvl
