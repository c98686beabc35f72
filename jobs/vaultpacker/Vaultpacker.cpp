#include "jobs/vaultpacker/Vaultpacker.h"

#include "foundation/RunMark.h"
#include "foundation/StepGuard.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/Endpoint.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "platform/vbrt/Conversion.h"

#include <QDateTime>
#include <QFileInfo>

namespace tvl {

namespace {

const QString kJobName = QStringLiteral("Vaultpacker");
const QString kSizeSection = QStringLiteral("Vaultpacker.Size");
const QString kTimeSection = QStringLiteral("Vaultpacker.Time");
const QString kOK = QStringLiteral("OK");
constexpr qint32 MsgJobStart = 1056;
// The jobs that hold the station database while they run.
const QStringList kDatabaseHolders{QStringLiteral("Branchsync"), QStringLiteral("Soundexer")};

double failures(const QString &state)
{
    return vbrt::Val(state);
}

} // namespace

Vaultpacker::Vaultpacker(ProgramContext &context, Options options, QObject *parent)
    : QObject(parent), m_context(context), m_options(options), m_jobFile(context.dataPath())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Vaultpacker::tick);
}

QString Vaultpacker::registerJob()
{
    return m_jobFile.registerJob(
        kJobName,
        {{jobfile::JobName, QStringLiteral("99")},
         {jobfile::JobExeName, QStringLiteral("Vaultpacker.exe")},
         {jobfile::JobIntervall, QStringLiteral("0")},
         {jobfile::JobDesc,
          QStringLiteral("Dieser Job komprimiert bei Bedarf die Datenbanken beim beenden der Programme.")},
         {jobfile::JobActive, QStringLiteral("1")}});
}

bool Vaultpacker::start(const QStringList &arguments)
{
    const qint32 number = jobStartNumber(arguments);
    m_done.byHand = startedByHand(number);
    if (number == 0) {
        m_done.what = registrationText(m_jobFile.path(), registerJob());
        return false;
    }
    m_schedulerHandle = number;
    fillSlots();
    if (gxmessage::IsWindow(m_schedulerHandle)) {
        m_message.SetTarget(m_schedulerHandle);
        m_message.Send(MsgJobStart, 0, m_message.MessageHandle());
    }
    m_timer.start(m_options.firstTickMs);
    return true;
}

void Vaultpacker::fillSlots()
{
    const QString data = m_context.dataPath() + u'/';
    const QList<std::pair<QString, QString>> databases{
        {m_context.settings().DbName, QStringLiteral("Tavolier.mdb")},
        {data + QStringLiteral("Tavolier.tree.mdb"), QStringLiteral("Tavolier.tree.mdb")},
        {data + QStringLiteral("Tavolier.temp.mdb"), QStringLiteral("Tavolier.temp.mdb")},
        {data + QStringLiteral("cueimage.mdb"), QStringLiteral("cueimage.mdb")},
        {data + QStringLiteral("tavolier.index.mdb"), QStringLiteral("tavolier.index.mdb")},
    };
    for (int i = 0; i < databases.size(); ++i)
        m_slots[i] = {databases[i].first, QStringLiteral("0"), databases[i].second, QString()};
    m_cursor = 0;
}

void Vaultpacker::log(const QString &action, const QString &detail, const QString &error, qint32 number)
{
    m_done.failed = m_done.failed || number > 0;
    tryStep([&] { WriteJobLog(m_context.dataPath(), kJobName, action, detail, error, number); });
}

bool Vaultpacker::pollDatabaseHolders()
{
    if (m_holderWaitOver)
        return true;
    QStringList running;
    for (const QString &holder : kDatabaseHolders)
        if (RunMark::isHeld(m_context.dataPath(), holder))
            running << holder;
    if (running.isEmpty()) {
        m_holderWaitOver = true;
    } else if (!m_waiting.isValid()) {
        m_waiting.start();
        log(QStringLiteral("Wait"), running.join(QStringLiteral(", ")), QString(), 0);
    } else if (m_waiting.elapsed() >= m_options.holderWaitMs) {
        // The bound is reached: the run goes on, and a database still held
        // fails and is retried as any other.
        log(QStringLiteral("Wait"), running.join(QStringLiteral(", ")),
            QStringLiteral("still running after %1 s").arg(m_waiting.elapsed() / 1000), 1);
        m_holderWaitOver = true;
    }
    return m_holderWaitOver;
}

void Vaultpacker::tick()
{
    m_timer.stop();
    if (!pollDatabaseHolders()) {
        m_timer.start(m_options.holderPollMs);
        return;
    }
    // Slot after slot at once while they succeed; after a failure the timer
    // brings the next turn.
    for (;;) {
        if (m_cursor == 5)
            m_cursor = 0; // failed slots get another turn after slot 4 had one
        int slot = m_cursor;
        while (slot <= 5 && (m_slots[slot].state == kOK || failures(m_slots[slot].state) >= 5))
            ++slot;
        if (slot > 5) {
            finalReport();
            emit finished();
            return;
        }
        m_cursor = slot + 1;
        if (!CompressEntry(slot)) {
            m_timer.start(m_options.retryMs);
            return;
        }
    }
}

bool Vaultpacker::CompressEntry(int slot)
{
    Slot &entry = m_slots[slot];
    try {
        const QFileInfo file(entry.path);
        if (!entry.path.isEmpty() && file.isFile()) {
            const double stored = vbrt::Val(m_jobFile.text(kSizeSection, entry.key, QStringLiteral("0")));
            // A file larger only because its compacted pages still wait in
            // the log to be folded in (a program read the old ones all
            // through the last compaction) has not grown.
            if (double(file.size()) > stored + kGrowthLimit &&
                double(jet::DatabaseSize(entry.path)) > stored + kGrowthLimit) {
                // Compacted where it lies, under the database's own locks:
                // the file stays the one every program has open, and a
                // failure on the way loses nothing. Done once it committed,
                // also when folding its log into the file is left to the
                // next checkpoint: the size is the one it then has.
                const jet::Compaction done = jet::CompactInPlace(entry.path);
                m_jobFile.write(kSizeSection, entry.key, QString::number(done.size));
                m_jobFile.write(kTimeSection, entry.key, generalDateText(QDateTime::currentDateTime()));
                ++m_compacted;
                WriteJobLog(m_context.dataPath(), kJobName, QStringLiteral("Compress DB"), entry.path,
                            QString(), 0);
            }
        }
        entry.state = kOK;
        return true;
    } catch (const std::exception &e) {
        entry.state = QString::number(qint64(failures(entry.state)) + 1);
        const auto *error = dynamic_cast<const jet::Error *>(&e);
        entry.reason = error ? error->text : QString::fromUtf8(e.what());
        return false;
    }
}

void Vaultpacker::finalReport()
{
    int failed = 0;
    for (int slot = 0; slot <= 5; ++slot) {
        const Slot &entry = m_slots[slot];
        failed += entry.state != kOK ? 1 : 0;
        if (entry.state != kOK && failures(entry.state) > 1)
            log(QStringLiteral("Mehrer Versuche die Datenbank zu komprimieren schlugen fehl"), entry.path,
                QStringLiteral("%1 (%2)").arg(entry.state, entry.reason), 1);
    }
    m_done.what =
        QStringLiteral("%1 of the databases compacted (the others had not grown by 10 MiB)").arg(m_compacted);
    if (failed > 0) {
        m_done.failed = true;
        m_done.what += QStringLiteral(", %1 could not be compacted").arg(failed);
    }
}

} // namespace tvl
