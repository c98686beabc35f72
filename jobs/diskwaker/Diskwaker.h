#pragma once
// Diskwaker, the disk keep-awake job: every run reads one file not read in
// the last twelve or so hours from each folder of its folder list (the
// job's JobOption in the job file), so the disks holding them never spin
// down. An empty marker "<file name>.tmp" in the data folder's "spindown"
// folder records each read. Started without a number it registers itself in
// the job file and ends.
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobFile.h"
#include "jobs/diskwaker/DiskwakerFileScan.h"
#include "platform/gxmessage/GXMessage.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace tvl {

class Diskwaker : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    struct Options {
        int tickMs = 1000;                      // Timer1
        Clock clock;                            // local time now (default: the system clock)
        DiskwakerFileScan::DriveType driveType; // default: the shell layer's drive type
        // Called with a listed file's path before it is read (none by
        // default): what stands under the name may change in between.
        std::function<void(const QString &path)> beforeRead;
        // How a listed folder is opened for reading (default: open(2)).
        DiskwakerFileScan::OpenFolder openFolder;
    };

    Diskwaker(ProgramContext &context, Options options, QObject *parent = nullptr);

    // False when the program ends at once (registration run, or no folder
    // list); true when the tick follows and finished() after it.
    bool start(const QStringList &arguments);
    // Why the registration could not be written; empty when it was.
    QString registerJob();

    qint32 MessageHandle() const { return m_message.MessageHandle(); }
    QString markerFolder() const { return m_markerFolder; }
    // What the run did, once it has ended (or why it did nothing).
    const JobDone &done() const { return m_done; }

signals:
    void finished();

private:
    void tick();
    void expireMarkers();
    void ScanOptionFolders();
    void fileScan_FindFile(const QString &sFolder, const QString &sFileName);
    // A failure line: the error text and the number 1, so the line carries
    // its reason.
    void logFailure(const QString &action, const QString &detail, const QString &error);

    ProgramContext &m_context;
    Options m_options;
    JobFile m_jobFile;
    gxmessage::GXMessage m_message; // GXMessage1
    QTimer m_timer;                 // Timer1
    qint32 m_schedulerHandle = 0;
    QString m_folderList;
    QString m_markerFolder; // ends with "/"
    std::unique_ptr<DiskwakerFileScan> m_fileScan;
    int m_filesRead = 0;
    int m_foldersMissing = 0;
    JobDone m_done;
};

} // namespace tvl
