#include "importer/mod_SQLSatements.h"

namespace tvl {

QString GetStatement(const QString &name)
{
    if (name.compare(QStringLiteral("Group.Dirs"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(" SELECT DB_ALL.Path , len(DB_ALL.Path) as anz "
                              " FROM DB_ALL"
                              " where DB_ALL.DriveTyp <>4"
                              // Folders are grouped as the file system tells
                              // them apart: two names differing in case are two.
                              " GROUP BY DB_ALL.Path COLLATE BINARY"
                              " ORDER BY len(DB_ALL.Path)");
    return QStringLiteral("nicht gefunden");
}

} // namespace tvl
