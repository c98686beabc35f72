#pragma once
// The tag writer job's invisible form. Every start writes the queued tags
// once: started with the scheduler's message handle it reports its start,
// writes the queue one second later (its count goes to the scheduler),
// reports its end and ends; started without one it writes the queue at
// once and registers itself in the job file.
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/GXMessage.h"
#include "tagwriter/TagWriter.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tvl {

class frmLabelsmith : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 MsgJobStart = 1056;
    static constexpr qint32 MsgJobEnd = 1057;
    // First value of the MsgJobStart that reports a pass's count.
    static constexpr qint32 ReportTracksWritten = 100;

    explicit frmLabelsmith(ProgramContext &context, QObject *parent = nullptr);

    // The load event with the program's arguments (without the program name).
    void Form_Load(const QStringList &arguments);
    // The job's registration in "Taskherald.ini"; why it could not be
    // written, empty when it was.
    static QString Register(const QString &dataPath);

    qint32 schedulerHandle() const { return m_handle; }
    qint32 messageTarget() const { return GXMessage1.Target(); }
    TagWriter &writer() { return ID3v2; }
    // What the run did, once it has ended (or the registration).
    const JobDone &done() const { return m_done; }

signals:
    // The program should end now with this exit code.
    void finished(int exitCode);

private:
    void Timer1_Timer();
    void pass();

    ProgramContext &m_context;
    gxmessage::GXMessage GXMessage1;
    QTimer Timer1;   // the one tick, a second after start, that runs the second pass
    TagWriter ID3v2; // the passes; keeps the genre list for the whole run
    qint32 m_handle = 0;
    qint32 m_written = 0;
    qint32 m_problems = 0;
    JobDone m_done;
};

} // namespace tvl
