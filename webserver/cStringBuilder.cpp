/*
 * Keeps the text in the first m_length characters of m_buffer, whose size matches m_capacity; the
 * rest is spare. grow is the only place the capacity rises, always in whole chunks, and Clear and
 * HeapMinimize are where it falls. Insert and Remove shift characters inside the buffer rather
 * than resizing it. The positions given to Insert, Remove and Find are checked against m_length,
 * not against the capacity.
 */
#include "webserver/cStringBuilder.h"

#include "platform/vbrt/Error.h"

#include <algorithm>
#include <limits>
#include <new>

namespace tvl {

void cStringBuilder::setChunkSize(int iChunkSize)
{
    if (iChunkSize > 0)
        m_chunkSize = iChunkSize;
}

void cStringBuilder::grow(qint64 needed)
{
    if (needed <= m_capacity)
        return;
    // Lengths are kept in int, so any size beyond its range throws bad_alloc.
    if (needed > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    // Rounds the shortfall up to whole chunks: with capacity 8192, chunk 8192 and needed 8193, one
    // chunk is added, giving 16384.
    const qint64 chunks = (needed - m_capacity + m_chunkSize - 1) / m_chunkSize;
    const qint64 capacity = m_capacity + chunks * m_chunkSize;
    if (capacity > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    // The spare part is never read, so it is left as it comes.
    m_buffer.resize(capacity);
    m_capacity = int(capacity);
}

QString cStringBuilder::toString() const
{
    // An empty builder returns a null QString.
    return m_length == 0 ? QString() : m_buffer.left(m_length);
}

void cStringBuilder::setTheString(const QString &sThis)
{
    if (sThis.isEmpty()) {
        Clear();
        return;
    }
    grow(sThis.size());
    // Only the first characters are overwritten; whatever lies past the new length stays as spare.
    m_buffer.replace(0, sThis.size(), sThis);
    m_length = int(sThis.size());
}

void cStringBuilder::Clear()
{
    m_buffer.clear();
    m_length = 0;
    m_capacity = 0;
}

void cStringBuilder::AppendNL(const QString &sThis)
{
    Append(sThis);
    Append(QStringLiteral("\r\n"));
}

void cStringBuilder::Append(const QString &sThis)
{
    if (sThis.isEmpty())
        return;
    grow(qint64(m_length) + sThis.size());
    m_buffer.replace(m_length, sThis.size(), sThis);
    m_length += int(sThis.size());
}

void cStringBuilder::appendGrowing(QChar c)
{
    grow(qint64(m_length) + 1);
    m_buffer[m_length++] = c;
}

void cStringBuilder::Insert(int iIndex, const QString &sThis)
{
    if (iIndex < 0 || iIndex > m_length)
        throw vbrt::Error::subscript();
    if (sThis.isEmpty())
        return;
    const int n = int(sThis.size());
    grow(qint64(m_length) + n);
    QChar *data = m_buffer.data();
    // Moves the tail right by n, working back from its end so the overlapping ranges are not
    // overwritten before they are read.
    std::copy_backward(data + iIndex, data + m_length, data + m_length + n);
    std::copy(sThis.cbegin(), sThis.cend(), data + iIndex);
    m_length += n;
}

void cStringBuilder::Remove(int iIndex, int lLen)
{
    if (iIndex < 0 || lLen < 0 || iIndex > m_length || qint64(iIndex) + lLen > m_length)
        throw vbrt::Error::subscript();
    QChar *data = m_buffer.data();
    // Shifts the tail left over the removed part; the capacity stays as it is.
    std::copy(data + iIndex + lLen, data + m_length, data + iIndex);
    m_length -= lLen;
}

int cStringBuilder::Find(const QString &sToFind, int lStartIndex, int compare) const
{
    // Only the content counts: a match reaching into the spare part of the
    // buffer is no match, and a match ending at the last character is one.
    if (sToFind.isEmpty())
        return 0;
    // Turns the 1-based start into a 0-based index: for content "abcabc", Find("c", 4) searches
    // from index 3, finds 5 and returns 6.
    const int from = lStartIndex <= 0 ? 0 : lStartIndex - 1;
    if (from >= m_length)
        return 0;
    const QStringView content(m_buffer.constData(), m_length);
    const qsizetype pos =
        content.indexOf(sToFind, from, compare == 1 ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return pos < 0 ? 0 : int(pos) + 1;
}

void cStringBuilder::HeapMinimize()
{
    // Gives back whole chunks while more than one chunk is spare: length 100, capacity 24576 and
    // chunk 8192 end at a capacity of 8192.
    while (m_capacity - m_length > m_chunkSize)
        m_capacity -= m_chunkSize;
    m_buffer.truncate(m_capacity);
    m_buffer.squeeze();
}

} // namespace tvl
