// Thumbnails: decoded straight to size on worker threads, kept on disk per
// size, made again when the cover is newer, and a cover that cannot be read
// reported once without stopping anything.
#include "coverwall/ThumbnailCache.h"
#include "coverwall/ThumbnailMaker.h"
#include "tests/coverwall/ArtgalleryFixture.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSignalSpy>

#include <sys/stat.h>

namespace tvl::test {
namespace {

class ThumbnailTest : public ArtgalleryTest {
protected:
    void SetUp() override
    {
        ArtgalleryTest::SetUp();
        thumbDir = imageDir() + "thumb_150/";
        QDir().mkpath(thumbDir);
    }
    QString thumbDir;
};

TEST_F(ThumbnailTest, CoversOfEveryKindGiveTheirThumbnailOrNone)
{
    writeCover("wide.jpg", {400, 300});
    writeCover("png-inside.jpg", {300, 600}, "PNG");
    writeCover("small.jpg", {40, 30});
    writeCover("huge.jpg", {6000, 4000});
    writeFile(imageDir() + "damaged.jpg", QByteArray("\xFF\xD8\xFF\xE0 this is no picture", 24));
    writeFile(imageDir() + "text.jpg", "no picture at all");
    ASSERT_EQ(::mkfifo(QFile::encodeName(imageDir() + "pipe.jpg").constData(), 0600), 0);
    // The reason of a cover that gives none is German, as people read it.
    struct Case {
        const char *file;
        QSize size; // invalid: no thumbnail
        const char *why = "";
    } cases[] = {
        {"wide.jpg", {150, 112}},       // 112.5 rounds to the even neighbour
        {"png-inside.jpg", {150, 300}}, // read by its content, not its name
        {"small.jpg", {120, 90}},       // enlarged three times at most
        {"huge.jpg", {150, 100}},
        {"damaged.jpg", {}, "Bild"},
        {"text.jpg", {}, "kein Bild in einem lesbaren Format"},
        {"missing.jpg", {}, "nicht vorhanden"},
        {"pipe.jpg", {}, "eine Pipe"}, // never opened: no writer is waited for
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Thumbnail t = ThumbnailMaker::load(imageDir() + c.file, thumbDir + c.file, 150, 3);
        if (c.size.isValid()) {
            EXPECT_EQ(t.image.size(), c.size);
            EXPECT_TRUE(t.made);
            EXPECT_EQ(QImageReader(thumbDir + c.file).size(), c.size); // kept for the next time
        } else {
            EXPECT_TRUE(t.image.isNull());
            EXPECT_TRUE(t.error.contains(QString::fromUtf8(c.why))) << t.error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(thumbDir + c.file));
        }
    }
}

// A cover whose stored name holds a line break gets a thumbnail all the
// same, under the name with the break escaped: no file name the program
// makes holds a control character.
TEST_F(ThumbnailTest, AThumbnailNameHoldsNoControlCharacter)
{
    writeCover("two\nlines.jpg", {300, 300});
    ThumbnailCache cache;
    cache.configure(imageDir(), thumbDir, 150, 3);
    QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
    cache.thumbnail("two\nlines.jpg");
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }, 10000));
    EXPECT_EQ(cache.thumbnail("two\nlines.jpg").size(), QSize(150, 150));
    cache.waitForWorkers(); // its file follows it onto the disk
    EXPECT_EQ(QDir(thumbDir).entryList(QDir::Files), QStringList{"two\\nlines.jpg"});
}

TEST_F(ThumbnailTest, AThumbnailIsMadeAgainWhenItsCoverIsNewer)
{
    const QString cover = writeCover("Gold.jpg", {300, 300}, "JPG", Qt::red);
    Thumbnail t = ThumbnailMaker::load(cover, thumbDir + "Gold.jpg", 150, 3);
    ASSERT_TRUE(t.made);
    t = ThumbnailMaker::load(cover, thumbDir + "Gold.jpg", 150, 3);
    EXPECT_FALSE(t.made); // taken from the disk
    EXPECT_GT(qRed(t.image.pixel(75, 75)), 200);

    // The cover changes after the thumbnail was made.
    QFile thumb(thumbDir + "Gold.jpg");
    ASSERT_TRUE(thumb.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        thumb.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    thumb.close();
    writeCover("Gold.jpg", {300, 300}, "JPG", Qt::blue);
    t = ThumbnailMaker::load(cover, thumbDir + "Gold.jpg", 150, 3);
    EXPECT_TRUE(t.made);
    EXPECT_GT(qBlue(t.image.pixel(75, 75)), 200);
    t = ThumbnailMaker::load(cover, thumbDir + "Gold.jpg", 150, 3);
    EXPECT_FALSE(t.made);
    EXPECT_GT(qBlue(t.image.pixel(75, 75)), 200);
}

TEST_F(ThumbnailTest, TheCacheAnswersAtOnceAndDeliversLater)
{
    for (int i = 0; i < 20; ++i)
        writeCover(QString("c%1.jpg").arg(i), {800, 800});
    writeFile(imageDir() + "damaged.jpg", "not a picture");
    ThumbnailCache cache;
    cache.configure(imageDir(), thumbDir, 150, 3);
    QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
    QSignalSpy failed(&cache, &ThumbnailCache::coverFailed);

    ThumbnailCache::State state;
    EXPECT_TRUE(cache.thumbnail("c0.jpg", &state).isNull());
    EXPECT_EQ(state, ThumbnailCache::State::Pending);
    for (int i = 1; i < 20; ++i)
        cache.thumbnail(QString("c%1.jpg").arg(i));
    cache.thumbnail("c1.jpg"); // asked twice: made once
    cache.thumbnail("damaged.jpg");
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 21; }, 20000));
    cache.waitForWorkers();
    ASSERT_TRUE(waitPastPostedEvents()); // every delivery the workers queued has come
    EXPECT_EQ(ready.count(), 21);
    EXPECT_EQ(cache.thumbnail("c7.jpg", &state).size(), QSize(150, 150));
    EXPECT_EQ(state, ThumbnailCache::State::Ready);

    // The damaged cover keeps its empty cell and is reported once, also
    // when a new fill tries it again.
    EXPECT_TRUE(cache.thumbnail("damaged.jpg", &state).isNull());
    EXPECT_EQ(state, ThumbnailCache::State::Failed);
    cache.startOver();
    cache.thumbnail("damaged.jpg");
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 22; }, 5000));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().at(0).toString(), imageDir() + "damaged.jpg");

    // Room for one thumbnail (the new fill above emptied the memory): c3
    // pushes c7 out, and c7 is loaded again when asked for.
    cache.setMemoryLimit(100 * 1024);
    for (const QString name : {"c7.jpg", "c3.jpg", "c7.jpg"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(cache.thumbnail(name, &state).isNull());
        EXPECT_EQ(state, ThumbnailCache::State::Pending);
        const qsizetype before = ready.count();
        ASSERT_TRUE(waitUntil([&] { return ready.count() > before; }, 10000));
        EXPECT_EQ(ready.last().at(0).toString(), name);
        EXPECT_EQ(cache.thumbnail(name, &state).size(), QSize(150, 150));
        EXPECT_EQ(state, ThumbnailCache::State::Ready);
    }
}

} // namespace
} // namespace tvl::test
