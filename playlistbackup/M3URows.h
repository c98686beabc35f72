#pragma once
// Reading a playlist's rows for the M3U writers, and small text rules they share.
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/TvlM3U.h"

#include <QList>
#include <QString>

#include <array>
#include <memory>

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

// True when the text after the last "." of the name's last path part is
// "m3u" in any case.
bool hasM3uExtension(const QString &fileName);

} // namespace tvl::M3URows
