/*
 * Keeps a track's two peak pictures and its figures (cMSS) in an image database keyed by FID,
 * using the jet wrapper. PrepareDatabase makes sure the file and its db_image and db_level tables
 * exist, and LoadImage fills m_imageNormal, m_imageOptimiert and cMSS from a stored record.
 * SaveImage reads the two computed picture files from the data folder, adds a db_image row, may
 * write MaxLevel into db_all, and adds a db_level row. Each method that opens a database catches
 * jet::Error itself and reports failure by its result or by storing nothing.
 */
#include "cueeditor/cls_LoadImage.h"

#include "cueeditor/TVLCreateDB.h"
#include "library/QueueTrackChange.h"
#include "platform/jet/Jet.h"
#include "platform/shell/OutsideFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace tvl {

namespace {

constexpr int kPiece = 32768;

std::function<void()> &lookupHook()
{
    // One hook serves all instances; setLookupFaultHook replaces it, and each LoadImage calls it
    // first. A jet::Error thrown by the hook makes that lookup return false.
    static std::function<void()> hook;
    return hook;
}

// The long column in pieces, as it was written.
QByteArray readLongField(const jet::Field &field)
{
    QByteArray result;
    // For example, 70000 bytes are requested as pieces at offsets 0, 32768 and 65536.
    const qint64 size = field.FieldSize();
    for (qint64 offset = 0; offset < size; offset += kPiece)
        result += field.GetChunk(offset, kPiece);
    return result;
}

bool hasTable(jet::Database &db, const QString &name)
{
    // A table counts as present when TableDefs does not throw.
    try {
        db.TableDefs(name);
        return true;
    } catch (const jet::Error &) {
        return false;
    }
}

jet::TableDef imageTable()
{
    using namespace jet;
    return TableDef{QStringLiteral("DB_IMAGE"),
                    0,
                    {textField(QStringLiteral("FID"), 50), field(QStringLiteral("CreateTime"), dbDate),
                     field(QStringLiteral("ImageNormal"), dbLongBinary),
                     field(QStringLiteral("ImageOptimiert"), dbLongBinary),
                     field(QStringLiteral("CenterLevel"), dbLong),
                     field(QStringLiteral("PaddingCount"), dbLong), field(QStringLiteral("Frames"), dbLong),
                     field(QStringLiteral("MaxLevel"), dbLong)},
                    {IndexDef{QStringLiteral("FID"), {QStringLiteral("FID")}, false, false}}};
}

// The stored level column names, in the same order as levelValues. SaveLevels pairs the two by
// index, so both lists must change together.
const char *const kLevelColumns[] = {"gl_32768", "gr_28672", "gr_24567", "gr_20480", "gr_16384",
                                     "gr_8192",  "gr_4096",  "gr_2048",  "gr_1024",  "kl_1024"};

jet::TableDef levelTable()
{
    using namespace jet;
    TableDef t{QStringLiteral("db_level"), 0, {textField(QStringLiteral("FID"), 50)}, {}};
    for (const char *c : kLevelColumns)
        t.Fields << field(QLatin1String(c), dbLong);
    t.Indexes << IndexDef{QStringLiteral("FID"), {QStringLiteral("FID")}, false, false};
    return t;
}

QList<qint32> levelValues(const MP3SampleStatus &s)
{
    return {s.gl_32768, s.gr_28672, s.gr_24567, s.gr_20480, s.gr_16384,
            s.gr_8192,  s.gr_4096,  s.gr_2048,  s.gr_1024,  s.kl_1024};
}

} // namespace

cls_LoadImage::cls_LoadImage(const QString &dataFolder) : m_dataFolder(dataFolder) {}

void cls_LoadImage::setLookupFaultHook(std::function<void()> hook)
{
    lookupHook() = std::move(hook);
}

bool cls_LoadImage::PrepareDatabase(const QString &imageDb, const QString &libraryDb)
{
    // A missing file is created first; if that fails, nothing else is tried.
    if (!QFileInfo::exists(imageDb)) {
        TVLCreateDB creator;
        creator.DbName = imageDb;
        if (!creator.CreateDB())
            return false;
    }
    try {
        jet::Database db(imageDb);
        if (!hasTable(db, QStringLiteral("db_image"))) {
            bool copied = false;
            try {
                jet::Database library(libraryDb);
                // Without db_image, its layout is cloned from the library's X_DB_IMAGE. Both
                // databases are closed before the clone, and the image database is reopened after
                // it.
                if (hasTable(library, QStringLiteral("X_DB_IMAGE"))) {
                    library.Close();
                    db.Close();
                    TVLCreateDB creator;
                    creator.DbName = imageDb;
                    creator.ExternDBName = libraryDb;
                    copied =
                        creator.ClonTableStrukt(QStringLiteral("X_DB_IMAGE"), QStringLiteral("DB_IMAGE"));
                    db = jet::Database(imageDb);
                }
            } catch (const jet::Error &) {
                // no readable station database: the known columns serve
            }
            // The built-in layout is used only when no copy was made and the table is still
            // missing.
            if (!copied && !hasTable(db, QStringLiteral("db_image")))
                db.CreateTableDef(imageTable());
        }
        if (!hasTable(db, QStringLiteral("db_level")))
            db.CreateTableDef(levelTable());
    } catch (const jet::Error &) {
        // The file exists; the cache finds and stores nothing without its tables.
    }
    // The result says only that the file exists, even if a table could not be made.
    return QFileInfo::exists(imageDb);
}

bool cls_LoadImage::LoadImage(const QString &sFID)
{
    try {
        if (lookupHook())
            lookupHook()();
        jet::Database db(m_imageDb);
        // Only the first matching record is read; if none is found, false is returned and the
        // previous pictures are kept.
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from db_image where fid = ?"), {sFID});
        if (rs.Eof())
            return false;
        // Everything is read before anything is taken, so a failing read
        // leaves the previous track's pictures and figures whole.
        const QByteArray normal = readLongField(rs.Fields(QStringLiteral("ImageNormal")));
        const QByteArray optimised = readLongField(rs.Fields(QStringLiteral("ImageOptimiert")));
        // Starting from cMSS keeps the members that the record does not hold.
        MP3SampleStatus figures = cMSS;
        figures.CenterLevel = qint32(rs.Fields(QStringLiteral("CenterLevel")).AsLong());
        figures.PaddingCount = qint32(rs.Fields(QStringLiteral("PaddingCount")).AsLong());
        figures.Frames = qint32(rs.Fields(QStringLiteral("Frames")).AsLong());
        figures.MaxLevel = qint32(rs.Fields(QStringLiteral("MaxLevel")).AsLong());
        m_imageNormal = normal;
        m_imageOptimiert = optimised;
        cMSS = figures;
        return true;
    } catch (const jet::Error &) {
        return false;
    }
}

namespace {

shell::OutsideRules pictureRules()
{
    shell::OutsideRules rules;
    rules.maxBytes = cls_LoadImage::kMostPictureBytes;
    return rules;
}

} // namespace

bool cls_LoadImage::readImageFile(const QString &path, QByteArray &image)
{
    // Opened as every file from outside is: a pipe or a device standing at
    // the name is never waited on or read without end.
    shell::OutsideFile file(path, shell::OutsideFile::Access::Read, pictureRules());
    // A failed read leaves the picture empty and keeps only the first failure reason, so when both
    // files fail, the first one is reported.
    if (!file.isOpen() || !file.readAll(image)) {
        image.clear();
        if (m_pictureFailure.isEmpty())
            m_pictureFailure = file.failure();
        return false;
    }
    // Frames follows the last picture read, so after SaveImage it is the size of imagetmp.opt when
    // both reads succeed.
    cMSS.Frames = qint32(image.size());
    return true;
}

QString cls_LoadImage::PictureFilesRefused() const
{
    for (const char *suffix : {"/imagetmp.img", "/imagetmp.opt"}) {
        const QString path = m_dataFolder + QLatin1String(suffix);
        const shell::OutsideContent look = shell::inspectOutsideFile(path, pictureRules());
        // A missing file is not a refusal. The path and reason of the first refused file are
        // returned, or an empty string when neither is refused.
        if (!look.ok() && !look.missing())
            return QStringLiteral("%1: %2").arg(path, look.reason);
    }
    return {};
}

bool cls_LoadImage::SaveImage(const QString &sFID)
{
    // A blank FID stores nothing and reads nothing.
    if (sFID.trimmed().isEmpty())
        return false;
    m_pictureFailure.clear();
    // Both files are read even when the first fails, and both pictures are replaced before
    // anything is stored.
    const bool normalRead = readImageFile(m_dataFolder + QStringLiteral("/imagetmp.img"), m_imageNormal);
    const bool optimisedRead =
        readImageFile(m_dataFolder + QStringLiteral("/imagetmp.opt"), m_imageOptimiert);
    bool stored = false;
    // A row is added only when both pictures were read.
    if (normalRead && optimisedRead) {
        try {
            jet::Database db(m_imageDb);
            jet::Recordset rs = db.OpenRecordset(QStringLiteral("db_image"));
            rs.AddNew();
            rs.Fields(QStringLiteral("FID")) = sFID;
            rs.Fields(QStringLiteral("CreateTime")) = QDateTime::currentDateTime();
            rs.Fields(QStringLiteral("ImageNormal")) = m_imageNormal;
            rs.Fields(QStringLiteral("ImageOptimiert")) = m_imageOptimiert;
            rs.Fields(QStringLiteral("CenterLevel")) = cMSS.CenterLevel;
            rs.Fields(QStringLiteral("PaddingCount")) = cMSS.PaddingCount;
            rs.Fields(QStringLiteral("Frames")) = cMSS.Frames;
            rs.Fields(QStringLiteral("MaxLevel")) = cMSS.MaxLevel;
            rs.Update();
            stored = true;
        } catch (const jet::Error &) {
            // nothing stored; the pictures are still shown
        }
    }
    // The library and the levels are written even when no picture row was stored.
    updateLibrary(sFID);
    SaveLevels(sFID);
    return stored;
}

void cls_LoadImage::ReadComputedImages()
{
    m_pictureFailure.clear();
    readImageFile(m_dataFolder + QStringLiteral("/imagetmp.img"), m_imageNormal);
    readImageFile(m_dataFolder + QStringLiteral("/imagetmp.opt"), m_imageOptimiert);
}

void cls_LoadImage::updateLibrary(const QString &sFID)
{
    try {
        jet::Database db(TavolierMDB);
        // The update changes db_all only where normalize is still 0, so a level already set is
        // kept; the lambda reports whether a row changed.
        QueueTrackChange(db, sFID.trimmed(), [&] {
            db.Execute(QStringLiteral("update db_all set normalize = ? where normalize = 0 and fid = ?"),
                       {cMSS.MaxLevel, sFID});
            return db.RecordsAffected() > 0;
        });
    } catch (const jet::Error &) {
        // The level is offered again with the next computation.
    }
}

void cls_LoadImage::SaveLevels(const QString &sFID)
{
    if (sFID.trimmed().isEmpty())
        return;
    try {
        jet::Database db(m_imageDb);
        // Every call adds a new row for the FID.
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("db_level"));
        rs.AddNew();
        rs.Fields(QStringLiteral("FID")) = sFID;
        const QList<qint32> values = levelValues(cMSS);
        for (int i = 0; i < values.size(); ++i)
            rs.Fields(QLatin1String(kLevelColumns[i])) = values.at(i);
        rs.Update();
    } catch (const jet::Error &) {
    }
}

} // namespace tvl
