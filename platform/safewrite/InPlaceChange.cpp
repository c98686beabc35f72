#include "platform/safewrite/InPlaceChange.h"

#include "platform/fileid/WriteRun.h"
#include "platform/safewrite/ChangeMark.h"
#include "platform/safewrite/ChangeStatus.h"
#include "platform/safewrite/HeldFile.h"
#include "platform/safewrite/NewContent.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/safewrite/WriteSeam.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <cerrno>
#include <fcntl.h>
#include <zlib.h>

namespace tvl::safewrite {

using fileid::Ability;
using fileid::WriteRun;
using shell::systemText;

InPlaceChange::Ready InPlaceChange::prepare(const std::shared_ptr<WriteJournal> &journal, qint64 moved,
                                            bool keepTime)
{
    m_journal = journal;
    m_keepTime = keepTime;
    if (!findRanges(moved))
        return Ready::Nothing;
    if (!putOnRecord())
        return Ready::Failed;
    // The old bytes on record are the file's only while no other program
    // wrote into it as they were read. (Where another file was put at its
    // name, the last look before the change is reported sees it.)
    if (!m_file.showsAsRead(m_file.asRead()))
        return m_status.changedMeanwhile(m_file.target()), Ready::Failed;
    return putChangeMark() ? Ready::Ready : Ready::Failed;
}

bool InPlaceChange::findRanges(qint64 moved)
{
    m_ranges.clear();
    m_moving = moved >= 0;
    const qint64 size = m_file.size(), length = m_content.length();
    if (m_moving) {
        // Old bytes move: everything from the first change on is written anew.
        const qint64 from = qMin(moved, m_content.firstChange());
        m_ranges.push_back({from, qMax<qint64>(0, size - from), length - from});
        return true;
    }
    m_oldBytes.clear();
    qint64 at = 0;
    for (const NewContent::Piece &p : m_content.pieces()) {
        // New bytes the file holds already change nothing. The old bytes
        // read for that go on record as they are.
        QByteArray old;
        if (p.from < 0 && at < size)
            old = m_file.read(at, qMin(p.length, size - at));
        const bool same = p.kept(at) || (p.from < 0 && old == p.bytes);
        if (!same) {
            m_ranges.push_back({at, qBound<qint64>(0, size - at, p.length), p.length});
            m_oldBytes.push_back(std::move(old));
        }
        at += p.length;
    }
    if (length < size)
        m_ranges.push_back({length, size - length, 0});
    return !m_ranges.empty();
}

bool InPlaceChange::putOnRecord()
{
    UndoRecord u;
    u.file = m_file.id();
    u.path = m_file.path();
    u.folder = m_file.folderId();
    u.oldLength = m_file.size();
    u.newLength = m_content.length();
    u.oldTime = m_file.modified();
    u.keepTime = m_keepTime;
    u.ranges = m_ranges;
    m_change = newChangeNumber();
    u.change = m_change;
    QString why;
    const int fd = m_file.handle();
    m_recordAt = m_journal->addUndo(
        u,
        [&](RecordWriter &record) {
            m_sums.assign(m_ranges.size(), {0, 0});
            for (size_t i = 0; i < m_ranges.size(); ++i) {
                const UndoRecord::Range &r = m_ranges[i];
                const QByteArray *old = i < m_oldBytes.size() ? &m_oldBytes[i] : nullptr;
                const bool oldOnRecord = old && old->size() == r.oldLength
                                             ? record.add(old->constData(), r.oldLength, &m_sums[i].first)
                                             : record.addFrom(fd, r.offset, r.oldLength, &m_sums[i].first);
                if (!oldOnRecord || !m_content.addTo(record, r.offset, r.newLength, &m_sums[i].second, fd))
                    return false;
            }
            return true;
        },
        &m_dataAt, &why);
    m_oldBytes.clear();
    if (m_recordAt < 0)
        return m_status.fail(ChangeStatus::CannotWrite, why);
    return true;
}

bool InPlaceChange::putChangeMark()
{
    ChangeMark mark;
    mark.file = identityCheck(m_file.id());
    mark.change = m_change;
    mark.oldLength = m_file.size();
    mark.newLength = m_content.length();
    // The ranges, each with the checksums of its old and new bytes taken as
    // they went into the record; more than two are joined in two spans,
    // split where they lie farthest apart (a tag at the start, a record at
    // the end), with what lies between ranges, the same in the old and the
    // new file.
    size_t split = m_ranges.size();
    if (m_ranges.size() > kMarkSpans) {
        qint64 widest = -1;
        for (size_t i = 1; i < m_ranges.size(); ++i) {
            const qint64 gap = m_ranges[i].offset - (m_ranges[i - 1].offset + m_ranges[i - 1].oldLength);
            if (gap > widest) {
                widest = gap;
                split = i;
            }
        }
    }
    const auto addSpan = [&](size_t from, size_t to) {
        ChangeMark::Span span{m_ranges[from].offset, 0, 0, 0, 0};
        qint64 end = span.offset;
        for (size_t i = from; i < to; ++i) {
            const UndoRecord::Range &r = m_ranges[i];
            // The unchanged bytes before the range (the file is not touched yet).
            const qint64 between = r.offset - end;
            quint32 gap = 0;
            if (!checksumOf(m_file.handle(), end, between, gap))
                return false;
            span.oldSum = quint32(::crc32_combine(::crc32_combine(span.oldSum, gap, z_off_t(between)),
                                                  m_sums[i].first, z_off_t(r.oldLength)));
            span.newSum = quint32(::crc32_combine(::crc32_combine(span.newSum, gap, z_off_t(between)),
                                                  m_sums[i].second, z_off_t(r.newLength)));
            span.oldLength += between + r.oldLength;
            span.newLength += between + r.newLength;
            end = r.offset + r.oldLength;
        }
        mark.spans.push_back(span);
        return true;
    };
    bool summed = true;
    if (split >= m_ranges.size()) {
        for (size_t i = 0; i < m_ranges.size() && summed; ++i)
            summed = addSpan(i, i + 1);
    } else {
        summed = addSpan(0, split) && addSpan(split, m_ranges.size());
    }
    const QString &target = m_file.target();
    if (!summed)
        return m_status.fail(ChangeStatus::CannotWrite,
                             QStringLiteral("Cannot read %1 (%2)").arg(target, systemText(errno)));
    // A mount that keeps no user attributes is asked once.
    if (!m_file.mountLacks(Ability::UserAttributes) && !m_file.mountLacks(Ability::ExtendedAttributes)) {
        if (putMark(m_file.handle(), mark)) {
            m_marked = true;
        } else if (errno == ENOSPC || errno == EDQUOT || errno == EIO) {
            // A disk that takes no more: nothing is written that a mark could not go with.
            return m_status.fail(
                ChangeStatus::CannotWrite,
                QStringLiteral("Cannot mark %1 as being written (%2)").arg(target, systemText(errno)));
        } else if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            m_file.noteMountLacks(Ability::UserAttributes);
        }
    }
    // Elsewhere (a file system that keeps no attributes, or none of a
    // user's) only this station's journal tells that the file is changing.
    // The mark moved the change time: this is the file as this writer left it.
    if (!m_file.look(m_left))
        return m_status.fail(ChangeStatus::CannotWrite,
                             QStringLiteral("Cannot read %1 (%2)").arg(target, systemText(errno)));
    return true;
}

bool InPlaceChange::write()
{
    // Nothing is written into a file another program changed since this
    // writer read it.
    if (!m_file.showsAsRead(m_left))
        return m_status.changedMeanwhile(m_file.target());
    m_touched = true;
    // The new bytes come from the journal, which keeps them too, where old
    // bytes move (the bytes they come from are being overwritten) or another
    // file gives them (it may change meanwhile): the file then holds exactly
    // the record's new bytes, as recovery expects. Bytes in memory are
    // written as they are.
    const int fd = m_file.handle();
    const bool fromJournal = m_moving || m_content.fromOtherFiles();
    bool ok = true;
    qint64 at = m_dataAt;
    for (const UndoRecord::Range &r : m_ranges) {
        at += r.oldLength;
        WriteRun run(fd, m_file.freshRuns(), r.offset);
        ok = ok && run.handle() >= 0 &&
             (fromJournal ? shell::copyRange(m_journal->handle(), at, run.handle(), r.offset, r.newLength)
                          : m_content.writeTo(run.handle(), r.offset, r.newLength, r.offset, fd)) &&
             run.finish();
        at += r.newLength;
    }
    if (ok && m_content.length() != m_file.size())
        ok = shell::setLength(fd, m_content.length());
    if (ok && m_keepTime)
        ok = shell::setModified(fd, m_file.modified());
    if (!ok) {
        m_status.fail(ChangeStatus::CannotWrite,
                      QStringLiteral("Cannot write %1 (%2)").arg(m_file.target(), systemText(errno)));
        undo();
        return false;
    }
    m_written = m_file.look(m_left);
    noteDisk(DiskEvent::FileWritten, m_file.path());
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

void InPlaceChange::undo()
{
    if (!m_touched || !m_file.exists() || m_status.killed())
        return;
    // Another program's edit since the new bytes went in shows in the file's
    // length and times; where they could not all go in, no other writer is
    // told apart from this one's own writes.
    const bool asLeft = !m_written || m_file.shows(m_left);
    QString why;
    if (!m_journal->undo(m_file.handle(), m_recordAt, m_file.freshRuns(), asLeft, &why)) {
        m_journal->keep(m_file.id()); // for the next start to make the file whole
        m_kept = true;
    }
    m_touched = false;
}

bool InPlaceChange::end()
{
    if (m_marked && !m_kept && m_file.exists())
        clearMark(m_file.handle());
    m_marked = false;
    return !m_kept;
}

} // namespace tvl::safewrite
