#pragma once
// Creates empty databases and copies structure (tables with their fields and
// indexes, stored queries) from one database into another, without rows.
// The cue editor uses it to give a new cue-image database the waveform table
// of the station database's template X_DB_IMAGE.
//
// Linking a table of another file (a Jet linked table) has no counterpart in
// the database layer and is not offered.
#include <QString>

namespace tvl {

class TVLCreateDB {
public:
    QString DbName;       // the target: created, or receiving structure
    QString ExternDBName; // the source whose structure is copied

    // Replaces any file at DbName by a new, empty database. False when the
    // old file cannot be removed or the new one cannot be made.
    bool CreateDB();

    // Copies every ordinary table and every stored query except update
    // queries. A target or source that cannot be opened throws jet::Error;
    // a failure later ends the copy with what was copied so far.
    void ClonDBStruktur();
    // Copies one stored query; any failure ends it silently.
    void ClonQuerydef(const QString &sName);
    // Creates (or replaces) a stored query in the target; failures end it silently.
    void CreateQuerydef(const QString &sName, const QString &sSql);
    // Copies one table's structure under sNewTableName (empty: its own
    // name). System and other special tables, and tables the source lacks,
    // are not copied. A target or source that cannot be opened throws
    // jet::Error; returns true when the table was created.
    bool ClonTableStrukt(const QString &sTableName, const QString &sNewTableName = QString());
};

} // namespace tvl
