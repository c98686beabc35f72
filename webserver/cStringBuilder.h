#pragma once
// Text buffer that grows by whole chunks, so building a long text piece by
// piece copies the buffer once per chunk rather than once per piece. The JSON
// writer, the reader and the script evaluator each use one per call.
#include <QString>

namespace tvl {

class cStringBuilder {
public:
    int Length() const { return m_length; }
    int Capacity() const { return m_capacity; }
    int ChunkSize() const { return m_chunkSize; }
    // A chunk size below 1 would never let the buffer grow; it is ignored.
    void setChunkSize(int iChunkSize);

    QString toString() const;
    void setTheString(const QString &sThis);
    void Clear();
    void AppendNL(const QString &sThis);
    void Append(const QString &sThis);
    void Append(QChar c)
    {
        if (m_length < m_capacity)
            m_buffer.data()[m_length++] = c;
        else
            appendGrowing(c);
    }
    void AppendByVal(const QString &sThis) { Append(sThis); }
    void Insert(int iIndex, const QString &sThis);
    // Insert and Remove raise vbrt::Error 9 for a position outside the content.
    void InsertByVal(int iIndex, const QString &sThis) { Insert(iIndex, sThis); }
    void Remove(int iIndex, int lLen);
    // 1-based position of the first match that lies wholly inside the content,
    // searching from lStartIndex (1-based; 0 or less: from the start);
    // compare 0 exact, 1 without regard to case. 0 when there is none.
    int Find(const QString &sToFind, int lStartIndex = 0, int compare = 0) const;
    void HeapMinimize();

private:
    void grow(qint64 needed);
    void appendGrowing(QChar c);

    QString m_buffer;
    int m_length = 0;
    int m_capacity = 0;
    int m_chunkSize = 8192;
};

} // namespace tvl
