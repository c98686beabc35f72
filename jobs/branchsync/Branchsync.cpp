/*
 * Runs the tree-refresh job: start number 0 only registers the job, while any other number sets a
 * run mark and arms one single-shot timer, so the work runs from the event loop. An importer run
 * (1) takes its message target from the settings and rebuilds every queued tree; any other number
 * is the message target, told of the start, each rebuilt tree and the end, for trees queued with
 * TreeChange=2. Both ticks call refresh, record the outcome in m_done and end in finish.
 */
#include "jobs/branchsync/Branchsync.h"

#include "foundation/IsMsgWindow.h"
#include "foundation/StepGuard.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/Endpoint.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"

#include <QCoreApplication>

namespace tvl {

namespace {

const QString kJobName = QStringLiteral("Branchsync");
constexpr qint32 MsgJobStart = 1056;
constexpr qint32 MsgJobEnd = 1057;
constexpr qint32 MsgTreeName = 200;
constexpr qint32 kImporterRun = 1;

} // namespace

Branchsync::Branchsync(ProgramContext &context, Options options, QObject *parent)
    : QObject(parent), m_context(context), m_options(options), m_jobFile(context.dataPath())
{
    for (QTimer *timer : {&m_timer1, &m_timer2}) {
        timer->setSingleShot(true);
        timer->setInterval(m_options.tickMs);
    }
    connect(&m_timer1, &QTimer::timeout, this, &Branchsync::schedulerTick);
    connect(&m_timer2, &QTimer::timeout, this, &Branchsync::importerTick);
}

QString Branchsync::registerJob()
{
    return m_jobFile.registerJob(
        kJobName,
        {{jobfile::JobName, QStringLiteral("3")},
         {jobfile::JobExeName, QStringLiteral("Branchsync.exe")},
         {jobfile::JobIntervall, QStringLiteral("0")},
         {jobfile::JobDesc,
          QStringLiteral("Dieser Job aktualisiert bei Bedarf die Baumansicht beim beenden der Programme.")},
         {jobfile::JobActive, QStringLiteral("1")}});
}

bool Branchsync::start(const QStringList &arguments)
{
    const qint32 number = jobStartNumber(arguments);
    m_done.byHand = startedByHand(number);
    if (number == 0) {
        m_done.what = registrationText(m_jobFile.path(), registerJob());
        return false;
    }
    // m_target starts as the start number; in an importer run importerTick replaces it with the
    // database window's handle.
    m_startMode = m_target = number;
    m_runMark = std::make_unique<RunMark>(m_context.dataPath(), kJobName);
    // Without its mark the compaction job may not wait for this run: said.
    if (!m_runMark->failure().isEmpty()) {
        // The run still goes on; only the outcome is marked failed and the cause logged.
        m_done.failed = true;
        tryStep([&] {
            WriteJobLog(m_context.dataPath(), kJobName, QStringLiteral("Start"), m_runMark->failure(),
                        QStringLiteral("run mark not set"), 1);
        });
    }
    if (m_startMode == kImporterRun) {
        m_timer2.start();
    } else {
        NotifyTreeChanged(QString());
        m_timer1.start();
    }
    return true;
}

void Branchsync::schedulerTick()
{
    m_timer1.stop();
    noteDone(refresh());
    if (IsMsgWindow(m_target)) {
        m_message.SetTarget(m_target);
        m_message.Send(MsgJobEnd, 0, m_message.MessageHandle());
    }
    finish();
}

void Branchsync::importerTick()
{
    m_timer2.stop();
    m_context.settings().Refresh();
    m_target = m_context.settings().MessageHandleDB;
    noteDone(refresh());
    m_message.SetTarget(m_target);
    m_message.Send(MsgJobStart, 200, m_message.MessageHandle());
    finish();
}

void Branchsync::finish()
{
    // Dropping the run mark ends the wait of a compaction job for this run, before finished is
    // emitted.
    m_runMark.reset();
    emit finished();
}

void Branchsync::noteDone(const QStringList &failed)
{
    m_done.what = QStringLiteral("%1 archive trees rebuilt").arg(m_treesRebuilt);
    m_done.failed = m_done.failed || !failed.isEmpty();
    // A list holding only an empty name is refresh's sign that the queue could not be read.
    // Otherwise, with 3 trees rebuilt and {"album", "Stimmung"} failed, what reads "3 archive
    // trees rebuilt, 2 failed and stay queued (album, Stimmung)".
    if (failed == QStringList{QString()})
        m_done.what = QStringLiteral("the queue of archive trees could not be read, nothing rebuilt");
    else if (!failed.isEmpty())
        m_done.what += QStringLiteral(", %1 failed and stay queued (%2)")
                           .arg(failed.size())
                           .arg(failed.join(QStringLiteral(", ")));
}

void Branchsync::NotifyTreeChanged(const QString &treeName)
{
    // No message goes to a target that is not a message window or is the database window itself,
    // so an importer run sends no per-tree notices.
    if (!IsMsgWindow(m_target) || m_target == m_context.settings().MessageHandleDB)
        return;
    m_message.SetTarget(m_target);
    m_message.Send(MsgJobStart, 0, m_message.MessageHandle());
    if (!treeName.isEmpty())
        m_message.SendText(MsgTreeName, 1, treeName);
}

void Branchsync::report(const QString &tree, const std::exception &failure)
{
    qint32 number = 1;
    QString text = QString::fromUtf8(failure.what());
    if (auto *jetError = dynamic_cast<const jet::Error *>(&failure)) {
        // A jet::Error's own number and text are logged, a number of 0 or less as 1; other
        // exceptions log 1 and what().
        number = jetError->number > 0 ? jetError->number : 1;
        text = jetError->text;
    }
    m_done.failed = true;
    tryStep([&] {
        WriteJobLog(m_context.dataPath(), kJobName, QStringLiteral("Refresh Tree"), tree, text, number);
    });
}

void Branchsync::rebuildTree(RefreshDB &builder, const QString &treeName, qint32 typ)
{
    if (m_beforeTree)
        m_beforeTree(treeName);
    // A nonzero typ names a library column; typ 0 names a fixed tree, and a name none of these
    // match rebuilds nothing yet counts as rebuilt.
    if (typ != 0) {
        builder.TreeTable(treeName);
        return;
    }
    const QString name = treeName.toLower();
    if (name == QLatin1String("dir"))
        builder.TreeDir();
    else if (name == QLatin1String("album"))
        builder.TreeAlbum();
    else if (name == QLatin1String("genre"))
        builder.TreeGenre();
    else if (name == QLatin1String("interpret"))
        builder.TreeInterpret();
}

QStringList Branchsync::refresh()
{
    QStringList failed;
    struct Queued {
        qint64 rowid;
        QString tree;
    };
    QList<Queued> snapshot;
    QList<std::pair<QString, qint32>> trees;
    const QString dbName = m_context.settings().DbName;
    try {
        jet::Database db(dbName);
        jet::Idle(jet::dbRefreshCache);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // What is queued now is what this run drains.
        jet::Recordset queue = db.OpenRecordset(QStringLiteral("select rowid, TreeName from ChangeTree"));
        for (; !queue.Eof(); queue.MoveNext())
            snapshot.append({queue.Fields(0).AsLong(), queue.Fields(1).AsText()});
        // An importer run rebuilds every tree the view lists; other runs only those with
        // TreeChange=2.
        jet::Recordset rows = db.OpenRecordset(
            m_startMode == kImporterRun ? QStringLiteral("select * from V_TREE_CHANGE")
                                        : QStringLiteral("select * from V_TREE_CHANGE where TreeChange=2"));
        for (; !rows.Eof(); rows.MoveNext())
            trees.append({rows.Fields(QStringLiteral("TreeName")).AsText(),
                          qint32(rows.Fields(QStringLiteral("typ")).AsLong())});
    } catch (const std::exception &e) {
        report(QString(), e);
        // On this failure the queue stays as it was and nothing is rebuilt.
        return {QString()};
    }

    RefreshDB builder(m_context.dataPath());
    builder.SetDbName(dbName);
    for (const auto &[tree, typ] : trees) {
        // Each tree has its own try, so one failure is logged and the next tree still runs; only a
        // rebuilt tree is announced.
        try {
            if (tree.isEmpty())
                throw jet::Error(94, QStringLiteral("A queued tree has no name."));
            rebuildTree(builder, tree, typ);
            ++m_treesRebuilt;
        } catch (const std::exception &e) {
            failed << tree;
            report(tree, e);
            continue;
        }
        NotifyTreeChanged(tree);
    }
    // The value lists and the import-day tree are rebuilt on every run; DedizIdazo never throws
    // and an import-day failure is logged without joining failed, so neither keeps a queue entry.
    builder.DedizIdazo();
    try {
        builder.TreeTableImportDate();
    } catch (const std::exception &e) {
        report(QStringLiteral("importdate"), e);
    }

    // Drained: the snapshot's entries, except those of trees that failed.
    try {
        jet::Database db(dbName);
        // Only rows of the snapshot are deleted, by rowid, so trees queued during this run remain
        // for the next; entries whose tree failed, compared without case, are kept. If a delete
        // fails, the rest stays queued and is rebuilt again next run.
        for (const Queued &entry : snapshot) {
            const bool keep = std::any_of(failed.begin(), failed.end(), [&](const QString &tree) {
                return tree.compare(entry.tree, Qt::CaseInsensitive) == 0;
            });
            if (!keep)
                db.Execute(QStringLiteral("delete from ChangeTree where rowid=?"), {entry.rowid});
        }
    } catch (const std::exception &e) {
        report(QStringLiteral("ChangeTree"), e);
    }
    return failed;
}

} // namespace tvl
