/*
 * Reads a playlist's rows from the vpl_save query and turns them into M3U backup text. load
 * fetches every row at once into M3URow maps keyed by lower-cased column name. reader,
 * ValueColumns and backupText instead stream the rows through one RowReader: column indexes are
 * looked up once, then each row's values are picked by index. EntrySources keeps a pool of
 * separate connections, each with its own reader and column map, handed out under a mutex so
 * several threads can build backup files at once. The remaining functions turn playlist names into
 * file names.
 */
#include "playlistbackup/M3URows.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/RowReader.h"
#include "platform/shell/FileNames.h"

#include <QScopeGuard>

#include <stdexcept>

namespace tvl::M3URows {

QList<M3URow> load(const QString &dbName, qint32 nid)
{
    jet::Database db(dbName);
    return load(db, nid);
}

namespace {
const QString &entriesSql()
{
    static const QString sql = QStringLiteral("select * from vpl_save where nid=?");
    return sql;
}
} // namespace

QList<M3URow> load(jet::Database &db, qint32 nid)
{
    jet::Recordset rs = db.OpenRecordset(entriesSql(), {nid});
    // Names are lower-cased so the map keys ignore case; when two columns share a name, the later
    // insert overwrites the earlier one, so the last of equal names wins.
    QStringList names = rs.FieldNames();
    for (QString &name : names)
        name = name.toLower();
    QList<M3URow> rows;
    // position advances together with MoveNext, so the first row read gets 1.
    for (qint32 position = 1; !rs.Eof(); rs.MoveNext(), ++position) {
        M3URow row;
        row.position = position;
        for (int i = 0; i < names.size(); ++i)
            row.values.insert(names[i], rs.Fields(i).Value());
        rows << row;
    }
    return rows;
}

std::unique_ptr<jet::RowReader> reader(jet::Database &db)
{
    return std::make_unique<jet::RowReader>(db, entriesSql());
}

ValueColumns::ValueColumns(const jet::RowReader &reader)
{
    const QStringList names = reader.columnNames();
    // The last of equal names, as in an M3URow's values.
    auto indexOf = [&](const QString &name) {
        // Searching from the end gives the last match, the same column load's map would keep.
        for (int i = int(names.size()) - 1; i >= 0; --i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    // A column the query lacks stays at -1, and values then leaves its slot untouched.
    plname = indexOf(QStringLiteral("plname"));
    for (int c = 0; c < M3UFile::ColumnCount; ++c)
        index[c] = indexOf(M3UFile::columnNames()[c]);
}

M3UFile::Values ValueColumns::values(const jet::RowReader &reader) const
{
    M3UFile::Values values;
    for (int c = 0; c < M3UFile::ColumnCount; ++c)
        if (index[c] >= 0)
            values[c] = reader.value(index[c]);
    return values;
}

BackupText backupText(jet::RowReader &entries, const ValueColumns &columns, qint32 nid, bool localFile)
{
    BackupText result;
    M3UFile file;
    file.addHeader();
    // Running with nid binds the query's one parameter for this playlist.
    entries.run({nid});
    while (entries.next()) {
        const M3UFile::Values values = columns.values(entries);
        // plname comes from the first row only; a playlist without rows leaves it as a default
        // QVariant.
        if (!result.hasEntries && columns.plname >= 0)
            result.plname = entries.value(columns.plname);
        result.hasEntries = true;
        file.addTvlLines(values, false);
        // The header is written: every path comes back, line breaks and all.
        auto pathText = [](const QVariant &value) {
            // A QString is taken directly without conversion; any other type goes through
            // valueText.
            return value.typeId() == QMetaType::QString ? *static_cast<const QString *>(value.constData())
                                                        : M3UFile::valueText(value);
        };
        // For a local file the folder is passed empty, so only the file name is written.
        file.addPath(localFile ? QString() : pathText(values[M3UFile::Path]),
                     pathText(values[M3UFile::DName]));
    }
    result.bytes = file.bytes();
    return result;
}

struct EntrySources::Source {
    // The member order db, entries, columns matters here: the reader is built on db and the column
    // map from the reader.
    explicit Source(const QString &dbName) : db(plainReads(dbName)), entries(reader(db)), columns(*entries) {}
    // Each pass reads a page once or twice: copying it costs less than
    // mapping it into this connection and unmapping it again.
    static jet::Database plainReads(const QString &dbName)
    {
        jet::Database db(dbName);
        db.connection()->execNative(QStringLiteral("PRAGMA mmap_size=0"));
        return db;
    }
    jet::Database db;
    std::unique_ptr<jet::RowReader> entries;
    ValueColumns columns;
};

EntrySources::EntrySources(const QString &dbName, int count)
{
    for (int i = 0; i < count; ++i)
        m_free.push_back(std::make_unique<Source>(dbName));
}

EntrySources::~EntrySources() = default;

QByteArray EntrySources::backupBytes(qint32 nid, bool localFile)
{
    std::unique_ptr<Source> source;
    {
        std::unique_lock lock(m_mutex);
        // The wait holds until some source is free; with a count of zero none ever is, and the
        // call blocks.
        m_returned.wait(lock, [this] { return !m_free.empty(); });
        source = std::move(m_free.back());
        m_free.pop_back();
    }
    // The guard returns the source even when backupText throws, and wakes one waiting caller after
    // the lock is released.
    auto giveBack = qScopeGuard([&] {
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(source));
        }
        m_returned.notify_one();
    });
    return backupText(*source->entries, source->columns, nid, localFile).bytes;
}

QString plainFileNamePart(const QString &name)
{
    return TvlM3U::ReplaceValueChars(vbrt::Variant(name), TvlM3U::FileNameChars(), QStringLiteral("_"))
        .trimmed();
}

QString fileNamePart(const QString &name)
{
    return shell::escapedText(plainFileNamePart(name));
}

QString playlistFileName(const QVariant &plname)
{
    // Both a null and an invalid QVariant are refused before any text is taken from them.
    if (plname.isNull() || !plname.isValid())
        throw std::runtime_error("Ungültige Verwendung von Null");
    const QString name = fileNamePart(plname.toString());
    if (name.isEmpty())
        throw std::runtime_error("Die Playlist hat keinen Namen.");
    return name + QStringLiteral(".m3u");
}

bool hasM3uExtension(const QString &fileName)
{
    // Both separator kinds cut the path: "C:\Lists/a.b.M3U" gives "a.b.M3U", its last dot is at 3,
    // and "M3U" lower-cased matches; "x." or a name without a dot gives false.
    const QString last = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && last.mid(dot + 1).toLower() == QStringLiteral("m3u");
}

} // namespace tvl::M3URows
