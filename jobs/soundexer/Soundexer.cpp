/*
 * Rebuilds the phonetic word index in one database transaction. start() points the messenger at
 * the library program's handle, takes the run mark and arms the single-shot timer. tick() then
 * calls soundexer() once, records the outcome in m_done, logs a failure, sends the done message,
 * releases the run mark and emits finished(). soundexer() checks the table and column names
 * against those the database lists, empties the target table, and inserts one row per phonetic
 * word of each non-null source value, reporting progress every 1000 rows. An error that leaves the
 * row loop rolls the whole transaction back, so the table keeps what it held.
 */
#include "jobs/soundexer/Soundexer.h"

#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/Endpoint.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/TableDef.h"
#include "platform/vbrt/Error.h"

#include <QCoreApplication>

namespace tvl {

namespace {

// The engine ended the transaction after an error of its own.
constexpr int kTransactionEnded = 3034;

// The name as the database spells it, or empty when there is none.
QString existingName(const QStringList &names, const QString &wanted)
{
    // The first case-insensitive match wins; returning the database's own spelling means the
    // bracketed names in the statements come from the database, not from the caller.
    for (const QString &name : names)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    return QString();
}

} // namespace

Soundexer::Soundexer(ProgramContext &context, Options options, QObject *parent)
    : QObject(parent), m_context(context), m_options(options)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Soundexer::tick);
}

void Soundexer::start()
{
    m_message.SetTarget(m_context.settings().MessageHandleDB);
    // The station's library program starts it; without that program a
    // person did.
    m_done.byHand = !gxmessage::IsWindow(m_context.settings().MessageHandleDB);
    // A mark that could not be set is only logged and marks the run failed; the run itself still
    // goes on.
    m_runMark = std::make_unique<RunMark>(m_context.dataPath(), QStringLiteral("Soundexer"));
    // Without its mark the compaction job may not wait for this run: said.
    if (!m_runMark->failure().isEmpty()) {
        m_done.failed = true;
        tryStep([&] {
            WriteJobLog(m_context.dataPath(), QStringLiteral("Soundexer"), QStringLiteral("Start"),
                        m_runMark->failure(), QStringLiteral("run mark not set"), 1);
        });
    }
    m_timer.start(m_options.tickMs);
}

void Soundexer::tick()
{
    m_timer.stop();
    const bool filled =
        soundexer(QStringLiteral("index_phonetic_all"), QStringLiteral("interpret,titel,album"), true);
    m_done.what =
        filled ? QStringLiteral("phonetic index rebuilt from %1 tracks").arg(m_tracksRead)
               : QStringLiteral("phonetic index not rebuilt, the old one kept: %1").arg(m_failure.text);
    // Keeps a run-mark failure from start() even when the index was filled.
    m_done.failed = m_done.failed || !filled;
    if (!filled)
        tryStep([&] {
            WriteJobLog(m_context.dataPath(), QStringLiteral("Soundexer"), QStringLiteral("Index"),
                        QStringLiteral("ERROR"), m_failure.text, m_failure.number);
        });
    // The done message goes out whether or not the index was filled, always with 100.
    m_message.Send(MsgIndexDone, 0, 100);
    m_runMark.reset();
    emit finished();
}

namespace {

Soundexer::Failure failureOf(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const jet::Error *>(&e))
        return {error->number, error->text};
    // Any other exception keeps its text but gets the runtime's invalid-procedure-call number.
    return {vbrt::errInvalidProcedureCall, QString::fromUtf8(e.what())};
}

} // namespace

bool Soundexer::soundexer(const QString &tableName, const QString &fieldList, bool nameFlag)
{
    const QStringList fields = fieldList.split(u',', Qt::SkipEmptyParts);
    // Cleared so that a repeated call does not report an earlier run's failure.
    m_failure = {};
    // The first row the table refused: the reason, should the run fail.
    Failure refused;
    try {
        jet::Database db(m_context.settings().DbName);
        // Names go into the statements, so they must be the database's own.
        QStringList tables, columns;
        for (const jet::TableDef &def : db.TableDefs())
            tables << def.Name;
        for (const jet::FieldDef &def : db.TableDefs(QStringLiteral("db_all")).Fields)
            columns << def.Name;
        const QString table = existingName(tables, tableName);
        // Thrown as an engine error so that failureOf() keeps its number and text.
        if (table.isEmpty())
            throw jet::Error(3078, QStringLiteral("The table '%1' does not exist.").arg(tableName));
        QStringList sourceColumns;
        for (const QString &field : fields) {
            const QString column = existingName(columns, field.trimmed());
            if (column.isEmpty())
                throw jet::Error(3265, QStringLiteral("db_all has no column '%1'.").arg(field));
            sourceColumns << QStringLiteral("[%1]").arg(column);
        }
        const QString insert =
            nameFlag ? QStringLiteral("insert into [%1] (Field, FID, phonetic) values (?, ?, ?)").arg(table)
                     : QStringLiteral("insert into [%1] (FID, phonetic) values (?, ?)").arg(table);

        db.BeginTrans();
        try {
            db.Execute(QStringLiteral("delete from [%1]").arg(table));
            const qint32 total = qint32(
                db.OpenRecordset(QStringLiteral("select  count(*) as anz from db_all")).Fields(0).AsLong());
            // With 4000 tracks the factor is 0.025, so the message at row 1000 carries 25; with no
            // tracks the loop reads nothing and the factor is never used.
            const double factor = total > 0 ? 100.0 / total : 0.0;
            jet::Recordset source = db.OpenRecordset(
                QStringLiteral("select FID, %1 from db_all").arg(sourceColumns.join(QStringLiteral(", "))));
            qint32 rowsRead = 0;
            for (; !source.Eof();) {
                // Field 0 is FID; the value columns follow from index 1 in the order of fieldList,
                // and fields[i] writes the list entry untrimmed, not the database's spelling.
                const QString fid = source.Fields(0).AsText();
                for (int i = 0; i < fields.size(); ++i) {
                    const jet::Field value = source.Fields(i + 1);
                    if (value.IsNull())
                        continue;
                    // An empty key yields no words and so no rows.
                    const QStringList words = PhoneticKey(value.AsText()).split(u' ', Qt::SkipEmptyParts);
                    for (const QString &word : words) {
                        try {
                            db.Execute(insert, nameFlag ? QVariantList{fields[i], fid, word}
                                                        : QVariantList{fid, word});
                        } catch (const jet::Error &e) {
                            // A refused row is passed over; once the engine
                            // has ended the transaction (a full disk) no
                            // row can be stored any more.
                            if (refused.number == 0)
                                refused = failureOf(e);
                            // Rethrown to reach the rollback below, which leaves the table as it
                            // was.
                            if (e.number == kTransactionEnded)
                                throw;
                        }
                    }
                }
                source.MoveNext();
                ++rowsRead;
                m_tracksRead = rowsRead;
                if (rowsRead % 1000 == 0) {
                    m_message.Send(MsgIndexProgress, 0, qint32(rowsRead * factor));
                    // Lets queued messages and timers run during a long loop, with user input and
                    // socket notifiers held back.
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                                    QEventLoop::ExcludeSocketNotifiers);
                }
            }
            db.CommitTrans();
        } catch (...) {
            tryStep([&] { db.Rollback(); });
            throw;
        }
        // True even when some rows were refused; refused is reported only when the run fails.
        return true;
    } catch (const std::exception &e) {
        // The first refused row is named instead of the final error, so a full disk that ends the
        // transaction reports the row that was refused first.
        m_failure = refused.number != 0 ? refused : failureOf(e);
        return false;
    }
}

} // namespace tvl
