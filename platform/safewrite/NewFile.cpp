#include "platform/safewrite/NewFile.h"

#include "platform/fileid/MountAbilities.h"
#include "platform/fileid/Rename.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/safewrite/WriteSeam.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tvl::safewrite {

using fileid::Ability;
using fileid::FileId;
using fileid::identify;
using fileid::mountLacks;
using fileid::noteMountLacks;
using fileid::renameNoReplace;
using fileid::renameWithFlags;
using shell::systemText;

namespace {

// The name of a new file beside a real file of that name: hidden, unique,
// and recognisable as the layer's own.
QByteArray newFileName(const QByteArray &name)
{
    const QByteArray unique = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray plain = '.' + name + ".tavolier-new-" + unique;
    if (plain.size() <= NAME_MAX)
        return plain;
    return ".tavolier-new-" + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex() + '-' + unique;
}

// Whether an open file without a name can be given one through /proc.
bool procLinks()
{
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

bool refusal(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

NewFile::~NewFile()
{
    drop();
}

QByteArray NewFile::at(const QByteArray &name) const
{
    return m_dir == AT_FDCWD ? m_base + name : name;
}

NewFile::Made NewFile::make(int folder, const QByteArray &path, const QString &target,
                            const NewFileRecord &record, const std::shared_ptr<WriteJournal> &journal,
                            QString *why)
{
    m_dir = folder;
    m_journal = journal;
    m_real = record.file;
    const qsizetype slash = path.lastIndexOf('/');
    m_base = path.left(slash + 1);
    const QByteArray leaf = path.mid(slash + 1);
    m_leaf = leaf;
    m_realName = at(leaf);
    const bool replacement = record.file.known();
    const unsigned mode = replacement ? 0600 : 0666;
    NewFileRecord made = record;
    QByteArray beside = newFileName(leaf);
    m_name = at(beside);
    made.path = m_base + beside;
    const auto failed = [&](int error) {
        *why = QStringLiteral("Cannot write the new file of %1 (%2)").arg(target, systemText(error));
        return refusal(error) ? Made::Refused : Made::Failed;
    };
    const auto notRecorded = [&] {
        *why = QStringLiteral("Cannot put the new file of %1 on record: %2").arg(target, *why);
        return Made::Failed;
    };
    // Made without a name where the file system can: a kill leaves nothing
    // of it. It gets its name only once whole; a new file takes the real
    // name at once, a replacement first a name beside, which its record
    // (synced before) names with its identity.
    const bool unnamed = procLinks() && fileSystemSeam().unnamedFiles;
    const QByteArray here = m_dir == AT_FDCWD ? (slash <= 0 ? QByteArray("/") : path.left(slash)) : ".";
    m_fd = unnamed ? ::openat(m_dir, here.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
    if (m_fd >= 0) {
        if (!replacement) {
            m_name = m_realName;
            m_path = path;
            return Made::Done;
        }
        m_path = made.path;
        return recordIdentity(made, why) ? Made::Done : notRecorded();
    }
    if (unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return failed(errno);
    // A file system that makes no file without a name: its name is on
    // record, on the disk, before it is made; its identity too, before it
    // gets any byte, so what a kill leaves is known by it.
    for (int attempt = 0; m_fd < 0; ++attempt) {
        if (!m_journal->addNewFile(made, why) || !m_journal->sync(why))
            return notRecorded();
        m_fd = ::openat(m_dir, m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd < 0 && errno == EEXIST && attempt < 8) {
            beside = newFileName(leaf);
            m_name = at(beside);
            made.path = m_base + beside;
            continue;
        }
        if (m_fd < 0)
            return failed(errno);
    }
    m_path = made.path;
    m_named = true;
    if (!recordIdentity(made, why))
        return notRecorded();
    if (!m_journal->sync(why)) {
        drop();
        return notRecorded();
    }
    return Made::Done;
}

bool NewFile::recordIdentity(NewFileRecord record, QString *why)
{
    record.path = m_path;
    if (!identify(m_fd, record.made)) {
        *why = systemText(errno);
    } else if (m_journal->addNewFile(record, why)) {
        m_made = record.made;
        m_record = record;
        return m_recorded = true;
    }
    drop();
    return false;
}

bool NewFile::nameBeside()
{
    if (m_named)
        return true;
    if (::linkat(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(m_fd)).constData(), m_dir,
                 m_name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    m_named = true;
    return true;
}

bool NewFile::mountRefusesOpen() const
{
    return mountLacks(m_dir, m_name, Ability::RenameOpenFiles);
}

bool NewFile::close()
{
    if (m_fd < 0)
        return true;
    return ::close(std::exchange(m_fd, -1)) == 0;
}

bool NewFile::takeName()
{
    if (!m_named)
        return ::linkat(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(m_fd)).constData(), m_dir,
                        m_realName.constData(), AT_SYMLINK_FOLLOW) == 0;
    // Where the file system knows no rename flags, a second name may be
    // made: the first one is then removed as a name of its own.
    bool linked = false;
    if (mountRefusesOpen() && !close())
        return false;
    const auto rename = [&] { return renameNoReplace(m_dir, m_name, m_dir, m_realName, &linked); };
    int error = m_fd < 0 ? shell::whileBusy(rename) : rename();
    if (error == EBUSY && m_fd >= 0) {
        noteMountLacks(m_dir, m_name, Ability::RenameOpenFiles);
        if (!close())
            return false;
        error = shell::whileBusy(rename);
    }
    if (error != 0)
        return false;
    m_named = false;
    if (linked)
        removeBeside(m_made);
    return true;
}

bool NewFile::replace(bool *exchanged, bool *refused)
{
    if (refused)
        *refused = false;
    const bool closed = m_fd < 0 && mountRefusesOpen();
    if (closed && !settleClosed())
        return false;
    // Exchanged where the mount knows the rename flags, else renamed over
    // it. Closed, on a mount that refuses renames over an open file, while
    // the real file's close is still on its way there (a refused rename
    // over a file still open leaves both as they were).
    const auto over = [&] {
        return ::renameat(m_dir, m_name.constData(), m_dir, m_realName.constData()) == 0 ? 0 : errno;
    };
    const int error = renameWithFlags(
        m_dir, m_name, m_dir, m_realName, RENAME_EXCHANGE,
        [&] { return closed ? shell::whileBusy(over) : over(); }, exchanged);
    if (error == EBUSY && refused) {
        noteMountLacks(m_dir, m_name, Ability::RenameOpenFiles);
        *refused = true;
    }
    if (error != 0)
        return false;
    m_named = false;
    return true;
}

bool NewFile::settleClosed()
{
    // A FUSE driver hears of a close only after it returned, and an SMB
    // share asked to rename a file over another while it still holds the
    // first one open removes the other and then refuses (the client library
    // takes a refused rename for a taken name and removes it first): the
    // real file would be gone, the new one not in its place. A rename to a
    // free name, which the share refuses too while it holds the file and
    // which removes nothing, proves it closed there. Where a kill comes
    // between, the second name is on record with the first.
    if (!m_named)
        return true;
    const QByteArray second = newFileName(m_leaf);
    NewFileRecord record = m_record;
    record.path = m_base + second;
    QString why;
    if (m_recorded && !(m_journal->addNewFile(record, &why) && m_journal->sync(&why))) {
        errno = EIO;
        return false;
    }
    const QByteArray name = at(second);
    if (shell::whileBusy([&] {
            return ::renameat(m_dir, m_name.constData(), m_dir, name.constData()) == 0 ? 0 : errno;
        }) != 0)
        return false;
    m_name = name;
    m_path = record.path;
    m_record = record;
    return true;
}

bool NewFile::exchangeBack()
{
    if (::renameat2(m_dir, m_name.constData(), m_dir, m_realName.constData(), RENAME_EXCHANGE) != 0) {
        // The next start puts the replaced file back.
        m_journal->keepFor(m_real);
        return false;
    }
    m_named = true;
    return true;
}

void NewFile::removeBeside(const FileId &file)
{
    if (!unlinkOwn(m_name))
        m_journal->keepFor(file);
}

bool NewFile::unlinkOwn(const QByteArray &name)
{
    if (const auto fails = fileSystemSeam().unlinkFails) {
        if (const int error = fails(name)) {
            errno = error;
            return false;
        }
    }
    // Closed just before where the mount refuses to remove an open file.
    return m_fd < 0 ? shell::removeClosed(m_dir, name)
                    : ::unlinkat(m_dir, name.constData(), 0) == 0 || errno == ENOENT;
}

void NewFile::drop()
{
    if (m_fd < 0 && !m_named)
        return;
    // Closed first: a mount may refuse to remove an open file (SMB).
    close();
    if (m_named && !unlinkOwn(m_name) && m_recorded)
        m_journal->keepFor(m_real.known() ? m_real : m_made);
    m_named = false;
    m_recorded = false;
}

void NewFile::abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_named = false;
    m_journal.reset();
}

} // namespace tvl::safewrite
