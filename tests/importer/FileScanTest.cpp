// The folder scanner: order of events, no folder twice, links and their
// loops, unreadable folders, stop requests and the changed-folder walk.
#include "importer/FileScan.h"
#include "foundation/ProgramContext.h"
#include "platform/shell/Drives.h"
#include "platform/shell/Shell.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {
namespace {

// Makes an empty file, creating its parent folders first.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// Used only after a folder's files exist, since creating an entry in a folder changes that
// folder's date again.
void setFolderDate(const QString &path, const QDateTime &when)
{
    shell::setModificationTime(path, timespec{when.toSecsSinceEpoch(), 0});
}

// Every event as one line, so a whole walk compares at once.
struct Recorder {
    // One line per FindFolder, FindFile and FindLink event, in arrival order.
    QStringList events;
    // Full paths of reported files, compared with listed to check that each listing comes before
    // its reports.
    QStringList files;
    QStringList listed; // the names of FilesListed, with their folders
    // FilesListed and FilesAhead in the order they came: "listed F: names"
    // and "ahead F: names".
    QStringList announced;
    // Connects lambdas that hold this recorder to the scan's signals, so the recorder must outlive
    // the scan's last event.
    void attach(FileScan &scan, const QString &root)
    {
        QObject::connect(&scan, &FileScan::FilesListed,
                         [this, root](const QString &f, const QStringList &names) {
                             for (const QString &n : names)
                                 listed << f + n;
                             announced << QStringLiteral("listed %1: %2").arg(rel(f, root), names.join(u','));
                         });
        QObject::connect(&scan, &FileScan::FilesAhead,
                         [this, root](const QString &f, const QStringList &names) {
                             announced << QStringLiteral("ahead %1: %2").arg(rel(f, root), names.join(u','));
                         });
        QObject::connect(
            &scan, &FileScan::FindFolder, [this, root](const QString &f, const QString &p, const QString &n) {
                events << QStringLiteral("folder %1 | %2 | %3").arg(rel(f, root), rel(p, root), n);
            });
        QObject::connect(&scan, &FileScan::FindFile,
                         [this, root](const QString &f, const QString &n, const QString &e, int) {
                             events << QStringLiteral("file %1%2 [%3]").arg(rel(f, root), n, e);
                             files << f + n;
                         });
        QObject::connect(&scan, &FileScan::FindLink,
                         [this, root](const QString &f, const QByteArray &n, FileScan::LinkKind kind,
                                      const QString &target) {
                             // Indexed by the LinkKind value, so this list must follow that enum's
                             // order.
                             const char *kinds[] = {"file", "folder", "dangling", "loop", "unstorable"};
                             events << QStringLiteral("link %1%2 (%3) %4")
                                           .arg(rel(f, root), QString::fromUtf8(n),
                                                QString::fromLatin1(kinds[int(kind)]),
                                                target.isEmpty() ? QStringLiteral("-") : rel(target, root));
                         });
    }
    // Shortens paths under root to R plus the rest. Any other non-empty path becomes <up>, even
    // one that is not above root, and an empty one becomes -.
    static QString rel(const QString &path, const QString &root)
    {
        if (path.startsWith(root))
            return QStringLiteral("R") + path.mid(root.size());
        return path.isEmpty() ? QStringLiteral("-") : QStringLiteral("<up>");
    }
};

class FileScanTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        context = std::make_unique<ProgramContext>();
        // As the file system names it: the real paths links lead to start so.
        root = QFileInfo(test::freshDir(QStringLiteral("scan"))).canonicalFilePath();
    }
    // Reads the stored date of the last changed-folder scan from the Global settings.
    QString dateKey()
    {
        return context->settings().GetKeyValue(QStringLiteral("Global"),
                                               QStringLiteral("FindChangedFolderLastDate"));
    }

    std::unique_ptr<ProgramContext> context;
    QString root;
};

TEST_F(FileScanTest, SubfoldersBeforeFilesInNameOrderWithoutLoopsOrTwins)
{
    touch(root + QStringLiteral("/A/A1/deep.mp3"));
    touch(root + QStringLiteral("/A/a.MP3"));
    QDir().mkpath(root + QStringLiteral("/B"));
    touch(root + QStringLiteral("/Case/x.mp3"));
    touch(root + QStringLiteral("/case/x.mp3"));
    touch(root + QStringLiteral("/locked/hidden.mp3"));
    touch(root + QStringLiteral("/README"));
    touch(root + QStringLiteral("/Song.MP3"));
    touch(root + QStringLiteral("/b.tar.gz"));
    QFile::link(root, root + QStringLiteral("/A/loop")); // a link back up: not entered
    QFile::link(root + QStringLiteral("/Song.MP3"),
                root + QStringLiteral("/link.mp3")); // its file is reported in its own place
    // A link to a path that does not exist, reported as dangling with no target.
    QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/broken.mp3"));

    FileScan scan(context->settings());
    // The fault makes the locked folder unlistable: it is still reported as a folder but yields no
    // files.
    scan.setListFault([](const QString &folder) { return folder.endsWith(QStringLiteral("/locked/")); });
    Recorder rec;
    rec.attach(scan, root);
    scan.GetFolder(root);
    // A folder's subfolders are walked before the folder itself is reported, then come its links,
    // then its files, all in byte order, so B comes before Case and Case before case. Extensions
    // are lower-cased and only the last suffix counts, so b.tar.gz gives gz and README gives none.
    const QStringList expected = {
        "folder R/A/A1/ | R/A | ",
        "file R/A/A1/deep.mp3 [mp3]",
        "folder R/A/ | R | ",
        "link R/A/loop (folder) R",
        "file R/A/a.MP3 [mp3]",
        "folder R/B/ | R | ",
        "folder R/Case/ | R | ",
        "file R/Case/x.mp3 [mp3]",
        "folder R/case/ | R | ",
        "file R/case/x.mp3 [mp3]",
        "folder R/locked/ | R | ",
        "folder R/ | <up> | ",
        "link R/broken.mp3 (dangling) -",
        "link R/link.mp3 (file) R/Song.MP3",
        "file R/README []",
        "file R/Song.MP3 [mp3]",
        "file R/b.tar.gz [gz]",
    };
    EXPECT_EQ(rec.events, expected);
    // Each folder's files are announced before they are reported, in the
    // order they come.
    EXPECT_EQ(rec.listed, rec.files);
    // And while a folder's files are reported, the files of the folder that
    // comes next are announced ahead, as they are listed when their turn
    // comes (not those of a folder that cannot be listed).
    const QStringList announced = {
        "listed R/A/A1/: deep.mp3",
        "ahead R/A/: a.MP3",
        "listed R/A/: a.MP3",
        "listed R/B/: ",
        "ahead R/Case/: x.mp3",
        "listed R/Case/: x.mp3",
        "ahead R/case/: x.mp3",
        "listed R/case/: x.mp3",
        "listed R/locked/: ",
        "ahead R/: README,Song.MP3,b.tar.gz",
        "listed R/: README,Song.MP3,b.tar.gz",
    };
    // An empty folder such as B still gets a listed line with no names. No ahead line appears for
    // B, for the locked folder, or before the first folder.
    EXPECT_EQ(rec.announced, announced);

    // The same folder again, with or without its trailing "/": nothing new.
    rec.events.clear();
    // The scan remembers the folders it has walked across calls, so a later start at or inside
    // them reports nothing.
    scan.GetFolder(root + u'/');
    scan.GetFolder(root + QStringLiteral("/A"));
    EXPECT_TRUE(rec.events.isEmpty()) << rec.events.join(u'\n').toStdString();
}

TEST_F(FileScanTest, AFileThroughALinkIsReportedOnceUnderItsRealPathAndEveryLinkIsTold)
{
    const QString outside = QFileInfo(test::freshDir(QStringLiteral("outside"))).canonicalFilePath();
    touch(outside + QStringLiteral("/far.mp3"));
    // A folder name with a byte that is not valid UTF-8, which a QString cannot hold, so it is
    // made with raw system calls.
    const QByteArray unstorable = QFile::encodeName(outside) + "/bad\xff";
    ASSERT_EQ(::mkdir(unstorable.constData(), 0700), 0);
    const int fd = ::open((unstorable + "/t.mp3").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Qt cannot name it to remove it.
    const auto removeUnstorable = qScopeGuard([&] {
        ::unlink((unstorable + "/t.mp3").constData());
        ::rmdir(unstorable.constData());
    });
    touch(root + QStringLiteral("/A/own.mp3"));
    // A second name that is no link: a file of its own.
    ASSERT_EQ(::link(QFile::encodeName(root + QStringLiteral("/A/own.mp3")).constData(),
                     QFile::encodeName(root + QStringLiteral("/A/own2.mp3")).constData()),
              0);
    touch(root + QStringLiteral("/Z/z.mp3"));
    touch(root + QStringLiteral("/Z/zz.mp3"));
    // Makes a symbolic link at root plus name pointing to target exactly as given, so relative
    // targets resolve from the link's folder.
    const auto link = [&](const QByteArray &target, const QString &name) {
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(root + name).constData()), 0);
    };
    link(QFile::encodeName(root + QStringLiteral("/Z/z.mp3")), QStringLiteral("/A/toZ.mp3"));
    link("../Z/z.mp3", QStringLiteral("/A/toZagain.mp3"));
    link(QFile::encodeName(outside + QStringLiteral("/far.mp3")), QStringLiteral("/A/far.mp3"));
    link(unstorable + "/t.mp3", QStringLiteral("/A/bad.mp3"));
    // A link to a folder is reported but not entered, so Z is walked only as itself.
    link("Z", QStringLiteral("/linkdir"));
    // self.mp3 points to itself, and x.mp3 and y.mp3 point to each other. All three are reported
    // as loops with no target.
    link("self.mp3", QStringLiteral("/self.mp3"));
    link("y.mp3", QStringLiteral("/x.mp3"));
    link("x.mp3", QStringLiteral("/y.mp3"));
    // The pipe is not reported as a file, and topipe, the link to it, is not reported at all.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    link("pipe", QStringLiteral("/topipe")); // a special file: skipped as the file itself is

    FileScan scan(context->settings());
    Recorder rec;
    rec.attach(scan, root);
    scan.GetFolder(root);
    const QStringList expected = {
        "folder R/A/ | R | ",
        "link R/A/bad.mp3 (unstorable) <up>",
        "link R/A/far.mp3 (file) <up>",
        "link R/A/toZ.mp3 (file) R/Z/z.mp3",
        "link R/A/toZagain.mp3 (file) R/Z/z.mp3",
        "file R/A/own.mp3 [mp3]",
        "file R/A/own2.mp3 [mp3]",
        // The files the links lead to, once each, where the walk has not
        // reported them: one outside the folder, one whose folder comes later.
        "file <up>far.mp3 [mp3]",
        "file R/Z/z.mp3 [mp3]",
        "folder R/Z/ | R | ",
        "file R/Z/zz.mp3 [mp3]",
        "folder R/ | <up> | ",
        "link R/linkdir (folder) R/Z",
        "link R/self.mp3 (loop) -",
        "link R/x.mp3 (loop) -",
        "link R/y.mp3 (loop) -",
    };
    EXPECT_EQ(rec.events, expected);
    EXPECT_TRUE(rec.files.contains(outside + QStringLiteral("/far.mp3")));
    // Z's listing leaves out z.mp3, already reported through A's links, so only zz.mp3 is
    // announced there.
    EXPECT_TRUE(rec.listed.filter(QStringLiteral("/Z/")) == QStringList{root + QStringLiteral("/Z/zz.mp3")})
        << rec.listed.join(u' ').toStdString();

    // A file reached through a link in its own folder is reported there only.
    FileScan again(context->settings());
    Recorder rec2;
    rec2.attach(again, root);
    // Walks single folders: Z first, then A, whose two links lead back into Z.
    again.GetFiles(root + QStringLiteral("/Z"));
    again.GetFiles(root + QStringLiteral("/A"));
    EXPECT_EQ(rec2.files.filter(QStringLiteral("z.mp3")),
              (QStringList{root + QStringLiteral("/Z/z.mp3"), root + QStringLiteral("/Z/zz.mp3")}));
}

// Starting inside an already walked folder reports nothing new. Starting at a parent after a child
// walks only what is left.
TEST_F(FileScanTest, OverlappingStartsReportEachFolderOnce)
{
    touch(root + QStringLiteral("/rock/hard/h.mp3"));
    touch(root + QStringLiteral("/rock/r.mp3"));
    touch(root + QStringLiteral("/m.mp3"));
    {
        FileScan scan(context->settings());
        Recorder rec;
        rec.attach(scan, root);
        scan.GetFolder(root);
        scan.GetFolder(root + QStringLiteral("/rock"));
        EXPECT_EQ(rec.files.size(), 3);
    }
    FileScan scan(context->settings());
    Recorder rec;
    rec.attach(scan, root);
    scan.GetFolder(root + QStringLiteral("/rock"));
    scan.GetFolder(root);
    const QStringList expected = {root + QStringLiteral("/rock/hard/h.mp3"),
                                  root + QStringLiteral("/rock/r.mp3"), root + QStringLiteral("/m.mp3")};
    EXPECT_EQ(rec.files, expected);
}

TEST_F(FileScanTest, TenThousandFilesEachOnceInOrder)
{
    QStringList made;
    for (int f = 0; f < 100; ++f) {
        // Names are padded to three digits, so name order equals creation order and made can be
        // compared as it is.
        const QString folder = root + QStringLiteral("/d%1").arg(f, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int i = 0; i < 100; ++i) {
            const QString path = folder + QStringLiteral("/t%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
            touch(path);
            made << path;
        }
    }
    FileScan scan(context->settings());
    Recorder rec;
    rec.attach(scan, root);
    scan.beginGetFolder(root);
    int steps = 0;
    // Counted here, step returns true once per file and false when the walk is done: 100 folders
    // of 100 files take 10000 steps.
    while (scan.step())
        ++steps;
    EXPECT_EQ(steps, 10000);
    EXPECT_EQ(rec.files, made);
    // 10000 file events plus 101 folder events: one for each of the 100 folders and one for root.
    EXPECT_EQ(rec.events.size(), 10000 + 101);
}

TEST_F(FileScanTest, StopRequestEndsTheWalkAndKeepsThePreviousScanDate)
{
    // A stored date that the constructor is expected to parse, as the next check shows.
    context->settings().WriteKeyValue(QStringLiteral("Global"), QStringLiteral("FindChangedFolderLastDate"),
                                      QStringLiteral("2011.02.03 04:05:06"));
    for (int i = 0; i < 5; ++i)
        touch(root + QStringLiteral("/sub/f%1.mp3").arg(i));
    touch(root + QStringLiteral("/top.mp3"));
    FileScan scan(context->settings());
    EXPECT_EQ(scan.FindChangedFolderLastDate, QDateTime(QDate(2011, 2, 3), QTime(4, 5, 6)));
    EXPECT_NE(dateKey(), QStringLiteral("2011.02.03 04:05:06")); // this scan is stamped
    int seen = 0;
    QObject::connect(&scan, &FileScan::FindFile, [&](const QString &, const QString &, const QString &, int) {
        // Setting bExit inside the second file's report stops the walk there.
        if (++seen == 2)
            scan.bExit = true;
    });
    scan.GetFolder(root);
    EXPECT_EQ(seen, 2);
    // Because the walk was stopped, the stamp the constructor wrote is replaced by the previous
    // date again.
    EXPECT_EQ(dateKey(), QStringLiteral("2011.02.03 04:05:06"));
    // With bExit still set, a further call reports no more files.
    scan.GetFolder(root + QStringLiteral("/other"));
    EXPECT_EQ(seen, 2);
}

TEST_F(FileScanTest, UnreadableStoredDateIsLeftAlone)
{
    // Text that is not a date leaves FindChangedFolderLastDate invalid, and the stored text is not
    // stamped over.
    context->settings().WriteKeyValue(QStringLiteral("Global"), QStringLiteral("FindChangedFolderLastDate"),
                                      QStringLiteral("not a date"));
    FileScan scan(context->settings());
    EXPECT_FALSE(scan.FindChangedFolderLastDate.isValid());
    EXPECT_EQ(dateKey(), QStringLiteral("not a date"));
}

TEST_F(FileScanTest, ChangedFolderWalkReportsOnlyNewerFolders)
{
    touch(root + QStringLiteral("/new/n.mp3"));
    touch(root + QStringLiteral("/old/o.mp3"));
    touch(root + QStringLiteral("/old/inner/i.mp3"));
    touch(root + QStringLiteral("/r.mp3"));
    // Dates are set after all files exist, and the old folder after old/inner, since making an
    // entry in a folder changes that folder's date.
    setFolderDate(root + QStringLiteral("/new"), QDateTime(QDate(2012, 1, 1), QTime(12, 0)));
    setFolderDate(root + QStringLiteral("/old"), QDateTime(QDate(2009, 1, 1), QTime(12, 0)));
    setFolderDate(root + QStringLiteral("/old/inner"), QDateTime(QDate(2012, 1, 1), QTime(12, 0)));
    setFolderDate(root, QDateTime(QDate(2009, 6, 1), QTime(12, 0)));
    FileScan scan(context->settings());
    Recorder rec;
    rec.attach(scan, root);
    scan.FindChangedFolder(root);
    // Folders dated 2012 are reported with their files, then again with - as parent when left. old
    // and root, dated 2009, get only that closing event, and their own files o.mp3 and r.mp3 are
    // not reported.
    const QStringList expected = {
        "folder R/new/ | R | ",         "file R/new/n.mp3 [mp3]",
        "folder R/new/ | - | ",         "folder R/old/inner/ | R/old | ",
        "file R/old/inner/i.mp3 [mp3]", "folder R/old/inner/ | - | ",
        "folder R/old/ | - | ",         "folder R/ | - | ",
    };
    EXPECT_EQ(rec.events, expected);
}

TEST_F(FileScanTest, DriveTypeOfTheFilesDrive)
{
    // A mount table with an overlay root and an nfs4 mount at root/net; the sysfs root points to a
    // folder that does not exist.
    const QString table = test::freshDir(QStringLiteral("mtab")) + QStringLiteral("/mounts");
    {
        QFile file(table);
        file.open(QIODevice::WriteOnly);
        file.write("overlay / overlay rw 0 0\nserver:/music " + root.toUtf8() + "/net nfs4 rw 0 0\n");
    }
    shell::DriveSources sources;
    sources.mountTable = table;
    sources.sysfsRoot = root + QStringLiteral("/nosys");
    shell::setDriveSources(sources);
    touch(root + QStringLiteral("/net/a.mp3"));
    touch(root + QStringLiteral("/b.mp3"));
    FileScan scan(context->settings());
    QMap<QString, int> types;
    QObject::connect(&scan, &FileScan::FindFile,
                     [&](const QString &, const QString &n, const QString &, int t) { types[n] = t; });
    scan.GetFolder(root);
    // Sources are reset right after the walk, so later tests read the real machine.
    shell::setDriveSources(shell::DriveSources());
    // a.mp3 lies under the nfs4 mount and is reported as network, and b.mp3 is reported as fixed.
    EXPECT_EQ(types.value(QStringLiteral("a.mp3")), shell::DriveNetwork);
    EXPECT_EQ(types.value(QStringLiteral("b.mp3")), shell::DriveFixed);
}

} // namespace
} // namespace tvl
