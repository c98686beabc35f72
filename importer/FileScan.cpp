/*
 * Walks a folder tree depth-first on an explicit stack of Frames, so step() can stop after each
 * reported file and resume later. Each frame is listed once (or takes a listing announceNextFiles
 * read ahead into m_ahead), pushes its subfolders one per pass, then enters its files phase, where
 * startFiles emits the folder's entries and step() reports one file per call, then the files its
 * links lead to. m_visited, m_listedReal and m_linkedFiles persist across walks of one scanner, so
 * later walks skip what was reported. A begin call must queue a frame before step() or run() does
 * anything.
 */
#include "importer/FileScan.h"

#include "foundation/GlobalValues.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace tvl {

namespace {

// The stored scan date is read and written in this form, to the second.
const QString kDateFormat = QStringLiteral("yyyy.MM.dd HH:mm:ss");
const QString kDateKey = QStringLiteral("FindChangedFolderLastDate");

QString withSlash(const QString &folder)
{
    // Gives an absolute, cleaned path with one trailing slash: "x/../y" in /home becomes
    // "/home/y/", while "/" stays "/".
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

// The parent folder as a folder object names it: no trailing "/".
QString parentName(const QString &folder)
{
    QString path = folder;
    // Trailing slashes go first, keeping a lone "/": "/a/b/" gives "/a", "/a/" gives "/", and "/"
    // or a name without a slash gives an empty string.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == u"/")
        return QString();
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString extensionOf(const QString &name)
{
    // The text after the last dot, lower-cased: "x.tar.GZ" gives "gz"; a name without a dot gives
    // an empty string.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

FileScan::FileScan(GlobalValues &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    // A missing key reads as the given default. When the stored text does not parse, the date
    // stays invalid, changedSince counts every folder as changed and the key is not overwritten.
    m_storedDate =
        m_settings.GetKeyValue(QStringLiteral("Global"), kDateKey, QStringLiteral("2010.05.31 08:00:00"));
    FindChangedFolderLastDate = QDateTime::fromString(m_storedDate.trimmed(), kDateFormat);
    if (FindChangedFolderLastDate.isValid())
        m_settings.StoreKeyValue(QStringLiteral("Global"), kDateKey,
                                 QDateTime::currentDateTime().toString(kDateFormat));
}

bool FileScan::CheckExit()
{
    // The date put back is the one the constructor read, after it had stamped the key with the
    // present moment.
    if (bExit) {
        // An aborted scan leaves the previous scan date in place.
        if (FindChangedFolderLastDate.isValid())
            m_settings.StoreKeyValue(QStringLiteral("Global"), kDateKey,
                                     FindChangedFolderLastDate.toString(kDateFormat));
        // m_visited is kept, so folders whose files were reported are not reported again by a
        // later walk of this scanner.
        m_stack.clear();
        m_ahead.clear();
    }
    return bExit;
}

void FileScan::GetFiles(const QString &sFolder)
{
    beginGetFiles(sFolder);
    run();
}

void FileScan::GetFolder(const QString &sFolder)
{
    beginGetFolder(sFolder);
    run();
}

void FileScan::FindChangedFolder(const QString &sFolder)
{
    beginFindChangedFolder(sFolder);
    run();
}

void FileScan::beginGetFolder(const QString &sFolder)
{
    // The reported path keeps the caller's spelling; the canonical path serves only the drive
    // lookup, and a path without one (it does not exist) stands in for itself.
    const QString path = withSlash(sFolder);
    const QString real = QFileInfo(path).canonicalFilePath();
    push(path, real.isEmpty() ? path : withSlash(real), Mode::Walk);
}

void FileScan::beginGetFiles(const QString &sFolder)
{
    const QString path = withSlash(sFolder);
    const QString real = QFileInfo(path).canonicalFilePath();
    push(path, real.isEmpty() ? path : withSlash(real), Mode::FilesOnly);
}

void FileScan::beginFindChangedFolder(const QString &sFolder)
{
    const QString path = withSlash(sFolder);
    const QString real = QFileInfo(path).canonicalFilePath();
    // Only this outermost frame is marked outside, so only it queues its own files after its
    // subfolders.
    push(path, real.isEmpty() ? path : withSlash(real), Mode::Changed, true);
}

void FileScan::push(const QString &path, const QString &realPath, Mode mode, bool outside)
{
    if (bExit)
        return;
    // Only Walk frames are dropped here when visited; the other modes are checked in startFiles,
    // where the visit is recorded.
    if (mode == Mode::Walk && m_visited.contains(path))
        return;
    Frame frame;
    frame.path = path;
    frame.realPath = realPath;
    frame.mode = mode;
    frame.outside = outside;
    m_stack.append(std::move(frame));
}

void FileScan::run()
{
    while (step()) {
    }
}

void FileScan::list(Frame &frame)
{
    // A listing read ahead is used once and erased, so a later visit of the same path reads the
    // folder afresh.
    frame.listed = true;
    const auto ahead = m_ahead.constFind(frame.path);
    if (ahead != m_ahead.constEnd()) {
        frame.folders = ahead->folders;
        frame.files = ahead->files;
        frame.unstorable = ahead->unstorable;
        frame.specials = ahead->specials;
        frame.links = ahead->links;
        m_ahead.erase(ahead);
        return;
    }
    Listing listing;
    switch (readListing(frame.path, listing)) {
    case ListOutcome::Listed:
        frame.folders = std::move(listing.folders);
        frame.files = std::move(listing.files);
        frame.unstorable = std::move(listing.unstorable);
        frame.specials = std::move(listing.specials);
        frame.links = std::move(listing.links);
        break;
    case ListOutcome::Refused:
        frame.refused = true; // told when its files would come
        break;
    // A folder gone meanwhile stays unrefused and empty: FindFolder still reports it, but no
    // FolderNotOpened follows.
    case ListOutcome::Missing:
        break;
    }
}

FileScan::ListOutcome FileScan::readListing(const QString &path, Listing &listing)
{
    if (m_listFault && m_listFault(path))
        return ListOutcome::Refused;
    const QByteArray native = QFile::encodeName(path);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? ListOutcome::Missing : ListOutcome::Refused;
    std::vector<QByteArray> folders;
    std::vector<QByteArray> files;
    const QByteArray folder = native.endsWith('/') ? native : native + '/';
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        // When the entry carries no type, the entry itself is examined without following a link;
        // one that cannot be examined is left out.
        if (type == DT_UNKNOWN) {
            struct stat own {};
            if (::fstatat(::dirfd(dir), name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(own.st_mode);
        }
        if (type == DT_LNK) {
            // A link is never entered nor read under its own name: that is
            // how loops, and one file taken for two, are avoided.
            if (std::optional<Link> link = readLink(::dirfd(dir), name, folder + name)) {
                listing.links.append(std::move(*link));
            } else {
                // readLink gave none because the target is special; it is examined again to name
                // what it is, and dropped if that fails.
                struct stat target {};
                if (::fstatat(::dirfd(dir), name, &target, 0) == 0)
                    listing.specials.append({QByteArray(name), shell::notRegularReason(target.st_mode)});
            }
            continue;
        }
        if (type != DT_DIR && type != DT_REG) {
            // A pipe, socket or device is never opened, only named.
            if (type != DT_UNKNOWN)
                listing.specials.append({QByteArray(name), shell::notRegularReason(DTTOIF(type))});
            continue;
        }
        // Names are tested as raw bytes before decoding, as a name that is not valid UTF-8 would
        // decode to the text of another file.
        if (!shell::isStorableName(QByteArray::fromRawData(name, qsizetype(std::strlen(name)))))
            listing.unstorable.append({QByteArray(name), type == DT_DIR});
        else if (type == DT_DIR)
            folders.emplace_back(name);
        else
            files.emplace_back(name);
    }
    ::closedir(dir);
    // Sorting the bytes before decoding makes the order the names' byte order, the same on every
    // run.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    std::sort(listing.unstorable.begin(), listing.unstorable.end());
    std::sort(listing.specials.begin(), listing.specials.end());
    std::sort(listing.links.begin(), listing.links.end());
    listing.folders.reserve(qsizetype(folders.size()));
    for (const QByteArray &name : folders)
        listing.folders.append(QFile::decodeName(name));
    listing.files.reserve(qsizetype(files.size()));
    for (const QByteArray &name : files)
        listing.files.append(QFile::decodeName(name));
    return ListOutcome::Listed;
}

std::optional<FileScan::Link> FileScan::readLink(int dirFd, const char *name, const QByteArray &path)
{
    Link link;
    link.name = QByteArray(name);
    struct stat st {};
    // Examined following the link: ELOOP means a cycle of links, any other failure a missing or
    // unreachable target.
    if (::fstatat(dirFd, name, &st, 0) != 0) {
        link.kind = errno == ELOOP ? LinkKind::Loop : LinkKind::Dangling;
        return link;
    }
    if (S_ISDIR(st.st_mode))
        link.kind = LinkKind::ToFolder;
    else if (S_ISREG(st.st_mode))
        link.kind = LinkKind::ToFile;
    else
        return std::nullopt; // a special file: skipped, as one met in the folder itself
    // The path is resolved again for the real path; a failure now means the link changed since
    // fstatat.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr), &std::free);
    if (!real) {
        link.kind = errno == ELOOP ? LinkKind::Loop : LinkKind::Dangling; // changed meanwhile
        return link;
    }
    const QByteArray target(real.get());
    if (shell::isStorableName(target)) {
        link.target = QFile::decodeName(target);
    } else {
        link.target = shell::escapedName(target);
        if (link.kind == LinkKind::ToFile)
            link.kind = LinkKind::UnstorableTarget;
    }
    return link;
}

bool FileScan::reportLinkedFile(const QString &realPath)
{
    // "/m/d/f.txt" splits into folder "/m/d/" and name "f.txt"; the slash-ended folder matches the
    // real paths held in m_listedReal.
    const qsizetype slash = realPath.lastIndexOf(u'/');
    const QString folder = realPath.left(slash + 1);
    // A file whose folder has had its files reported needs no second report, and each linked file
    // is reported once; startFiles in turn drops such files from a later listing.
    if (m_listedReal.contains(folder) || m_linkedFiles.contains(realPath))
        return false;
    m_linkedFiles.insert(realPath);
    const QString name = realPath.mid(slash + 1);
    emit FindFile(folder, name, extensionOf(name), driveTypeOf(folder));
    return true;
}

void FileScan::announceNextFiles(const QString &current)
{
    // Only in a plain walk, where the order is known: after the folder at the
    // top of the stack come the files of the next subfolder of a folder
    // below it (its first folder without subfolders, listed now and not
    // again) or, when there is none, that folder's own files.
    if (m_stack.isEmpty() || m_stack.last().path != current)
        return;
    // Looks below the top frame, nearest first: with /a/ below whose next subfolder b holds only
    // c, which has no subfolders, the files of /a/b/c/ are announced. A frame of another mode ends
    // the search.
    for (qsizetype level = m_stack.size() - 2; level >= 0; --level) {
        const Frame &below = m_stack[level];
        if (below.mode != Mode::Walk)
            return;
        if (below.nextFolder >= below.folders.size()) {
            if (below.files.isEmpty())
                continue;
            if (!m_visited.contains(below.path))
                emit FilesAhead(below.path, below.files);
            return;
        }
        QString next = below.path + below.folders[below.nextFolder] + u'/';
        for (;;) {
            if (m_visited.contains(next))
                return;
            auto known = m_ahead.constFind(next);
            if (known == m_ahead.constEnd()) {
                Listing listing;
                if (readListing(next, listing) != ListOutcome::Listed)
                    return; // the walk meets it and says why
                // Kept in m_ahead, so list() takes it instead of reading the folder again.
                known = m_ahead.insert(next, std::move(listing));
            }
            if (known->folders.isEmpty()) {
                const QStringList files = known->files;
                if (!files.isEmpty())
                    emit FilesAhead(next, files);
                return;
            }
            next += known->folders.first() + u'/';
        }
    }
}

bool FileScan::startFiles(Frame &frame)
{
    if (bExit || m_visited.contains(frame.path))
        return false;
    m_visited.insert(frame.path);
    // A refused folder is not recorded, so files reached through links into it are still reported.
    if (!frame.refused)
        m_listedReal.insert(frame.realPath);
    // A file reported through a link before is not reported again.
    if (!m_linkedFiles.isEmpty())
        frame.files.removeIf(
            [&](const QString &name) { return m_linkedFiles.contains(frame.realPath + name); });
    // Only links to files lead to files reported after this folder's own.
    for (const Link &link : std::as_const(frame.links))
        if (link.kind == LinkKind::ToFile)
            frame.linkedFiles << link.target;
    // Looked up once per folder; every FindFile of this frame uses it.
    frame.driveType = driveTypeOf(frame.realPath);
    // A nextFile of 0 puts the frame into its files phase in step().
    frame.nextFile = 0;
    // Copies: a handler may start another walk and move the stack.
    const QString folder = frame.path;
    const QStringList files = frame.files;
    const auto unstorable = frame.unstorable;
    const auto specials = frame.specials;
    const auto links = frame.links;
    const bool walked = frame.mode == Mode::Walk;
    const bool refused = frame.refused;
    // The signals follow a fixed order: FindFolder, FolderNotOpened, unstorable names, special
    // files, links, FilesListed, then FilesAhead.
    emit FindFolder(folder, parentName(folder), QString());
    if (refused)
        emit FolderNotOpened(folder);
    for (const auto &[name, isFolder] : unstorable) {
        // Unstorable folders and links to folders are reported only from a Walk frame; FilesOnly
        // frames report what concerns files.
        if (!isFolder || walked)
            emit FindUnstorableName(folder, name, isFolder);
    }
    for (const auto &[name, reason] : specials)
        emit FindSpecialFile(folder, name, reason);
    for (const Link &link : links) {
        if (link.kind != LinkKind::ToFolder || walked)
            emit FindLink(folder, link.name, link.kind, link.target);
    }
    emit FilesListed(folder, files);
    announceNextFiles(folder);
    return true;
}

int FileScan::driveTypeOf(const QString &realPath)
{
    if (!m_drivesRead) {
        m_drives = shell::drives(false); // types only: no file system is asked for its sizes
        m_drivesRead = true;
    }
    const shell::DriveInfo *best = nullptr;
    for (const shell::DriveInfo &drive : m_drives) {
        const QString root = drive.rootPath.endsWith(u'/') ? drive.rootPath : drive.rootPath + u'/';
        // The longest matching root wins: "/media/cd/x/" matches "/" and "/media/cd", and the
        // latter is chosen; of equally long roots the later one wins.
        if (realPath.startsWith(root) && (!best || drive.rootPath.size() >= best->rootPath.size()))
            best = &drive;
    }
    return best ? best->driveType : shell::DriveUnknown;
}

bool FileScan::changedSince(const QString &path) const
{
    if (!FindChangedFolderLastDate.isValid())
        return true;
    // A folder's modification time moves when entries are added, removed or renamed in it, not
    // when a file in it is rewritten in place.
    return QFileInfo(path).lastModified() > FindChangedFolderLastDate;
}

bool FileScan::step()
{
    // Loops until a file is reported (true) or the stack empties or a stop ends it (false); frames
    // with nothing to report are passed through within the same call.
    while (!m_stack.isEmpty()) {
        Frame &frame = m_stack.last();
        // Files phase: one file per step; the check for a stop request comes
        // after the owner had the chance to handle events.
        if (frame.nextFile >= 0) {
            if ((frame.nextFile > 0 || frame.nextLinked > 0) && CheckExit())
                return false;
            if (frame.nextFile < frame.files.size()) {
                // Copies: a handler may start another walk and move the stack.
                const QString name = frame.files[frame.nextFile++];
                const QString folder = frame.path;
                emit FindFile(folder, name, extensionOf(name), frame.driveType);
                return true;
            }
            // Then the files the folder's links lead to, where the walk
            // does not report them in their own folder.
            while (frame.nextLinked < frame.linkedFiles.size()) {
                const QString target = frame.linkedFiles[frame.nextLinked++];
                // A linked file that needs no report moves on to the next, so one call still
                // reports at most one file.
                if (reportLinkedFile(target))
                    return true;
            }
            // Files and linked files are done, so the folder is finished.
            m_stack.removeLast();
            continue;
        }
        if (!frame.listed)
            list(frame);
        // A FilesOnly frame enters no subfolder; if its folder was visited already, it is dropped
        // unreported.
        if (frame.mode == Mode::FilesOnly) {
            if (!startFiles(frame))
                m_stack.removeLast();
            continue;
        }
        if (frame.nextFolder < frame.folders.size()) {
            if (CheckExit())
                return false;
            const QString name = frame.folders[frame.nextFolder++];
            // The real path is extended by the name, not resolved again; a subfolder that is a
            // link never gets here, as links are listed apart from folders.
            const QString child = frame.path + name + u'/';
            const QString realChild = frame.realPath + name + u'/';
            if (frame.mode == Mode::Walk) {
                push(child, realChild, Mode::Walk);
            } else {
                // A changed folder's files come before its subfolders' files.
                const bool changed = changedSince(child);
                // The FilesOnly frame is pushed last, so it sits on top and runs before the
                // Changed frame of the same folder.
                push(child, realChild, Mode::Changed);
                if (changed)
                    push(child, realChild, Mode::FilesOnly);
            }
            continue;
        }
        if (frame.mode == Mode::Walk) {
            if (CheckExit())
                return false;
            // A folder visited by an earlier walk is dropped without a second report.
            if (!startFiles(frame))
                m_stack.removeLast();
            continue;
        }
        // Changed-folder walk, all subfolders done.
        const bool ownFiles = frame.outside && changedSince(frame.path);
        const QString path = frame.path;
        const QString real = frame.realPath;
        // The frame is copied and popped before the signal, as a handler may start another walk
        // and move the stack.
        m_stack.removeLast();
        // Every folder of a changed walk is reported here once its subfolders are done, with no
        // parent name.
        emit FindFolder(path, QString(), QString());
        if (ownFiles)
            push(path, real, Mode::FilesOnly);
    }
    m_ahead.clear(); // a later walk lists its folders afresh
    return false;
}

} // namespace tvl
