#include "tagwriter/frmLabelsmith.h"

#include "foundation/IsMsgWindow.h"
#include "jobcommon/JobFile.h"
#include "platform/gxmessage/Endpoint.h"

namespace tvl {

frmLabelsmith::frmLabelsmith(ProgramContext &context, QObject *parent)
    : QObject(parent), m_context(context), ID3v2(context)
{
    Timer1.setInterval(1000);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &frmLabelsmith::Timer1_Timer);
    // A pass's count goes to whatever target is set at that moment: none in
    // a registration run, the scheduler for the pass at the tick.
    ID3v2.onReport = [this](qint32 count) { GXMessage1.Send(MsgJobStart, ReportTracksWritten, count); };
    // A line with a reason, and a track whose file is missing, is a problem
    // of the run: its track stays queued.
    ID3v2.onLog = [this](const QString &action, const QString &, qint32 errorNumber, const QString &) {
        m_problems += errorNumber > 0 || action == QLatin1String("Update ID3 Tags(No.File)") ? 1 : 0;
    };
}

void frmLabelsmith::pass()
{
    m_written += ID3v2.WriteQueuedTags();
    m_done.what = QStringLiteral("%1 tracks written into their files").arg(m_written);
    m_done.failed = m_problems > 0;
    if (m_problems > 0)
        m_done.what += QStringLiteral(", %1 problems logged (their tracks stay queued)").arg(m_problems);
}

QString frmLabelsmith::Register(const QString &dataPath)
{
    const QString job = TagWriter::JobName();
    return JobFile(dataPath).registerJob(
        job,
        {
            {jobfile::JobName, QStringLiteral("2")},
            {jobfile::JobExeName, job + QStringLiteral(".exe")},
            {jobfile::JobIntervall, QStringLiteral("5")},
            {jobfile::JobDesc, QStringLiteral("Dieser Job speichert alle geänderten ID3v1-TAG und ID3v2 "
                                              "Informationen, in der angegeben Zeit und beim beenden der "
                                              "Programme.")},
            {jobfile::JobActive, QStringLiteral("1")},
        });
}

void frmLabelsmith::Form_Load(const QStringList &arguments)
{
    m_handle = jobStartNumber(arguments);
    m_done.byHand = startedByHand(m_handle);

    // The queue is written once on every start, a registration run
    // included: at once in that run, else at the tick, with the scheduler
    // as the target of its count.
    if (m_handle == 0) {
        pass();
        // The registration's outcome does not change the exit code; a
        // person who started it hears it.
        QString failure;
        try {
            failure = Register(m_context.dataPath());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        m_done.what += QStringLiteral("; ") + registrationText(JobFile(m_context.dataPath()).path(), failure);
        emit finished(0);
        return;
    }
    if (IsMsgWindow(m_handle)) {
        GXMessage1.SetTarget(m_handle);
        GXMessage1.Send(MsgJobStart, 0, GXMessage1.MessageHandle());
    }
    Timer1.start();
}

void frmLabelsmith::Timer1_Timer()
{
    pass();
    if (gxmessage::IsWindow(m_handle)) {
        GXMessage1.SetTarget(m_handle);
        GXMessage1.Send(MsgJobEnd, 0, GXMessage1.MessageHandle());
    }
    emit finished(0);
}

} // namespace tvl
