/*
 * Loads the library's genre rows once into a list indexed by number and two hashes, which the
 * lookups below then read without touching the database; LoadGenre must run first, or lookups find
 * nothing and resolve returns its text unchanged.
 */
#include "playlistbackup/M3UGenres.h"

#include "importcommon/TvlID3Field.h"
#include "platform/jet/Database.h"
#include "platform/vbrt/Strings.h"

namespace tvl {

void M3UGenres::LoadGenre(jet::Database &db)
{
    m_names = QStringList(257, QString());
    m_idsByName.clear();
    m_namesById.clear();
    jet::Recordset rs =
        db.OpenRecordset(QStringLiteral("select * from genre where genre_id<> 255 order by genre_id"));
    while (!rs.Eof()) {
        const qint32 id = qint32(rs.Fields(QStringLiteral("Genre_ID")).AsLong());
        const QString name = rs.Fields(QStringLiteral("Name")).AsText();
        if (id >= 0 && id <= 255)
            m_names[id] = name;
        const QString key = vbrt::Trim(name).toUpper();
        // Rows come in genre_id order, so when two names match after trimming and upper-casing,
        // the lowest number wins.
        if (!m_idsByName.contains(key))
            m_idsByName.insert(key, id);
        if (!m_namesById.contains(id))
            m_namesById.insert(id, name.toUpper());
        rs.MoveNext();
    }
}

qint32 M3UGenres::LookupGenreId(const QString &name) const
{
    return m_idsByName.value(vbrt::Trim(name).toUpper(), 0);
}

qint32 M3UGenres::CheckGenreNumber(qint32 n) const
{
    return n < 255 && m_namesById.contains(n) ? n : 0;
}

QString M3UGenres::nameOf(qint32 n) const
{
    // Ids outside 0 to 255 get no slot in m_names, so their names come back empty here.
    return n >= 0 && n < m_names.size() ? m_names[n] : QString();
}

QString M3UGenres::resolve(const QString &v2Genre) const
{
    return m_names.isEmpty() ? v2Genre : CheckID3v2Genre(v2Genre, m_names);
}

} // namespace tvl
