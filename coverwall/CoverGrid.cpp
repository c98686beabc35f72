#include "coverwall/CoverGrid.h"

#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "platform/jet/Jet.h"
#include "platform/shell/OutsideFile.h"

#include <QFileInfo>
#include <QTimer>

namespace tvl {

namespace {

const QString kAlbumSort = QStringLiteral("album");

// The sort column: "album" exactly (letter case counts), else the artist.
QString sortColumn(const QString &sort)
{
    return sort == kAlbumSort ? kAlbumSort : QStringLiteral("interpret");
}

// One row per first letter. Letters group and sort as the station compares
// text (without regard to case).
QString letterGroupSql(const QString &sort)
{
    const QString col = sortColumn(sort);
    QString sql = QStringLiteral("select mid(%1,1,1) as first, max(%1) as maxValue, min(%1) as minValue, "
                                 "count(*) as anz from db_all where len(image)>4 and trim(album) <> '' ")
                      .arg(col);
    if (col != kAlbumSort)
        sql += QStringLiteral("and trim(interpret) <> '' ");
    sql +=
        QStringLiteral("group by mid(%1,1,1) collate JETTEXT order by mid(%1,1,1) collate JETTEXT").arg(col);
    return sql;
}

// The albums of one letter group. The letter is bound and compared as one
// character, so an apostrophe, "%", "_" or a bracket matches only itself.
// The artist column (min() keeps its collation) and the album sort in the
// station's text order, the order of the header's range.
QString albumRowSql(const QString &sort)
{
    const QString col = sortColumn(sort);
    return QStringLiteral("select album, max(interpret) as maxinter, min(interpret) as mininter, "
                          "max(image) as maximage, count(*) as anz from db_all "
                          "where mid(%1,1,1) = ? collate JETTEXT and len(image)>4 and trim(album) <> '' "
                          "group by album order by %2")
        .arg(col, col == kAlbumSort
                      ? QStringLiteral("album collate JETTEXT")
                      : QStringLiteral("min(interpret) collate JETTEXT, album collate JETTEXT"));
}

// The picture file name of a stored picture: its base name followed by
// ".jpg", in the cover folder. Folders of either kind are dropped, so the
// name never leads out of that folder.
QString pictureFileName(QString stored)
{
    stored.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(stored).completeBaseName() + QStringLiteral(".jpg");
}

} // namespace

struct CoverGrid::Run {
    struct Group {
        QString first, minValue, maxValue;
    };
    QString sort;
    jet::Database db;
    std::vector<Group> groups;
    size_t next = 0;
    explicit Run(const QString &path) : db(path) {}
};

CoverGrid::CoverGrid(ProgramContext &context, CoverItems &items, QObject *parent)
    : QObject(parent), m_context(context), m_items(items)
{
}

CoverGrid::~CoverGrid() = default;

QString CoverGrid::sortSetting()
{
    return GetProgramSetting(QStringLiteral("sort"), QStringLiteral("interpret"));
}

int CoverGrid::columnsForWidth() const
{
    // A window narrower than one cell still shows one column.
    return qMax(1, m_gridWidth / m_colWidth);
}

QString CoverGrid::cellText(int row, int col) const
{
    if (row < 0 || size_t(row) >= m_cellTexts.size())
        return {};
    const auto &cells = m_cellTexts[size_t(row)];
    return col >= 0 && size_t(col) < cells.size() ? cells[size_t(col)] : QString();
}

void CoverGrid::FillGrid(bool bForce)
{
    if (m_run) {
        // Never inside a running fill: it ends at its next step and starts again.
        m_restart = true;
        m_restartForce = m_restartForce || bForce;
        return;
    }
    startFill(bForce);
}

void CoverGrid::startFill(bool bForce)
{
    const int cols = columnsForWidth();
    const QString sort = sortSetting();
    if (bForce)
        m_lastColCount = -1;
    if (cols == m_lastColCount)
        return;
    m_items.removeAllItems();
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>(m_context.settings().DbName);
        run->sort = sort;
        jet::Recordset rs = run->db.OpenRecordset(letterGroupSql(sort));
        while (!rs.Eof()) {
            run->groups.push_back({rs.Fields("first").AsText(), rs.Fields("minValue").AsText(),
                                   rs.Fields("maxValue").AsText()});
            rs.MoveNext();
        }
    } catch (const std::exception &e) {
        m_lastColCount = -1;
        m_rows.clear();
        m_cellTexts.clear();
        m_cols = cols;
        emit gridCleared(cols);
        emit fillFailed(databaseFailure(e));
        emit fillFinished();
        return;
    }
    m_lastColCount = cols;
    m_cols = cols;
    m_rows.clear();
    m_cellTexts.clear();
    m_run = std::move(run);
    emit gridCleared(cols);
    scheduleStep();
}

QString CoverGrid::databaseFailure(const std::exception &e) const
{
    // With what the file tells (not a regular file, no right to read it),
    // so the person learns which file and why, not only what the engine met.
    const QString &db = m_context.settings().DbName;
    QString why = shell::whyNotUsable(db);
    const auto *jetError = dynamic_cast<const jet::Error *>(&e);
    if (why.isEmpty() && jetError && jetError->number == jet::errUnrecognizedFormat)
        why = QStringLiteral("sie ist keine Datenbank oder beschädigt");
    return QStringLiteral("Die Stationsdatenbank %1 kann nicht gelesen werden: %2%3")
        .arg(db, why.isEmpty() ? QString::fromUtf8(e.what()) : why,
             why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromUtf8(e.what())));
}

void CoverGrid::scheduleStep()
{
    QTimer::singleShot(0, this, &CoverGrid::step);
}

void CoverGrid::step()
{
    if (!m_run)
        return;
    if (m_restart) {
        // The grid is incomplete: the next fill must rebuild it whatever its width.
        m_run.reset();
        m_lastColCount = -1;
        const bool force = m_restartForce;
        m_restart = m_restartForce = false;
        startFill(force);
        return;
    }
    if (m_run->next >= m_run->groups.size()) {
        finish();
        return;
    }
    const Run::Group group = m_run->groups[m_run->next++];
    try {
        appendGroup(group.first, group.minValue, group.maxValue);
    } catch (const std::exception &e) {
        emit fillFailed(databaseFailure(e));
    }
    scheduleStep();
}

void CoverGrid::appendGroup(const QString &letter, const QString &minValue, const QString &maxValue)
{
    const int first = int(m_rows.size());
    const QString sort = m_run->sort;
    const QString header = m_context.catalogue()
                               .FindObject(QStringLiteral("Artgallery.msg.vonbis.") + sort)
                               ->GetDescription(letter, minValue, maxValue, QString());
    m_rows.push_back({true, header, HeaderRowHeight});
    m_cellTexts.emplace_back();

    jet::Recordset rs = m_run->db.OpenRecordset(albumRowSql(sort), {letter});
    m_rows.push_back({false, QString(), m_rowHeight});
    m_cellTexts.emplace_back(size_t(m_cols));
    int col = 0;
    const auto various = m_context.catalogue().FindObject(QStringLiteral("Artgallery.msg.various"));
    for (; !rs.Eof(); rs.MoveNext()) {
        const QString fileName = pictureFileName(rs.Fields("maximage").AsText());
        const QFileInfo picture(m_items.imagePath + fileName);
        if (!picture.isFile() || picture.size() == 0)
            continue;
        if (col == m_cols) {
            m_rows.push_back({false, QString(), m_rowHeight});
            m_cellTexts.emplace_back(size_t(m_cols));
            col = 0;
        }
        const int row = int(m_rows.size()) - 1;
        m_cellTexts.back()[size_t(col)] = fileName;
        const QString minInter = rs.Fields("mininter").AsText();
        const QString maxInter = rs.Fields("maxinter").AsText();
        const QString artist = minInter == maxInter ? minInter : various->GetDescription(minInter, maxInter);
        m_items.addCoverItem(row, col, rs.Fields("album").AsText(), artist, qint32(rs.Fields("anz").AsLong()),
                             fileName);
        ++col;
    }
    emit rowsAppended(first, int(m_rows.size()) - 1);
}

void CoverGrid::finish()
{
    m_run.reset();
    emit fillFinished();
}

} // namespace tvl
