#pragma once
// Reading a playlist's rows for the M3U writers, and small text rules they share.
#include "playlistbackup/TvlM3U.h"

#include <QList>
#include <QString>

namespace tvl::jet {
class Database;
}

namespace tvl::M3URows {

// The entries of playlist nid from the stored query vpl_save, in file order.
// Throws the database's error.
QList<M3URow> load(const QString &dbName, qint32 nid);
QList<M3URow> load(jet::Database &db, qint32 nid);

// True when the text after the last "." of the name's last path part is
// "m3u" in any case.
bool hasM3uExtension(const QString &fileName);

} // namespace tvl::M3URows
