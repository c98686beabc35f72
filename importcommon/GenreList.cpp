/*
 * Reads the genre table in id order into names by number and numbers by lower-cased name, leaving
 * id 255 out.
 */
#include "importcommon/GenreList.h"

#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"

namespace tvl {

GenreList LoadGenreList(jet::Database &db)
{
    GenreList list;
    jet::Recordset rs =
        db.OpenRecordset(QStringLiteral("select * from genre where genre_id <> 255 order by genre_id"));
    for (; !rs.Eof(); rs.MoveNext()) {
        const qint64 id = rs.Fields(QStringLiteral("Genre_ID")).AsLong();
        // Ids outside 0 to 255 would index beyond names, so those rows are skipped.
        if (id < 0 || id > 255)
            continue;
        const QString name = rs.Fields(QStringLiteral("Name")).AsText();
        list.names[int(id)] = name;
        list.ids.insert(name.toLower(), int(id));
    }
    rs.Close();
    return list;
}

} // namespace tvl
