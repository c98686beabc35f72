#include "platform/safewrite/FileChange.h"

#include "platform/shell/FileBytes.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::safewrite {

using shell::systemText;

FileChange::~FileChange()
{
    closeAndUnlock();
}

bool FileChange::seamAllows(Step step)
{
    switch (seamAt(step, target())) {
    case SeamAction::Go:
        return true;
    case SeamAction::Kill:
        abandon();
        return m_status.fail(Killed, QStringLiteral("Stopped as by a kill: ") + target());
    case SeamAction::Refuse:
        return m_status.fail(step == Step::Waiting ? Busy : Refused,
                             QStringLiteral("Cannot write %1 (%2)").arg(target(), systemText(EACCES)));
    case SeamAction::Fail:
        break;
    }
    if (step == Step::Placed)
        return true; // nothing follows that could fail
    if (step == Step::Waiting)
        return m_status.fail(Busy, QStringLiteral("Another program is writing the file: ") + target());
    return m_status.fail(CannotWrite,
                         QStringLiteral("Cannot write %1 (%2)").arg(target(), systemText(ENOSPC)));
}

bool FileChange::seamAllowsBeside(Step step)
{
    if (seamAllows(step))
        return true;
    if (!killed())
        m_beside.drop();
    return false;
}

HeldFile::Taking FileChange::taking(const Options &options)
{
    m_options = options;
    return {options.create, options.waitMs, [this] { return seamAllows(Step::Waiting); }};
}

bool FileChange::open(const QString &path, const Options &options)
{
    return m_file.open(path, taking(options)) && seamAllows(Step::Locked);
}

bool FileChange::openAt(int folder, const QString &name, const Options &options)
{
    return m_file.openAt(folder, name, taking(options)) && seamAllows(Step::Locked);
}

bool FileChange::copy(qint64 offset, qint64 length)
{
    if (failed())
        return false;
    if (offset < 0 || length < 0 || offset > m_file.size() - length)
        return m_status.fail(CannotWrite, QStringLiteral("Cannot copy beyond the end of ") + target());
    m_content.copy(offset, length);
    return true;
}

bool FileChange::write(const char *data, qint64 size)
{
    if (failed())
        return false;
    m_content.write(data, size);
    return true;
}

bool FileChange::writeFile(const QString &source)
{
    if (failed())
        return false;
    const int fd =
        ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return m_status.fail(NotFound, QStringLiteral("Cannot read %1 (%2)").arg(source, systemText(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return m_status.fail(Refused, QStringLiteral("Not a file: ") + source);
    }
    m_content.addFile(fd, st.st_size);
    return true;
}

bool FileChange::prepare(const std::shared_ptr<WriteJournal> &journal)
{
    if (failed())
        return false;
    m_journal = journal;
    // Where the old bytes go: kept at their places, moved, or left out.
    const NewContent::Layout layout = m_content.layout();
    // A whole new content goes beside (readers see the file change in one
    // step) unless the caller wants it written over the file. A file with
    // other names is changed in place, so they all see the change, unless it
    // is a job's own output, whose other names keep what they hold.
    const bool linked = m_file.links() > 1;
    const bool newFileWanted = (layout.moved >= 0 || (!layout.kept && !m_options.overwrite)) && !linked;
    if (!exists() || newFileWanted || (linked && m_options.replaceLinked)) {
        switch (beside()) {
        case BesideChange::Made::Done:
            return true;
        case BesideChange::Made::Failed:
            return false;
        case BesideChange::Made::InPlace:
            if (linked && m_options.replaceLinked)
                return m_status.fail(Refused,
                                     QStringLiteral("Cannot replace %1, which has other names, by a new "
                                                    "file (its folder takes none, or not with its owner "
                                                    "and attributes)")
                                         .arg(target()));
            break;
        }
    }
    switch (m_inPlace.prepare(journal, layout.moved, m_options.keepTime)) {
    case InPlaceChange::Ready::Nothing:
        m_way = Way::Nothing;
        return true;
    case InPlaceChange::Ready::Ready:
        m_way = Way::InPlace;
        return true;
    case InPlaceChange::Ready::Failed:
        break;
    }
    return false;
}

BesideChange::Made FileChange::beside()
{
    using Made = BesideChange::Made;
    switch (seamAt(Step::Beside, target())) {
    case SeamAction::Go:
        break;
    case SeamAction::Kill:
        abandon();
        m_status.fail(Killed, QStringLiteral("Stopped as by a kill: ") + target());
        return Made::Failed;
    case SeamAction::Refuse:
        if (exists())
            return Made::InPlace;
        m_status.fail(
            Refused,
            QStringLiteral("Cannot write the new file of %1 (%2)").arg(target(), systemText(EACCES)));
        return Made::Failed;
    case SeamAction::Fail:
        m_status.fail(
            CannotWrite,
            QStringLiteral("Cannot write the new file of %1 (%2)").arg(target(), systemText(ENOSPC)));
        return Made::Failed;
    }
    const Made made = m_beside.make(m_journal);
    if (made != Made::Done)
        return made;
    m_way = Way::Beside;
    if (!seamAllows(Step::Journaled))
        return Made::Failed;
    switch (m_beside.write(m_options.keepTime)) {
    case Made::Done:
        break;
    case Made::InPlace:
        m_way = Way::Undecided;
        return Made::InPlace;
    case Made::Failed:
        return Made::Failed;
    }
    return seamAllowsBeside(Step::Written) ? Made::Done : Made::Failed;
}

bool FileChange::journaled()
{
    if (failed())
        return false;
    return m_way != Way::InPlace || seamAllows(Step::Journaled);
}

bool FileChange::apply()
{
    if (failed())
        return false;
    if (m_way != Way::InPlace)
        return true;
    if (!m_inPlace.write())
        return false;
    if (!seamAllows(Step::Written)) {
        undo();
        return false;
    }
    return true;
}

bool FileChange::synced()
{
    if (failed())
        return false;
    if (m_way == Way::Nothing)
        return true;
    if (syncError != 0) {
        m_status.fail(CannotWrite,
                      QStringLiteral("Cannot write %1 (%2)").arg(target(), systemText(syncError)));
        undo();
        return false;
    }
    if (!seamAllows(Step::Synced)) {
        undo();
        return false;
    }
    return true;
}

bool FileChange::place()
{
    if (failed())
        return false;
    if (m_way != Way::Beside)
        return true;
    if (!exists())
        return seamAllowsBeside(Step::Placing) && m_beside.takeName();
    return m_beside.nameBeside() && seamAllowsBeside(Step::Named) && m_beside.realAsRead() &&
           seamAllowsBeside(Step::Placing) && m_beside.replace();
}

bool FileChange::placed()
{
    if (failed())
        return false;
    if (m_way == Way::Nothing)
        return true;
    // The change stood once its new bytes were in the file, or its new file
    // at the name: what another program did since is a later edit, which
    // stays as that program left it.
    seamAllows(Step::Placed);
    return !killed();
}

void FileChange::undo()
{
    if (m_way == Way::Beside)
        m_beside.drop();
    else if (m_way == Way::InPlace)
        m_inPlace.undo();
}

int FileChange::takeOldFile()
{
    return m_way == Way::Beside && m_beside.placed() ? m_file.take() : -1;
}

void FileChange::closeAndUnlock()
{
    // A new file beside that was not placed goes; one placed is let go.
    m_beside.drop();
    // The change has ended, made or undone: its mark goes, then its record,
    // before the file is let go.
    const bool ended = m_inPlace.end();
    if (m_journal && id().known() && ended)
        m_journal->finish(id());
    m_file.close(); // and its lock
    m_journal.reset();
}

void FileChange::abandon()
{
    m_beside.abandon();
    m_file.close();
    m_inPlace.abandon();
    if (m_journal)
        m_journal->abandon();
    m_journal.reset();
}

} // namespace tvl::safewrite
