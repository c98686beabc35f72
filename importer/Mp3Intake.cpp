#include "importer/Mp3Intake.h"

#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "importcommon/GlobalIntake.h"
#include "importer/IntakeDatabase.h"
#include "importer/IntakeErrorLog.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <sys/stat.h>

namespace tvl {

namespace {

// The last modification of a file as the staging table holds it: to the second.
qint64 stagedSeconds(const QVariant &stored)
{
    QDateTime moment = stored.toDateTime();
    if (!moment.isValid())
        moment = QDateTime::fromString(stored.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return moment.isValid() ? moment.toSecsSinceEpoch() : -1;
}

QVariantMap rowOf(const jet::Recordset &rs)
{
    QVariantMap row;
    for (const QString &name : rs.FieldNames())
        row.insert(name.toLower(), rs.Fields(name).Value());
    return row;
}

// The rows of a recordset to its end, by lower-case column name.
QList<QVariantMap> rowsOf(jet::Recordset &rs)
{
    const QStringList names = rs.FieldNames();
    QStringList lower;
    for (const QString &name : names)
        lower << name.toLower();
    QList<QVariantMap> rows;
    for (; !rs.Eof(); rs.MoveNext()) {
        QVariantMap row;
        for (qsizetype i = 0; i < names.size(); ++i)
            row.insert(lower[i], rs.Fields(names[i]).Value());
        rows << row;
    }
    return rows;
}

QString text(const QVariantMap &row, const char *column)
{
    return row.value(QString::fromLatin1(column).toLower()).toString();
}

// The same file, also when reached by another path.
bool sameFile(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    struct stat sa {
    }, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return shell::isSameFile(sa, sb);
}

// Rolls back an open transaction after a failure; a transaction the database
// has already ended itself (a full disk, an I/O error) is no error here, the
// caller reports the first failure.
void rollBack(jet::Database &db)
{
    tryStep([&] { db.Rollback(); });
}

// The transaction the commit's rows are written in: open from the first row
// of a batch until 200 rows or 100 ms have been added. Rows count as copied
// once their batch is committed.
class CommitBatch {
public:
    CommitBatch(jet::Database &db, qint32 &copied) : m_db(db), m_copied(copied) {}
    ~CommitBatch() { abandon(); }

    void begin()
    {
        if (m_open)
            return;
        m_db.BeginTrans();
        m_open = true;
        m_rows = 0;
        m_age.start();
    }
    void rowDone()
    {
        if (++m_rows >= 200 || m_age.elapsed() >= 100)
            commit();
    }
    void commit()
    {
        if (!m_open)
            return;
        m_open = false;
        try {
            m_db.CommitTrans();
        } catch (...) {
            rollBack(m_db);
            throw;
        }
        m_copied += m_rows;
    }
    void abandon()
    {
        if (!m_open)
            return;
        m_open = false;
        rollBack(m_db);
    }

private:
    jet::Database &m_db;
    qint32 &m_copied;
    bool m_open = false;
    int m_rows = 0;
    QElapsedTimer m_age;
};

} // namespace

Mp3Intake::Mp3Intake() = default;

bool Mp3Intake::CheckTitelInterpret()
{
    jet::Database db = openIntakeDatabase(m_dbName);
    jet::Recordset rs = db.OpenRecordset(QStringLiteral(
        "select count(*) as anz from temp_mp3import where titel is null or interpret is null or "
        "interpret ='' or titel =''"));
    const bool missing = rs.Fields(QStringLiteral("anz")).Value().toInt() > 0;
    db.Close();
    return missing;
}

void Mp3Intake::writePhoneticRows(jet::Database &db, const QString &fid, const QString &interpret,
                                  const QString &album, const QString &titel)
{
    const std::pair<const char *, QString> columns[] = {
        {"interpret", interpret}, {"album", album}, {"titel", titel}};
    for (const auto &[name, value] : columns) {
        for (const QString &part : PhoneticKey(value).split(u' ')) {
            if (part.trimmed().isEmpty())
                continue;
            // A refused index row is skipped; the track is still found by
            // its other words.
            tryStep([&] {
                db.Execute(QStringLiteral("insert into index_phonetic_all ([Field], [FID], [phonetic]) "
                                          "values (?, ?, ?)"),
                           {QString::fromLatin1(name), fid, part});
            });
        }
    }
}

bool Mp3Intake::ImportBereich(const std::function<void(int)> &setMax,
                              const std::function<void(int)> &setValue, QString *error)
{
    CountRecVerschoben = CountRecInPapierkorb = CountRecInPapierkorbError = CountRecNichtVerarbeitet = 0;
    m_leftOut = 0;
    m_rowCount = 0;
    try {
        jet::Database db = openIntakeDatabase(m_dbName);
        // The copy statement names every staging column but the key and isedit.
        QStringList columns;
        {
            jet::Recordset fields =
                db.OpenRecordset(QStringLiteral("select * from temp_mp3import where 1=0"));
            for (const QString &name : fields.FieldNames()) {
                const QString lower = name.toLower();
                if (lower != u"id" && lower != u"isedit")
                    columns << u'[' + name + u']';
            }
        }
        const QString list = columns.join(u',');
        const QString copy =
            QStringLiteral("insert into db_all (%1) select %1 from temp_mp3import where id=?").arg(list);

        db.Execute(QStringLiteral("INSERT_DB_EDIT"));
        QList<QVariantMap> staged;
        {
            // The columns the copy, the index rows and the duplicate handling
            // read; the copy itself takes every column inside the database.
            // The modification time is read only for a row this run did not
            // stage (stillAsStaged).
            jet::Recordset rs = db.OpenRecordset(
                QStringLiteral("select id, fid, interpret, titel, album, path, dname, drivetyp, drivename, "
                               "dtimemsec, dlen from temp_mp3import order by id"));
            staged = rowsOf(rs);
        }
        if (setMax)
            setMax(int(staged.size()) + 1);
        // Rows are committed in batches of up to 200 rows or 100 ms. Each row
        // is still all or nothing (its copy, its index rows and its removal
        // from the staging table), a batch cut short by a crash leaves all its
        // rows staged and none copied, and a failing row undoes only itself.
        // A duplicate's file work (trash, log) runs only after every row
        // before it is committed, in a transaction of its own, so nothing a
        // later failure rolls back has touched a file.
        CommitBatch batch(db, m_rowCount);
        for (qsizetype n = 0; n < staged.size(); ++n) {
            if (n % 100 == 0 && setValue)
                setValue(int(n));
            const QVariantMap &row = staged[n];
            const QVariant id = row.value(QStringLiteral("id"));
            const QString fid = text(row, "FID");
            batch.begin();
            if (!stillAsStaged(db, row)) {
                // Not the file that was read: neither its row nor its place
                // in the tag writer's queue is kept, in a transaction of its
                // own as a copied row.
                db.BeginTrans();
                try {
                    db.Execute(QStringLiteral("delete from temp_mp3import where id=?"), {id});
                    db.Execute(QStringLiteral("delete from db_edit where rowid = "
                                              "(select max(rowid) from db_edit where fid = ?)"),
                               {fid.trimmed()});
                    db.CommitTrans();
                } catch (...) {
                    rollBack(db);
                    tryStep([&] { batch.commit(); });
                    throw;
                }
                ++m_leftOut;
                if (!DataPath.isEmpty())
                    appendIntakeErrorLog(DataPath, text(row, "path") + text(row, "dname"));
                continue;
            }
            // The row's own transaction inside the batch: a failure undoes
            // this row only, the rows before it are committed.
            db.BeginTrans();
            try {
                db.Execute(copy, {id});
                writePhoneticRows(db, fid, text(row, "interpret"), text(row, "album"), text(row, "titel"));
                db.Execute(QStringLiteral("delete from temp_mp3import where id=?"), {id});
                db.CommitTrans();
            } catch (const jet::Error &e) {
                rollBack(db);
                if (e.number != 3022) {
                    // The rows before it stay, where the database still can.
                    tryStep([&] { batch.commit(); });
                    throw;
                }
                batch.commit();
                db.BeginTrans();
                try {
                    handleDuplicate(db, row);
                    db.Execute(QStringLiteral("delete from temp_mp3import where id=?"), {id});
                    db.CommitTrans();
                } catch (...) {
                    rollBack(db);
                    throw;
                }
                ++m_rowCount;
                continue;
            } catch (...) {
                rollBack(db);
                tryStep([&] { batch.commit(); });
                throw;
            }
            batch.rowDone();
        }
        batch.commit();
        db.Close();
    } catch (const jet::Error &e) {
        if (error)
            *error = e.text;
        return false;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
        return false;
    }
    if (setValue)
        setValue(0);
    return true;
}

bool Mp3Intake::stillAsStaged(jet::Database &db, const QVariantMap &row) const
{
    const QString key = text(row, "path") + text(row, "dname");
    const auto known = FilesStaged ? FilesStaged->constFind(key) : StagedFiles::const_iterator();
    if (FilesStaged && known != FilesStaged->constEnd())
        return FileIdentity::of(known->path) == known->identity;
    // Staged by an earlier run: its size and modification time are all there is.
    const QFileInfo file(key);
    if (!file.isFile() || file.size() != row.value(QStringLiteral("dlen")).toLongLong())
        return false;
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select dtsdatei from temp_mp3import where id=?"),
                                         {row.value(QStringLiteral("id"))});
    return !rs.Eof() && file.lastModified().toSecsSinceEpoch() ==
                            stagedSeconds(rs.Fields(QStringLiteral("dtsdatei")).Value());
}

void Mp3Intake::handleDuplicate(jet::Database &db, const QVariantMap &staged)
{
    const QString fid = text(staged, "FID");
    QVariantMap library;
    try {
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from db_all where fid=?"), {fid});
        if (!rs.Eof())
            library = rowOf(rs);
    } catch (...) {
    }
    const QString libraryFile = text(library, "Path") + text(library, "DName");
    const QString stagedFile = text(staged, "path") + text(staged, "dname");

    int outcome = NotImported;
    QString trashError;
    const bool self = sameFile(libraryFile, stagedFile);
    if (iDateienVerschieben == 1 && !self) {
        if (QFileInfo::exists(libraryFile)) {
            outcome = Trashed;
        } else {
            try {
                db.Execute(
                    QStringLiteral("update db_all set Path=?, DName=?, DriveTyp=?, DriveName=? where fid=?"),
                    {staged.value(QStringLiteral("path")), staged.value(QStringLiteral("dname")),
                     staged.value(QStringLiteral("drivetyp")), staged.value(QStringLiteral("drivename")),
                     fid});
                outcome = Moved;
            } catch (...) {
            }
        }
    }
    if (outcome == Trashed) {
        // Only a true second copy goes: same size and same duration.
        const bool sameSize = QFileInfo(libraryFile).size() == QFileInfo(stagedFile).size();
        const bool sameDuration = library.value(QStringLiteral("dtimemsec")).toLongLong() ==
                                  staged.value(QStringLiteral("dtimemsec")).toLongLong();
        if (iDateienLoeschen == 1 && sameSize && sameDuration) {
            trashError = MoveToRecycleBin(libraryFile, true);
            if (!trashError.isEmpty())
                outcome = TrashFailed;
        } else {
            outcome = NotImported;
        }
    }
    switch (outcome) {
    case NotImported:
        ++CountRecNichtVerarbeitet;
        break;
    case Trashed:
        ++CountRecInPapierkorb;
        break;
    case Moved:
        ++CountRecVerschoben;
        break;
    default:
        ++CountRecInPapierkorbError;
        break;
    }
    writeLog(outcome, trashError, library, staged);
}

void Mp3Intake::writeLog(int outcome, const QString &error, const QVariantMap &library,
                         const QVariantMap &staged)
{
    static const char *const kOutcome[] = {
        "Doppelte Datei konnte nicht importiert werden", "Doppelte Datei wurde in Papierkorb geschoben",
        "Uhrsprungsverzeichnis wurde geändert", "Doppelte Datei konnte nicht in Papierkorb geschoben werden"};
    // A line break in a name must not make a line of its own.
    auto text = [](const QVariantMap &row, const char *column) {
        return shell::escapedText(tvl::text(row, column));
    };
    const QString oldSide = text(library, "Interpret") + QStringLiteral(" / ") + text(library, "Titel") +
                            QStringLiteral(" ---> ") + text(library, "Path") + text(library, "DName");
    const QString newSide = text(staged, "interpret") + QStringLiteral(" / ") + text(staged, "titel") +
                            QStringLiteral(" ---> ") + text(staged, "path") + text(staged, "dname");
    QStringList lines;
    lines << QString(81, u'-') << QString::fromUtf8(kOutcome[outcome]);
    if (outcome == TrashFailed)
        lines << shell::escapedText(error);
    if (outcome == Trashed) {
        lines << QStringLiteral("Vorhanden: ") + newSide << QStringLiteral("Gelöscht:  ") + oldSide;
    } else {
        lines << QStringLiteral("Alt (") + text(library, "FID") + QStringLiteral(") : ") + oldSide;
        lines << (outcome == Moved ? QStringLiteral("Neu: (") : QStringLiteral("Neu (")) +
                     text(staged, "FID") + QStringLiteral(") : ") + newSide;
    }
    // UTF-8, as every file the suite writes for people: any name can be found again.
    shell::appendToOutsideFile(LogFileName,
                               (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

QString Mp3Intake::summary() const
{
    QString text = QStringLiteral("Einige Datensätze konnten nur wie folgt verarbeitet weden\n\n");
    if (CountRecNichtVerarbeitet > 0)
        text += QString::number(CountRecNichtVerarbeitet) +
                QStringLiteral(" Doppelte Dateie(n) wurden nicht importiert\n");
    if (CountRecVerschoben > 0)
        text += QStringLiteral("bei ") + QString::number(CountRecVerschoben) +
                QStringLiteral(" Dateie(n) wurde das Uhrsprungsverzeichnis geändert\n");
    if (CountRecInPapierkorb > 0)
        text += QString::number(CountRecInPapierkorb) +
                QStringLiteral(" Doppelte Datei(n) wurde in Papierkorb geschoben\n");
    if (CountRecInPapierkorbError > 0)
        text += QString::number(CountRecInPapierkorbError) +
                QStringLiteral(" Doppelte Datei(n) konnte nicht in Papierkorb geschoben werden\n");
    return text + QStringLiteral("\nProtokoll anzeigen ?");
}

} // namespace tvl
