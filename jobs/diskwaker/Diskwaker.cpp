#include "jobs/diskwaker/Diskwaker.h"

#include "foundation/IsMsgWindow.h"
#include "foundation/StepGuard.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/Endpoint.h"
#include "platform/shell/Drives.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {

const QString kJobName = QStringLiteral("Diskwaker");
constexpr qint32 MsgJobStart = 1056;
constexpr qint32 MsgJobEnd = 1057;
constexpr qint64 kMarkerHours = 12;

QDateTime wholeHour(const QDateTime &t)
{
    return QDateTime(t.date(), QTime(t.time().hour(), 0));
}

// Reads the whole source file from the disk it lies on (not from the page
// cache), which is what keeps the disk awake. Nothing of it is written
// anywhere: a copy as large as a track would fill the disk that holds the
// data folder and the station database. Opened through the one opener of
// outside files: without waiting, and only a regular file (one listed as
// such may have been replaced by a pipe or device since; neither is opened).
// Empty when the whole file was read, else why it was not.
QString readThrough(const QString &source)
{
    shell::OutsideRules rules;
    rules.maxBytes = std::numeric_limits<qint64>::max(); // read in pieces, never whole
    shell::OutsideFile file(source, shell::OutsideFile::Access::Read, rules);
    if (!file.isOpen())
        return file.reason();
    const int in = file.handle();
    ::posix_fadvise(in, 0, 0, POSIX_FADV_DONTNEED);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 at = 0;;) {
        const qint64 n = shell::readAt(in, buffer.data(), buffer.size(), at);
        if (n < 0)
            return shell::systemText(errno);
        if (n == 0)
            return {};
        at += n;
    }
}

// The marker as an empty file, written through to the disk: made new, never
// through a link, and only a regular file (one already there is emptied).
void writeEmptyMarker(const QString &marker)
{
    shell::OutsideRules rules;
    rules.followLinks = false;
    shell::OutsideFile file(marker, shell::OutsideFile::Access::ReadWrite, rules);
    if (!file.isOpen())
        return;
    if (file.size() > 0 && ::ftruncate(file.handle(), 0) != 0)
        return;
    ::fsync(file.handle());
}

} // namespace

Diskwaker::Diskwaker(ProgramContext &context, Options options, QObject *parent)
    : QObject(parent), m_context(context), m_options(std::move(options)), m_jobFile(context.dataPath())
{
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_options.driveType)
        m_options.driveType = shell::driveTypeOfPath;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Diskwaker::tick);
}

QString Diskwaker::registerJob()
{
    return m_jobFile.registerJob(
        kJobName,
        {{jobfile::JobName, QStringLiteral("2")},
         {jobfile::JobExeName, QStringLiteral("Diskwaker.exe")},
         {jobfile::JobIntervall, QStringLiteral("5")},
         {jobfile::JobDesc,
          QStringLiteral(
              "Dieser Job verhindert, dass die bei Optionen angegebenen Festplatten automatisch runter "
              "fahren. Mehre Festplatten können mit einem Komma getrennt werden. ( "
              "c:,d:\\mp3\\,\\\\netzwerk\\mp3 )")},
         {jobfile::JobActive, QStringLiteral("1")},
         {jobfile::isJobOption, QStringLiteral("1")}});
}

void Diskwaker::logFailure(const QString &action, const QString &detail, const QString &error)
{
    m_done.failed = true;
    tryStep([&] { WriteJobLog(m_context.dataPath(), kJobName, action, detail, error, 1); });
}

bool Diskwaker::start(const QStringList &arguments)
{
    const qint32 number = jobStartNumber(arguments);
    m_done.byHand = startedByHand(number);
    if (number == 0) {
        QString failure;
        tryStep([&] { failure = registerJob(); });
        m_done.what = registrationText(m_jobFile.path(), failure);
        return false;
    }
    m_schedulerHandle = number;
    tryStep([&] { m_folderList = m_jobFile.text(jobfile::JobOption, kJobName); });
    m_markerFolder = m_context.dataPath() + QStringLiteral("/spindown/");
    QDir().mkpath(m_markerFolder);
    if (m_folderList.isEmpty()) {
        // Nothing to keep awake is nothing that failed: the line says it,
        // and the run ends as one that did all there was to do.
        tryStep([&] {
            WriteJobLog(m_context.dataPath(), kJobName, QStringLiteral("Start"),
                        QStringLiteral("No Option Set"), QString(), 0);
        });
        m_done.what = QStringLiteral("no folders to keep awake ([JobOption] Diskwaker of %1 is empty)")
                          .arg(m_jobFile.path());
        return false;
    }
    m_fileScan = std::make_unique<DiskwakerFileScan>(m_options.driveType, m_options.openFolder);
    connect(m_fileScan.get(), &DiskwakerFileScan::FolderNotReadable, this,
            [this](const QString &folder, const QString &reason) {
                logFailure(QStringLiteral("ScanFolder"), folder,
                           QStringLiteral("Ordner nicht lesbar: %1").arg(reason));
            });
    connect(m_fileScan.get(), &DiskwakerFileScan::FindFile, this,
            [this](const QString &folder, const QString &name, const QString &, qint32) {
                fileScan_FindFile(folder, name);
            });
    if (IsMsgWindow(m_schedulerHandle)) {
        m_message.SetTarget(m_schedulerHandle);
        m_message.Send(MsgJobStart, 0, m_message.MessageHandle());
    }
    m_timer.start(m_options.tickMs);
    return true;
}

void Diskwaker::tick()
{
    if (gxmessage::IsWindow(m_schedulerHandle)) {
        m_message.SetTarget(m_schedulerHandle);
        m_message.Send(MsgJobEnd, 0, m_message.MessageHandle());
    }
    m_timer.stop();
    tryStep([&] { expireMarkers(); });
    tryStep([&] { ScanOptionFolders(); });
    m_done.what = QStringLiteral("%1 files read to keep their disks awake").arg(m_filesRead);
    if (m_foldersMissing > 0)
        m_done.what += QStringLiteral(", %1 folders not found").arg(m_foldersMissing);
    emit finished();
}

void Diskwaker::expireMarkers()
{
    // A marker is written empty at the moment its file is read, so its
    // modification time is the time of that read.
    const QDateTime now = wholeHour(m_options.clock());
    const QFileInfoList markers =
        QDir(m_markerFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &marker : markers) {
        if (wholeHour(marker.lastModified()).secsTo(now) / 3600 > kMarkerHours) {
            QFile file(marker.filePath());
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
            file.remove();
        }
    }
}

void Diskwaker::ScanOptionFolders()
{
    for (const QString &entry : m_folderList.split(u',')) {
        const QString item = entry.trimmed();
        if (!item.isEmpty() && QFileInfo(item).isDir()) {
            m_fileScan->bExit = false;
            m_fileScan->GetFiles(item);
        } else {
            ++m_foldersMissing;
            logFailure(QStringLiteral("ScanFolder"), item, QStringLiteral("Folder Not Found"));
        }
    }
}

void Diskwaker::fileScan_FindFile(const QString &sFolder, const QString &sFileName)
{
    const QString source = sFolder + sFileName;
    const QString marker = m_markerFolder + sFileName + QStringLiteral(".tmp");
    if (QFileInfo::exists(marker))
        return;
    // This folder's scan stops after this file, read or not.
    m_fileScan->bExit = true;
    if (m_options.beforeRead)
        m_options.beforeRead(source);
    // A file that could not be read kept no disk awake: it gets no marker,
    // so the next run tries it again, and the failure is logged.
    if (const QString why = readThrough(source); !why.isEmpty()) {
        logFailure(QStringLiteral("ReadFile"), source, QStringLiteral("Datei nicht lesbar: %1").arg(why));
        return;
    }
    writeEmptyMarker(marker);
    ++m_filesRead;
}

} // namespace tvl
