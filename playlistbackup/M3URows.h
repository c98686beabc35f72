#pragma once
// Reading a playlist's rows for the M3U writers, and small text rules they share.
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/TvlM3U.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tvl::jet {
class Database;
class RowReader;
} // namespace tvl::jet

namespace tvl::M3URows {

// The entries of playlist nid from the stored query vpl_save, in file order.
// Throws the database's error.
QList<M3URow> load(const QString &dbName, qint32 nid);
QList<M3URow> load(jet::Database &db, qint32 nid);

// The same rows read one by one: a reader of the query, run with a playlist
// number at a time, and where the M3U values sit in its rows.
std::unique_ptr<jet::RowReader> reader(jet::Database &db);
struct ValueColumns {
    explicit ValueColumns(const jet::RowReader &reader);
    // A column the query lacks is Null, as in an M3URow.
    M3UFile::Values values(const jet::RowReader &reader) const;
    int plname = -1;
    std::array<int, M3UFile::ColumnCount> index;
};

// A playlist's backup file made from its entries as a reader (run with its
// number here) gives them, and the playlist name of its first entry (Null
// when it has none). Throws the database's error.
struct BackupText {
    QByteArray bytes;
    bool hasEntries = false;
    QVariant plname;
};
BackupText backupText(jet::RowReader &entries, const ValueColumns &columns, qint32 nid, bool localFile);

// Connections of their own to the station database, for threads that make
// backup files at the same time as the caller works on its connection. Each
// call takes a connection that is free, waiting for one if need be.
class EntrySources {
public:
    // Opens count connections now; throws the database's error.
    EntrySources(const QString &dbName, int count);
    ~EntrySources();
    EntrySources(const EntrySources &) = delete;
    EntrySources &operator=(const EntrySources &) = delete;

    // Playlist nid's backup file (as backupText makes it); safe to call from
    // several threads at once. Throws the database's error.
    QByteArray backupBytes(qint32 nid, bool localFile);

private:
    struct Source;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<Source>> m_free;
};

// A name as part of a file name: each of the nine characters a file name
// cannot hold made "_", blanks trimmed, and control characters escaped
// (platform/shell's escapedText), so no name puts a line break into a file
// name.
QString fileNamePart(const QString &name);
// The same before its control characters are escaped.
QString plainFileNamePart(const QString &name);

// The file name a playlist of this name is written under: its name as a
// file name part (above) and ".m3u".
// Throws std::runtime_error for a Null name and for one that leaves nothing
// (a file named ".m3u" alone is hidden, and the next playlist without a name
// would replace it).
QString playlistFileName(const QVariant &plname);

// True when the text after the last "." of the name's last path part is
// "m3u" in any case.
bool hasM3uExtension(const QString &fileName);

} // namespace tvl::M3URows
