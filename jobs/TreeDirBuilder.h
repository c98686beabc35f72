#pragma once
// The rows of the folder tree "tree_dir": one row per level of every library
// folder (drive or root, then each folder down to the folder itself), with
// the tracks in that folder and, as BAnzahl, the tracks in and below it.
#include "platform/jet/Database.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace tvl {

class TreeDirBuilder {
public:
    struct Folder { // a row of the stored query v_tree_dir
        QString Path;
        QString DriveName;
        qint64 anzahl = 0;
        qint32 DriveTyp = 0;
    };
    struct Level {
        QString name;   // the level's part of the path
        QString prefix; // the path down to this level, ending with a separator
    };
    struct Row {
        qint32 rLevel = 0;
        QString bname, vName, Path, name, imgkey;
        qint64 anzahl = 0;
        QVariant BAnzahl; // null where it stays unset
        qint32 Drive = 0;
    };

    // The levels of a folder path: a drive path ("D:\Musik\") splits at
    // backslashes with the drive as level 0, a network path keeps "\\server"
    // (or "//server") as level 0, and a Unix path has the root "/" as level 0.
    static QList<Level> splitPath(const QString &path);

    void readFolders(jet::Database &db);
    void setFolders(const QList<Folder> &folders) { m_folders = folders; }
    // The rows in the order they are added; a second row for a path and
    // volume already present is left out, as the table's key refuses it.
    QList<Row> rows() const;
    void write(jet::Database &db) const;

private:
    QList<Folder> m_folders;
};

} // namespace tvl
