#pragma once
// Commits the staged rows of temp_mp3import into the library: each row with
// its phonetic index rows in one transaction, removed from the staging table
// only once its copy succeeded, so an interrupted commit loses nothing and
// repeats nothing. A row whose file has gone or changed since it was read is
// not committed. A row whose FID the library has already goes to the
// duplicate handling (moved file, second copy, trash).
#include "importer/FileIdentity.h"

#include <QString>
#include <functional>

namespace tvl {

namespace jet {
class Database;
class Recordset;
} // namespace jet

class Mp3Intake {
public:
    enum Outcome { NotImported = 0, Trashed = 1, Moved = 2, TrashFailed = 3 };

    Mp3Intake();

    QString LogFileName;            // the duplicate log
    qint16 iDateienLoeschen = 0;    // 1: a true duplicate's library file goes to the trash
    qint16 iDateienVerschieben = 0; // 1: a library row whose file is gone follows the staged file
    qint32 CountRecVerschoben = 0;
    qint32 CountRecInPapierkorb = 0;
    qint32 CountRecInPapierkorbError = 0;
    qint32 CountRecNichtVerarbeitet = 0;
    // The files the rows were staged from, as they were then (none: every row
    // is checked against its own size and modification time). A row whose
    // file has gone or changed since is not committed: it leaves the staging
    // table with a line in the error log below, and the next scan reads the
    // file again.
    const StagedFiles *FilesStaged = nullptr;
    QString DataPath; // the folder of the error log "IMP_ERR_MP3.txt"; empty: not logged

    QString DBName() const { return m_dbName; }
    void setDBName(const QString &name) { m_dbName = name; }
    qint32 InsertRowCount_DB_ALL() const { return m_rowCount; }
    qint32 InsertRowCount_DB_EDIT() const { return m_rowCount; }

    // True when a staged row lacks a title or an artist.
    bool CheckTitelInterpret();

    // Runs the commit. setMax and setValue drive a progress display (value
    // set at every 100th row). Returns false when it stopped early; the rows
    // not yet copied stay staged. *error tells why.
    bool ImportBereich(const std::function<void(int)> &setMax, const std::function<void(int)> &setValue,
                       QString *error = nullptr);

    // Rows left out because their file has gone or changed.
    int leftOut() const { return m_leftOut; }
    int duplicates() const
    {
        return CountRecVerschoben + CountRecInPapierkorb + CountRecInPapierkorbError +
               CountRecNichtVerarbeitet;
    }
    // The question shown after a commit with duplicates.
    QString summary() const;

private:
    void writePhoneticRows(jet::Database &db, const QString &fid, const QString &interpret,
                           const QString &album, const QString &titel);
    // True while the row's file is still the one its row was made from.
    bool stillAsStaged(jet::Database &db, const QVariantMap &row) const;
    void handleDuplicate(jet::Database &db, const QVariantMap &staged);
    void writeLog(int outcome, const QString &error, const QVariantMap &library, const QVariantMap &staged);

    QString m_dbName;
    qint32 m_rowCount = 0;
    qint32 m_leftOut = 0;
};

} // namespace tvl
