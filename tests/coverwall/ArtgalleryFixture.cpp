/*
 * Gives each Artgallery test a data folder with the program name set to "Artgallery", a fresh
 * station database in tavolier.mdb, and an Image folder for covers. The helpers write cover
 * pictures there and add track rows that point at them through the FixtureDb.
 */
#include "tests/coverwall/ArtgalleryFixture.h"

#include "foundation/Mod_API.h"
#include "platform/shell/Shell.h"

#include <QDir>
#include <QFile>

namespace tvl::test {

void ArtgalleryTest::SetUp()
{
    DataFolderTest::SetUp();
    shell::setProgramNameOverride(QStringLiteral("Artgallery"));
    // After the name override, the program must resolve its data path to this test's folder.
    ASSERT_EQ(GetDataPath(), dataDir);
    // Removes any tavolier.mdb already there, so FixtureDb starts from an empty database.
    QFile::remove(dataDir + QStringLiteral("/tavolier.mdb"));
    db = std::make_unique<FixtureDb>(dataDir + QStringLiteral("/tavolier.mdb"));
    QDir().mkpath(imageDir());
}

void ArtgalleryTest::TearDown()
{
    // The context is dropped before the database it may still use.
    m_context.reset();
    db.reset();
    DataFolderTest::TearDown();
}

ProgramContext &ArtgalleryTest::context()
{
    // Created on first use, after the test has set up its files.
    if (!m_context)
        m_context = std::make_unique<ProgramContext>();
    return *m_context;
}

QString ArtgalleryTest::writeCover(const QString &fileName, const QSize &size, const char *format,
                                   QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = imageDir() + fileName;
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
}

void ArtgalleryTest::addAlbum(const QString &interpret, const QString &album, const QString &image,
                              int tracks)
{
    // m_track keeps counting across calls, so every title is unique: "Titel 1", "Titel 2" and so
    // on.
    for (int i = 0; i < tracks; ++i)
        db->addTrack(interpret, QStringLiteral("Titel %1").arg(++m_track),
                     {{QStringLiteral("Album"), album}, {QStringLiteral("Image"), image}});
}

void ArtgalleryTest::addAlbumWithCover(const QString &interpret, const QString &album, int tracks)
{
    writeCover(album + QStringLiteral(".jpg"));
    addAlbum(interpret, album, album + QStringLiteral(".jpg"), tracks);
}

} // namespace tvl::test
