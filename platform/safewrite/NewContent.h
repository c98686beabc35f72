#pragma once
// The new content of a change (FileChange.h), as its caller describes it:
// pieces, each old bytes of the real file, new bytes, or the whole of
// another file; written out from any place in it into a file or into a
// journal record.
#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace tvl::safewrite {

class RecordWriter;

class NewContent {
public:
    struct Piece {
        qint64 from = -1; // bytes of a file from here (the real one, or source); -1: the bytes below
        qint64 length = 0;
        QByteArray bytes;
        int source = -1; // another file the bytes come from
        // Old bytes of the real file that keep their place at.
        bool kept(qint64 at) const { return source < 0 && from == at; }
        bool old() const { return source < 0 && from >= 0; }
    };

    NewContent() = default;
    ~NewContent(); // the files it copies from are closed
    NewContent(const NewContent &) = delete;
    NewContent &operator=(const NewContent &) = delete;

    // length bytes of the real file from offset; new bytes; the whole of
    // the open file source, size bytes long (which it keeps, and closes).
    void copy(qint64 offset, qint64 length);
    void write(const char *data, qint64 size);
    void addFile(int source, qint64 size);

    qint64 length() const { return m_length; }
    const std::vector<Piece> &pieces() const { return m_pieces; }
    // Some of its bytes come from another file (which may change meanwhile).
    bool fromOtherFiles() const { return !m_sources.empty(); }

    // Where the old bytes of the real file go: some keep their place
    // (kept), and where the first of them that moves lands (moved; -1: none).
    struct Layout {
        bool kept = false;
        qint64 moved = -1;
    };
    Layout layout() const;
    // Where the first piece lies that is not old bytes kept in their place.
    qint64 firstChange() const;

    // Its bytes from `from` on (length of them) to the open file out at
    // `to`, or into a journal record (their CRC-32 added to *sum); real:
    // the real file, open, where old bytes come from.
    bool writeTo(int out, qint64 from, qint64 length, qint64 to, int real) const;
    bool addTo(RecordWriter &record, qint64 from, qint64 length, quint32 *sum, int real) const;

private:
    // Calls take(piece, skip, n) for the n bytes of each piece from skip on
    // that lie within length bytes from `from`, with the place of the first
    // in the content; false as soon as one is.
    template <class Take> bool eachPart(qint64 from, qint64 length, Take take) const;

    std::vector<Piece> m_pieces;
    std::vector<int> m_sources; // files it copies from
    qint64 m_length = 0;
};

} // namespace tvl::safewrite
