#pragma once
// The backup job's invisible form: started with the scheduler's message
// handle it reports its start, runs the backup one second later, reports its
// end and ends; started without one it registers itself in the job file.
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tvl {

class frmRollwarden : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 MsgJobStart = 1056;
    static constexpr qint32 MsgJobEnd = 1057;

    explicit frmRollwarden(ProgramContext &context, QObject *parent = nullptr);

    // The load event with the program's arguments (without the program name).
    void Form_Load(const QStringList &arguments);
    // The job's registration in "Taskherald.ini"; why it could not be
    // written, empty when it was.
    static QString Register(const QString &dataPath);

    qint32 schedulerHandle() const { return m_handle; }
    // What the run did, once it has ended (or the registration).
    const JobDone &done() const { return m_done; }

signals:
    // The program should end now with this exit code.
    void finished(int exitCode);

private:
    void Timer1_Timer();
    void sendToScheduler(qint32 message);

    ProgramContext &m_context;
    gxmessage::GXMessage GXMessage1;
    QTimer Timer1; // the one tick, a second after start, that runs the backup
    qint32 m_handle = 0;
    JobDone m_done;
};

} // namespace tvl
