#pragma once
// Named SQL statements of the importer.
#include <QString>

namespace tvl {

// The statement of that name (case ignored): "Group.Dirs" gives every library
// folder whose tracks are not on a CD-ROM, shortest path first. Any other name
// gives "nicht gefunden".
QString GetStatement(const QString &name);

} // namespace tvl
