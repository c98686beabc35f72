/*
 * Helpers for the tag writer tests. SetUp gives each test a data folder whose settings name a
 * fresh fixture database, plus an empty music folder. The helpers copy fixture MP3s into that
 * folder, add tracks to the database and queue them in db_edit. pass() then runs one TagWriter
 * pass over the queue and can collect its log. A test reads the result back as the importer would,
 * through AudioGenie, or as the file's trailing TagRecord. The helpers use data, db and music, so
 * SetUp must run first.
 */
#include "tests/tagwriter/TagWriterFixture.h"

#include "foundation/Mod_API.h"
#include "importcommon/TvlID3Field.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/gxmplay/FileTags.h"
#include "platform/ini/Ini.h"
#include "platform/safewrite/SafeFile.h"
#include "tagwriter/TagWriter.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace tvl::test {

void TagWriterTest::SetUp()
{
    DataFolderTest::SetUp();
    data = GetDataPath();
    db = std::make_unique<FixtureDb>();
    // setSetting writes into the ini file under data, so data has to be set before this call.
    setSetting(QStringLiteral("Global"), QStringLiteral("DBName"), db->path());
    music = freshDir(QStringLiteral("music"));
}

void TagWriterTest::TearDown()
{
    // setWriteSeam is a free function, so a seam left by a test that stopped early would otherwise
    // reach the next test.
    safewrite::setWriteSeam(nullptr);
    DataFolderTest::TearDown();
}

QString TagWriterTest::musicFile(const QString &fixture, const QString &name)
{
    const QString target = music + QLatin1Char('/') + name;
    EXPECT_TRUE(QFile::copy(sourcePath(QStringLiteral("tests/fixtures/") + fixture), target));
    // Owner read and write, so the writer can replace the copy whatever permissions it came with.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    QFile f(target);
    // setFileTime works only on an open file, hence the open before it.
    f.open(QIODevice::ReadWrite);
    f.setFileTime(past, QFileDevice::FileModificationTime);
    return target;
}

QString TagWriterTest::queueTrack(const QString &path, const QVariantMap &columns, int count)
{
    // Path is the folder with a trailing slash and DName the bare name; columns inserted next
    // replace these keys if they carry them.
    QVariantMap values{{QStringLiteral("Path"), QFileInfo(path).absolutePath() + QLatin1Char('/')},
                       {QStringLiteral("DName"), QFileInfo(path).fileName()}};
    values.insert(columns);
    // Interpret and Titel come from the merged values and are empty when the columns lack them.
    const QString fid = db->addTrack(values.value(QStringLiteral("Interpret")).toString(),
                                     values.value(QStringLiteral("Titel")).toString(), values);
    queue(fid, count);
    return fid;
}

void TagWriterTest::queue(const QString &fid, int count)
{
    // Each row is a separate insert, so a count of 2 leaves two db_edit rows for the same fid.
    for (int i = 0; i < count; ++i)
        db->open().Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
}

int TagWriterTest::queued(const QString &fid)
{
    jet::Database conn = db->open();
    jet::Recordset rs =
        conn.OpenRecordset(QStringLiteral("select count(*) from db_edit where fid = ?"), {fid});
    // count(*) always yields one row, holding 0 when the fid has no rows.
    return int(rs.Fields(0).AsLong());
}

void TagWriterTest::setSetting(const QString &section, const QString &key, const QString &value)
{
    ini::WritePrivateProfileString(section, key, value, data + QStringLiteral("/tavolier4.ini"));
}

QString TagWriterTest::waitingPicture(const QString &fid)
{
    // The picture waits as Image/save/<fid>.jpg; mkpath creates the folders on first use.
    const QString path = data + QStringLiteral("/Image/save/") + fid + QStringLiteral(".jpg");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
}

qint32 TagWriterTest::pass(QStringList *log)
{
    ProgramContext context;
    TagWriter writer(context);
    // With a null log the lines are dropped. Each kept line joins its four parts with '|', as in
    // "Update ID3 Tags(Write.ID3v2)|…".
    writer.onLog = [log](const QString &action, const QString &detail, qint32 number, const QString &text) {
        if (log)
            *log << QStringList{action, detail, QString::number(number), text}.join(u'|');
    };
    // The tests compare this count with the number of tracks they expect written.
    return writer.WriteQueuedTags();
}

TagRecord TagWriterTest::recordOf(const QString &path)
{
    QByteArray bytes = readFile(path);
    // The record is read from the file's last TagRecord::kSize bytes; a shorter file yields all
    // its bytes.
    return TagRecord::fromBytes(bytes.right(TagRecord::kSize));
}

QMap<QString, QString> TagWriterTest::importedValues(const QString &path)
{
    const gxmplay::FileTags tags = gxmplay::readFileTags(path);
    ID3Fields fields;
    // Comments and user texts are found by their description; the plain comment is the one whose
    // description is empty.
    fields.AddID3v2Tags(QStringLiteral("COMM"), tags.v2Comments);
    fields.AddID3v2Tags(QStringLiteral("USER"), tags.v2UserTexts);
    const auto comm = [&](const char *d) {
        return fields.FindID3v2TagName(QString::fromUtf8(d), QStringLiteral("COMM")).Value;
    };
    const auto user = [&](const char *d) {
        return fields.FindID3v2TagName(QString::fromUtf8(d), QStringLiteral("USER")).Value;
    };
    return {{"Titel", tags.v2Title},
            {"Interpret", tags.v2Artist},
            {"Album", tags.v2Album},
            {"Kategorie", tags.v2Category},
            {"Genre", tags.v2Genre},
            {"Jahr", tags.v2Year},
            {"Track", tags.v2Track},
            {"BPM", tags.v2Bpm},
            {"Kommentar", comm("")},
            {"Situation", comm("DedizIdazo_Situation")},
            {"Tempo", comm("DedizIdazo_Tempo")},
            {"Stimmung", comm("DedizIdazo_Mood")},
            {"User1", user("Tavolier_User1")},
            {"User2", user("Tavolier_User2")},
            {"User3", user("Tavolier_User3")},
            {"User4", user("Tavolier_User4")},
            {"User5", user("Tavolier_User5")},
            {"Image", user("Tavolier_Image")},
            {"FID", user("Tavolier_FID")},
            {"record FID", tags.storedFid}};
}

audiogenie::AudioGenie TagWriterTest::tagOf(const QString &path)
{
    audiogenie::AudioGenie tag;
    // A failed open is reported as a test failure, but the object is still returned.
    EXPECT_TRUE(tag.OpenFile(path)) << path.toStdString();
    return tag;
}

QDateTime TagWriterTest::modified(const QString &path)
{
    return QFileInfo(path).lastModified();
}

} // namespace tvl::test
