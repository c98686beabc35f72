#pragma once
// Walks a folder tree and reports every folder and file to its owner through
// FindFolder and FindFile. Each folder's subfolders come before its own files;
// entries are taken in name order (byte order of the names), so runs repeat.
// A symbolic link is reported as a link (FindLink), never as a file of its
// own: a file reached through a link is reported once, under its real path
// (in its own folder when the walk lists that folder, else after the files
// of the link's folder), so one file is never taken for two. Links to
// folders are not followed, so a link loop ends nothing; they, links whose
// target is missing and links that point at themselves are reported with
// what they are.
// A name that is not valid UTF-8 is never reported as a file or walked as a
// folder (its text would name another file): it is reported as such instead,
// and so is a folder that cannot be listed.
// One scanner never reports a folder's files twice (exact paths compared),
// so overlapping start folders are scanned once.
//
// The walk runs in steps: begin with GetFolder/GetFiles/FindChangedFolder and
// let step() report one file at a time (an owner drives step() from a zero
// timer so its window stays live), or call run() to finish at once.
#include "platform/shell/Drives.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tvl {

class GlobalValues;

class FileScan : public QObject {
    Q_OBJECT
public:
    // Reads FindChangedFolderLastDate from the settings and stamps the key
    // with the present moment (this scan becomes the last scan).
    explicit FileScan(GlobalValues &settings, QObject *parent = nullptr);

    // What a symbolic link met in a folder is.
    enum class LinkKind {
        ToFile,           // a file: reported under its real path (the target)
        ToFolder,         // a folder: not entered
        Dangling,         // its target cannot be reached (missing, refused)
        Loop,             // it points at itself, through one link or more
        UnstorableTarget, // a file whose real path is not valid UTF-8: not reported
    };
    Q_ENUM(LinkKind)

    // Set by the owner to stop the walk; the walk ends at its next check and
    // puts the previous scan date back into the settings.
    bool bExit = false;
    QDateTime FindChangedFolderLastDate;

    // Synchronous forms: walk to the end (or to bExit).
    void GetFiles(const QString &sFolder);
    void GetFolder(const QString &sFolder);
    void FindChangedFolder(const QString &sFolder);

    // Stepped form: queue a walk, then step() until it returns false.
    void beginGetFolder(const QString &sFolder);
    void beginGetFiles(const QString &sFolder);
    void beginFindChangedFolder(const QString &sFolder);
    bool step(); // reports up to one file; false when the walk is over
    bool isRunning() const { return !m_stack.isEmpty(); }
    void run();
    // Sets bExit and ends the walk at once, as its next check would.
    void abort()
    {
        bExit = true;
        CheckExit();
    }

    // Test seam: a folder for which it returns true cannot be listed.
    void setListFault(std::function<bool(const QString &folder)> fault) { m_listFault = std::move(fault); }

signals:
    // sFolder ends in "/"; sFileExtender lower case without the dot;
    // lDriveTyp 0 unknown, 1 removable, 2 fixed, 3 network, 4 CD-ROM, 5 RAM.
    void FindFile(const QString &sFolder, const QString &sFileName, const QString &sFileExtender,
                  int lDriveTyp);
    void FindFolder(const QString &sFolder, const QString &sParentFolder, const QString &sName);
    // Right after FindFolder of a folder whose files follow: their names, in
    // the order FindFile will report them (an owner may start reading ahead).
    void FilesListed(const QString &sFolder, const QStringList &names);
    // Right after FilesListed: the files of the folder whose files most
    // likely come next, as FilesListed will announce them then.
    void FilesAhead(const QString &sFolder, const QStringList &names);
    // Right after FindFolder: an entry of the folder whose name is not valid
    // UTF-8, as the file system gave it; a folder only in a walk that would
    // have entered it.
    void FindUnstorableName(const QString &sFolder, const QByteArray &name, bool isFolder);
    // Right after FindFolder: the folder is there but cannot be listed (no
    // right to read it, an I/O error), so whatever it holds is left out. A
    // folder that has gone in the meantime is not reported: it holds nothing.
    void FolderNotOpened(const QString &sFolder);
    // Right after FindFolder: an entry of the folder (or a link of it) that
    // is no file to read, a pipe, socket or device, never opened; why, as
    // the file is refused everywhere ("es ist eine Pipe, keine Datei").
    void FindSpecialFile(const QString &sFolder, const QByteArray &name, const QString &reason);
    // Right after FindFolder: a symbolic link of the folder, its name as the
    // file system gave it, and where it leads (for ToFile, ToFolder and
    // UnstorableTarget; the real path, as text).
    void FindLink(const QString &sFolder, const QByteArray &name, tvl::FileScan::LinkKind kind,
                  const QString &target);

private:
    enum class Mode { Walk, FilesOnly, Changed };
    struct Link {
        QByteArray name;
        LinkKind kind = LinkKind::Dangling;
        QString target;
        bool operator<(const Link &other) const { return name < other.name; }
    };
    struct Frame {
        QString path;     // as reported, with one trailing "/"
        QString realPath; // the same folder with links resolved, for the drive
        Mode mode = Mode::Walk;
        bool listed = false;
        bool refused = false; // could not be listed
        bool outside = false; // the outermost folder of a changed-folder walk
        QStringList folders;
        QStringList files;
        QList<std::pair<QByteArray, bool>> unstorable;  // names, and whether a folder
        QList<std::pair<QByteArray, QString>> specials; // names, and what they are
        QList<Link> links;
        QStringList linkedFiles; // real paths of the files links lead to
        qsizetype nextLinked = 0;
        qsizetype nextFolder = 0;
        qsizetype nextFile = -1; // -1: files not yet started
        int driveType = 0;
    };

    struct Listing {
        QStringList folders;
        QStringList files;
        QList<std::pair<QByteArray, bool>> unstorable;
        QList<std::pair<QByteArray, QString>> specials;
        QList<Link> links;
    };

    bool CheckExit();
    void push(const QString &path, const QString &realPath, Mode mode, bool outside = false);
    void list(Frame &frame);
    enum class ListOutcome { Listed, Missing, Refused };
    ListOutcome readListing(const QString &path, Listing &listing);
    void announceNextFiles(const QString &current);
    bool startFiles(Frame &frame); // false when the folder was visited already
    // The link name in the folder open as dirFd, whose path is path; none for
    // a link to a special file (skipped as such a file is).
    static std::optional<Link> readLink(int dirFd, const char *name, const QByteArray &path);
    // Reports the file a link leads to unless it is reported (or comes) in
    // its own folder, or was reported already; false when it is not.
    bool reportLinkedFile(const QString &realPath);
    bool changedSince(const QString &path) const;
    int driveTypeOf(const QString &realPath);

    GlobalValues &m_settings;
    QString m_storedDate;
    QSet<QString> m_visited;
    QSet<QString> m_listedReal;  // real paths of the folders whose files are reported
    QSet<QString> m_linkedFiles; // real paths of the files reported through a link
    QList<Frame> m_stack;
    QHash<QString, Listing> m_ahead; // folders listed before the walk reached them
    QList<shell::DriveInfo> m_drives;
    bool m_drivesRead = false;
    std::function<bool(const QString &)> m_listFault;
};

} // namespace tvl
