#pragma once
// The fields of the layer's own records (journal records, the mark a file
// carries while it is changed in place), written and read back: numbers
// little-endian, byte strings with their length, identities with their
// file system. A reader that meets the end or a length beyond it fails,
// and stays failed.
#include "platform/fileid/FileId.h"

#include <QByteArray>
#include <QtEndian>

namespace tvl::safewrite {

class Fields {
public:
    template <typename T> void put(T value)
    {
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(sizeof(T)));
        qToLittleEndian<T>(value, bytes.data() + at);
    }
    void putBytes(const QByteArray &data)
    {
        put<quint32>(quint32(data.size()));
        bytes += data;
    }
    // The first form of an identity: device, inode and mark.
    void putId(const fileid::FileId &id)
    {
        put<quint64>(id.device);
        put<quint64>(id.inode);
        put<quint64>(id.mark);
    }
    void putFileSystem(const fileid::FileSystemId &fs)
    {
        put<quint8>(fs.kind);
        put<quint64>(fs.high);
        put<quint64>(fs.low);
    }
    void putWholeId(const fileid::FileId &id)
    {
        putId(id);
        putFileSystem(id.fileSystem);
    }
    // A field added after the first form: its tag and its bytes.
    void putTagged(quint8 tag, const QByteArray &field)
    {
        put<quint8>(tag);
        putBytes(field);
    }
    QByteArray bytes;
};

class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    template <typename T> T get()
    {
        if (m_pos + qsizetype(sizeof(T)) > m_data.size()) {
            m_ok = false;
            return T();
        }
        const T value = qFromLittleEndian<T>(m_data.constData() + m_pos);
        m_pos += qsizetype(sizeof(T));
        return value;
    }
    QByteArray getBytes()
    {
        const quint32 n = get<quint32>();
        if (!m_ok || qint64(n) > m_data.size() - m_pos) {
            m_ok = false;
            return {};
        }
        const QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    fileid::FileId getId()
    {
        fileid::FileId id;
        id.device = get<quint64>();
        id.inode = get<quint64>();
        id.mark = get<quint64>();
        return id;
    }
    fileid::FileSystemId getFileSystem()
    {
        fileid::FileSystemId fs;
        const quint8 kind = get<quint8>();
        fs.high = get<quint64>();
        fs.low = get<quint64>();
        if (kind == fileid::FileSystemId::Fsid || kind == fileid::FileSystemId::Uuid)
            fs.kind = fileid::FileSystemId::Kind(kind);
        else if (kind != fileid::FileSystemId::None)
            m_ok = false;
        return fs;
    }
    fileid::FileId getWholeId()
    {
        fileid::FileId id = getId();
        id.fileSystem = getFileSystem();
        return id;
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_pos == m_data.size(); }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

} // namespace tvl::safewrite
