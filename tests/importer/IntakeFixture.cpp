/*
 * Test fixture for Intake. It builds MP3 files from a fixture with the chosen ID3 tags and an
 * optional cover, and prepares each test with a fresh database, context, music folder and session.
 * It also runs a scan to its end with commit on close, records Branchsync calls through a shell
 * script, and reads values back from the fixture database.
 */
#include "tests/importer/IntakeFixture.h"

#include "importer/IntakeCommit.h"
#include "importer/IntakeTexts.h"
#include "platform/jet/Database.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTime>
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace tvl::test {

void expectPathInItsZone(const QByteArray &line, const QByteArray &path)
{
    const QString text = QString::fromUtf8(line);
    const qsizetype at = text.indexOf(QString::fromUtf8(path));
    // The path must be found, and not at column 0, so that a moment can precede it.
    ASSERT_GT(at, 0) << line.constData();
    const QString stamp = text.left(at).trimmed();
    // Trimming also removes leading blanks, so this fails if the line does not start with the
    // moment itself.
    EXPECT_TRUE(text.startsWith(stamp)) << line.constData();
    // The moment: today's date as the user's locale writes it short (of
    // whatever length, with or without "/"), a blank, the time.
    const qsizetype blank = stamp.lastIndexOf(u' ');
    ASSERT_GT(blank, 0) << line.constData();
    const QString date = stamp.left(blank);
    const QDate today = QDate::currentDate();
    // Yesterday's date is also accepted, so a log written just before midnight still passes.
    EXPECT_TRUE(date == QLocale::system().toString(today, QLocale::ShortFormat) ||
                date == QLocale::system().toString(today.addDays(-1), QLocale::ShortFormat))
        << line.constData();
    // After this check, the path's column must be the next multiple of 14 past the stamp. For
    // example, a 17-character stamp gives (1+1)*14 = 28, and a 14-character stamp also gives 28,
    // so the path never touches the moment.
    EXPECT_TRUE(QTime::fromString(stamp.mid(blank + 1), QStringLiteral("HH:mm:ss")).isValid())
        << line.constData();
    // The path: at the first zone start (zones are 14 columns) after the
    // moment, never touching it.
    EXPECT_EQ(at, (stamp.size() / 14 + 1) * 14) << line.constData();
}

void IntakeTest::SetUp()
{
    DataFolderTest::SetUp();
    // Each test gets its own database folder. The context receives the database name before the
    // texts are registered and the session is made.
    db = std::make_unique<FixtureDb>(freshDir(QStringLiteral("db")) + QStringLiteral("/tavolier.mdb"));
    context = std::make_unique<ProgramContext>();
    context->settings().DbName = db->path();
    registerIntakeTexts(*context);
    music = freshDir(QStringLiteral("music"));
    session = makeIntakeSession(*context, music);
}

std::unique_ptr<ReadFilesController> IntakeTest::scanToEnd(int mode)
{
    session.ImportMode = mode;
    session.CommitOnClose = true;
    auto controller = std::make_unique<ReadFilesController>(
        *context, session, dialogs, [this] { IntakeCommit(*context, session, dialogs).run(); });
    controller->load();
    controller->activate();
    // One manual tick after load and activate starts the scan. A timeout only fails the
    // expectation, and the controller is still returned.
    controller->timer1Tick();
    EXPECT_TRUE(waitUntil([&] { return !controller->scanning(); }, 30000));
    return controller;
}

void IntakeTest::TearDown()
{
    // Clears any trash fault a test installed, so it cannot carry over into the next test.
    shell::setTrashFault(nullptr);
    DataFolderTest::TearDown();
}

QString IntakeTestFiles::make(const QString &path, int tags, const QString &artist, const QString &title,
                              const QString &fixture)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The old file is removed first because QFile::copy does not overwrite.
    QFile::remove(path);
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/") + fixture), path);
    // Gives the owner write access to the copy so TagLib can save into it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
    mp3.strip(TagLib::MPEG::File::AllTags);
    if (tags & V1) {
        mp3.ID3v1Tag(true)->setArtist(TagLib::String(artist.toStdString(), TagLib::String::UTF8));
        mp3.ID3v1Tag(true)->setTitle(TagLib::String(title.toStdString(), TagLib::String::UTF8));
    }
    if (tags & V2) {
        mp3.ID3v2Tag(true)->setArtist(TagLib::String(artist.toStdString(), TagLib::String::UTF8));
        mp3.ID3v2Tag(true)->setTitle(TagLib::String(title.toStdString(), TagLib::String::UTF8));
        mp3.ID3v2Tag(true)->setGenre("(17)");
    }
    int which = 0;
    if (tags & V1)
        which |= TagLib::MPEG::File::ID3v1;
    if (tags & V2)
        which |= TagLib::MPEG::File::ID3v2;
    // With NoTags, which stays 0 and save is not called. Otherwise StripOthers drops every tag
    // kind not asked for.
    if (which)
        mp3.save(which, TagLib::File::StripOthers);
    return path;
}

QString IntakeTestFiles::withCover(const QString &path)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(jpeg.constData(), unsigned(jpeg.size())));
    // After addFrame, the tag owns the frame. StripNone keeps any ID3v1 tag already there.
    mp3.ID3v2Tag(true)->addFrame(frame);
    mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
    return path;
}

QString IntakeTest::installBranchsyncRecorder()
{
    const QString path = programDir + QStringLiteral("/Branchsync");
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    // Each run appends its arguments as one line to branchsync.calls in the script's own folder.
    script.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/branchsync.calls\"\n");
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList IntakeTest::branchsyncCalls() const
{
    QFile calls(programDir + QStringLiteral("/branchsync.calls"));
    // No calls file means Branchsync was never run, so the result is empty.
    if (!calls.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QVariantList IntakeTest::column(const QString &sql) const
{
    // Opens a fresh connection per query and collects the first field of every row.
    jet::Database conn = db->open();
    jet::Recordset rs = conn.OpenRecordset(sql);
    QVariantList values;
    for (; !rs.Eof(); rs.MoveNext())
        values << rs.Fields(0).Value();
    return values;
}

int IntakeTest::count(const QString &sql) const
{
    // With no rows, value(0) is an invalid variant, which gives 0.
    return column(sql).value(0).toInt();
}

} // namespace tvl::test
