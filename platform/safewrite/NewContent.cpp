/*
 * Describes a file's new content as a run of pieces (ranges of the file being replaced, literal
 * bytes, or whole other open files) and writes any window of it into a file or a journal record.
 * Callers append pieces in content order with copy, write and addFile; layout and firstChange
 * check each piece against its position; eachPart clips the pieces to a window for writeTo and
 * addTo.
 */
#include "platform/safewrite/NewContent.h"

#include "platform/safewrite/JournalRecord.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <unistd.h>

namespace tvl::safewrite {

// Descriptors handed to addFile belong to this content and are closed with it.
NewContent::~NewContent()
{
    for (const int fd : m_sources)
        ::close(fd);
}

void NewContent::copy(qint64 offset, qint64 length)
{
    if (length <= 0)
        return;
    // A range that continues the last old range joins it: copy(0, 10) then copy(10, 5) makes one
    // piece of 15 bytes.
    if (!m_pieces.empty() && m_pieces.back().old() && m_pieces.back().from + m_pieces.back().length == offset)
        m_pieces.back().length += length;
    else
        m_pieces.push_back({offset, length, {}, -1});
    m_length += length;
}

void NewContent::write(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (!m_pieces.empty() && m_pieces.back().from < 0)
        m_pieces.back().bytes.append(data, size);
    else
        m_pieces.push_back({-1, 0, QByteArray(data, size), -1});
    // A literal piece's length always follows its joined bytes.
    m_pieces.back().length = m_pieces.back().bytes.size();
    m_length += size;
}

void NewContent::addFile(int source, qint64 size)
{
    // The descriptor is kept for closing even when a size of zero or less adds no piece.
    m_sources.push_back(source);
    if (size > 0)
        m_pieces.push_back({0, size, {}, source});
    m_length += qMax<qint64>(size, 0);
}

NewContent::Layout NewContent::layout() const
{
    Layout layout;
    qint64 at = 0;
    for (const Piece &p : m_pieces) {
        if (p.kept(at))
            layout.kept = true;
        else if (p.old() && layout.moved < 0)
            layout.moved = at;
        at += p.length;
    }
    return layout;
}

qint64 NewContent::firstChange() const
{
    qint64 at = 0;
    for (const Piece &p : m_pieces) {
        if (!p.kept(at))
            return at;
        at += p.length;
    }
    return at;
}

template <class Take> bool NewContent::eachPart(qint64 from, qint64 length, Take take) const
{
    qint64 at = 0;
    for (const Piece &p : m_pieces) {
        const qint64 skip = qMax<qint64>(0, from - at);
        // Example: pieces of 10 and 5 bytes, window from 8 of length 4: the first gives skip 8, n
        // 2 at place 8; the second skip 0, n 2 at place 10.
        const qint64 n = qMin(p.length - skip, from + length - at - skip);
        const qint64 place = at + skip;
        at += p.length;
        if (n > 0 && !take(p, skip, n, place))
            return false;
    }
    return true;
}

bool NewContent::writeTo(int out, qint64 from, qint64 length, qint64 to, int real) const
{
    return eachPart(from, length, [&](const Piece &p, qint64 skip, qint64 n, qint64 place) {
        // The window's first byte lands at to in out, and later parts follow at the same distance.
        const qint64 into = to + (place - from);
        return p.from < 0 ? shell::writeAll(out, p.bytes.constData() + skip, n, into)
                          : shell::copyRange(p.source >= 0 ? p.source : real, p.from + skip, out, into, n);
    });
}

bool NewContent::addTo(RecordWriter &record, qint64 from, qint64 length, quint32 *sum, int real) const
{
    return eachPart(from, length, [&](const Piece &p, qint64 skip, qint64 n, qint64) {
        return p.from < 0 ? record.add(p.bytes.constData() + skip, n, sum)
                          : record.addFrom(p.source >= 0 ? p.source : real, p.from + skip, n, sum);
    });
}

} // namespace tvl::safewrite
