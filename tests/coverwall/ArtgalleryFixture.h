#pragma once
// A data folder of Artgallery's own with a station database of albums and
// their cover pictures in "Image/".
#include "foundation/ProgramContext.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"

#include <QImage>

#include <memory>

namespace tvl::test {

class ArtgalleryTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A cover picture in the cover folder; format "JPG" or "PNG" (the name
    // keeps whatever it is given).
    QString writeCover(const QString &fileName, const QSize &size = QSize(400, 400),
                       const char *format = "JPG", QColor color = QColor(200, 80, 40));
    // tracks rows of one album, all pointing at the picture "<image>".
    void addAlbum(const QString &interpret, const QString &album, const QString &image, int tracks = 1);
    // An album with a cover written for it ("<album>.jpg").
    void addAlbumWithCover(const QString &interpret, const QString &album, int tracks = 1);

    ProgramContext &context();
    QString imageDir() const { return dataDir + QStringLiteral("/Image/"); }

    std::unique_ptr<FixtureDb> db;

private:
    std::unique_ptr<ProgramContext> m_context;
    int m_track = 0;
};

} // namespace tvl::test
