#include "jobs/TreeDirBuilder.h"

#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>

namespace tvl {

namespace {

// Volume names compare as the database compares text; paths compare
// exactly, as the file system has them (/m/Pop/ and /m/pop/ are two folders).
QString folded(const QString &text)
{
    return text.toCaseFolded();
}

// Sums the counts of every entry whose path starts with a prefix.
class PrefixSums {
public:
    void add(const QString &path, qint64 count) { m_entries.append({path, count}); }
    void finish() { std::sort(m_entries.begin(), m_entries.end()); }
    qint64 sum(const QString &prefix) const
    {
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(),
                                   std::pair<QString, qint64>{prefix, LLONG_MIN});
        qint64 total = 0;
        for (; it != m_entries.end() && it->first.startsWith(prefix); ++it)
            total += it->second;
        return total;
    }

private:
    QList<std::pair<QString, qint64>> m_entries;
};

} // namespace

QList<TreeDirBuilder::Level> TreeDirBuilder::splitPath(const QString &path)
{
    QList<Level> levels;
    const bool windows = path.contains(u'\\') && !path.contains(u'/');
    if (windows) {
        // A doubled backslash (a network path's start) survives the split.
        // It stands in as a character no path can hold while the path is
        // split: a "?" is a name's own on this system.
        const QChar pair(u'\0');
        QString rest = path;
        rest.replace(QStringLiteral("\\\\"), pair);
        rest.chop(1);
        QString prefix;
        for (QString part : rest.split(u'\\')) {
            part.replace(pair, QStringLiteral("\\\\"));
            prefix += part + u'\\';
            levels.append({part, prefix});
        }
        return levels;
    }
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    if (path.startsWith(QStringLiteral("//")) && !parts.isEmpty()) {
        const QString server = QStringLiteral("//") + parts.takeFirst();
        prefix = server + u'/';
        levels.append({server, prefix});
    } else if (path.startsWith(u'/')) {
        prefix = QStringLiteral("/");
        levels.append({prefix, prefix});
    }
    for (const QString &part : parts) {
        prefix += part + u'/';
        levels.append({part, prefix});
    }
    return levels;
}

void TreeDirBuilder::readFolders(jet::Database &db)
{
    m_folders.clear();
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("v_tree_dir"));
    for (; !rs.Eof(); rs.MoveNext())
        m_folders.append({rs.Fields(QStringLiteral("Path")).AsText(),
                          rs.Fields(QStringLiteral("DriveName")).AsText(),
                          rs.Fields(QStringLiteral("anzahl")).AsLong(),
                          qint32(rs.Fields(QStringLiteral("DriveTyp")).AsLong())});
}

QList<TreeDirBuilder::Row> TreeDirBuilder::rows() const
{
    constexpr qint32 kCdRom = 4;
    QList<Row> rows;
    QSet<QString> present; // path and volume, as the table's unique key
    PrefixSums tracks;     // tracks per folder, for the subtree counts
    for (const Folder &folder : m_folders) {
        tracks.add(folder.Path, folder.anzahl);
        const QList<Level> levels = splitPath(folder.Path);
        for (int i = 0; i < levels.size(); ++i) {
            Row row;
            row.rLevel = i;
            row.bname = levels.first().name;
            row.vName = folder.DriveName;
            const bool leaf = i == levels.size() - 1;
            row.anzahl = leaf ? folder.anzahl : 0;
            row.Path = leaf ? folder.Path : levels[i].prefix;
            row.name = levels[i].name;
            if (folder.DriveTyp == kCdRom)
                row.name += u' ' + folder.DriveName;
            row.Drive = folder.DriveTyp;
            row.imgkey = i == 0 ? QStringLiteral("DRIVE_%1").arg(folder.DriveTyp)
                                : (row.anzahl == 0 ? QStringLiteral("DIR") : QStringLiteral("Audio"));
            const QString key = row.Path + QChar(0) + folded(row.vName);
            if (present.contains(key))
                continue;
            present.insert(key);
            rows.append(row);
        }
    }
    tracks.finish();
    // Off CD-ROM: the library's tracks in and below the folder. On CD-ROM,
    // for the rows without tracks of their own: the tracks of the same
    // volume's rows below them.
    QHash<QString, PrefixSums> volumes;
    for (const Row &row : rows)
        if (row.Drive == kCdRom)
            volumes[folded(row.vName)].add(row.Path, row.anzahl);
    for (PrefixSums &sums : volumes)
        sums.finish();
    for (Row &row : rows) {
        if (row.Drive != kCdRom)
            row.BAnzahl = tracks.sum(row.Path);
        else if (row.anzahl == 0)
            row.BAnzahl = volumes[folded(row.vName)].sum(row.Path);
    }
    return rows;
}

void TreeDirBuilder::write(jet::Database &db) const
{
    const QString sql =
        QStringLiteral("insert into tree_dir (rLevel, bname, vName, anzahl, Path, name, Drive, "
                       "imgkey, BAnzahl) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Row &row : rows()) {
        try {
            db.Execute(sql, {row.rLevel, row.bname, row.vName, row.anzahl, row.Path, row.name, row.Drive,
                             row.imgkey, row.BAnzahl});
        } catch (const jet::Error &e) {
            // A station database made before folders were told apart by case
            // keeps a key that holds one of two such paths: the other row is
            // left out and the tree still built.
            if (e.number != jet::errDuplicateKey)
                throw;
        }
    }
}

} // namespace tvl
