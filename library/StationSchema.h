#pragma once
// The station database's structure: every table with its columns, defaults,
// keys and indexes, and every stored query, created by code so that the
// build, provisioning and the tests all make the same database.
#include "platform/jet/TableDef.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tvl::jet {
class Database;
}

namespace tvl {

struct StoredQuery {
    QString name;
    QString sql;            // Jet SQL; :name marks a parameter
    QStringList keyColumns; // for a select query whose rows can be changed
    QStringList triggers;   // SQLite triggers that carry such changes to the tables
};

QList<jet::TableDef> stationTables();
QList<StoredQuery> stationQueries();

// Creates every table and stored query in an empty database.
void createStationSchema(jet::Database &db);

// Creates a new station database file at path (Error 3204 when it exists).
void createStationDatabase(const QString &path);

} // namespace tvl
