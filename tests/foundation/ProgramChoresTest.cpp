// Chores every program shares: one instance per data folder with the later
// start's message handed over, and starting a sibling program by name.
#include "foundation/RunMark.h"
#include "foundation/SiblingProgram.h"
#include "foundation/SingleInstance.h"
#include "platform/shell/FileBytes.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

QString writeScript(const QString &folder, const QString &name, const QByteArray &body)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(SingleInstance, LaterStartHandsItsMessageToTheFirst)
{
    QTemporaryDir data;
    tvl::SingleInstance first(data.path(), QStringLiteral("Artgallery"));
    ASSERT_TRUE(first.acquire());
    QList<QByteArray> got;
    first.setMessageHandler([&got](const QByteArray &m) { got << m; });

    // The later start blocks while it hands over, so it runs on its own thread.
    bool secondWon = true;
    QThread *t = QThread::create([&] {
        tvl::SingleInstance second(data.path(), QStringLiteral("Artgallery"));
        secondWon = second.acquire(QByteArrayLiteral("Abba\nGold"));
    });
    t->start();
    ASSERT_TRUE(tvl::test::waitUntil([&] { return t->isFinished() && !got.isEmpty(); }, 5000));
    delete t;
    EXPECT_FALSE(secondWon);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], QByteArray("Abba Gold")); // one line, the break made a blank

    // Another program in the same data folder is not the same instance.
    tvl::SingleInstance other(data.path(), QStringLiteral("Cuesmith"));
    EXPECT_TRUE(other.acquire());
}

// A lock file that cannot be made is no other instance: the start learns the
// real cause (as root a refused write is injected), and once the folder
// takes the file again the next start is the first.
TEST(SingleInstance, ALockThatCannotBeMadeIsNoOtherInstance)
{
    QTemporaryDir data;
    const QString lock = data.path() + QStringLiteral("/Remotegate.lock");
    for (const int error : {EROFS, EACCES, ENOSPC}) {
        tvl::SingleInstance::setLockFault([&](const QString &path) { return path == lock ? error : 0; });
        tvl::SingleInstance start(data.path(), QStringLiteral("Remotegate"));
        EXPECT_FALSE(start.acquire());
        EXPECT_EQ(start.failure(), QStringLiteral("Die Sperrdatei %1 kann nicht angelegt werden: %2")
                                       .arg(lock, tvl::shell::systemText(error)));
    }
    tvl::SingleInstance::setLockFault(nullptr);
    tvl::SingleInstance start(data.path(), QStringLiteral("Remotegate"));
    EXPECT_TRUE(start.acquire());
    EXPECT_EQ(start.failure(), QString());

    // A lock another instance holds is no failure.
    tvl::SingleInstance later(data.path(), QStringLiteral("Remotegate"));
    EXPECT_FALSE(later.acquire());
    EXPECT_EQ(later.failure(), QString());
}

TEST(RunMark, HeldWhileAnyRunOfThatProgramLives)
{
    QTemporaryDir data;
    EXPECT_FALSE(tvl::RunMark::isHeld(data.path(), QStringLiteral("Branchsync"))); // never marked
    {
        tvl::RunMark first(data.path(), QStringLiteral("Branchsync"));
        {
            tvl::RunMark second(data.path(), QStringLiteral("Branchsync")); // runs never hold each other up
            EXPECT_TRUE(tvl::RunMark::isHeld(data.path(), QStringLiteral("Branchsync")));
        }
        EXPECT_TRUE(tvl::RunMark::isHeld(data.path(), QStringLiteral("Branchsync")));
        EXPECT_FALSE(tvl::RunMark::isHeld(data.path(), QStringLiteral("Soundexer")));
        EXPECT_FALSE(
            tvl::RunMark::isHeld(data.path() + QStringLiteral("/other"), QStringLiteral("Branchsync")));
    }
    // The mark's file stays behind, as after a killed run: nobody holds it.
    EXPECT_TRUE(QFile::exists(data.path() + QStringLiteral("/Branchsync.running")));
    EXPECT_FALSE(tvl::RunMark::isHeld(data.path(), QStringLiteral("Branchsync")));
}

TEST(SiblingProgram, OnlyPlainNamesOfProgramsInTheFolderAreStarted)
{
    QTemporaryDir folder;
    writeScript(folder.path(), QStringLiteral("Branchsync"), "exit 0\n");
    QFile plain(folder.path() + QStringLiteral("/notes"));
    plain.open(QIODevice::WriteOnly);
    plain.close();

    struct Case {
        const char *name;
        bool accepted;
    } cases[] = {
        {"Branchsync.exe", true},
        {"Branchsync", true},
        {"BRANCHSYNC.EXE", false},
        {"../Branchsync", false},
        {"/bin/sh", false},
        {"sub\\Branchsync", false},
        {"..", false},
        {"", false},
        {"Missing.exe", false},
        {"notes", false}, // not executable
    };
    for (const Case &c : cases) {
        QString why;
        const QString path = tvl::siblingProgramPath(folder.path(), QString::fromUtf8(c.name), &why);
        EXPECT_EQ(!path.isEmpty(), c.accepted) << c.name;
        EXPECT_EQ(why.isEmpty(), c.accepted) << c.name << " " << why.toStdString();
    }
}

TEST(SiblingProgram, StartsWithTheArgumentListAndNoShell)
{
    QTemporaryDir folder;
    const QString out = folder.path() + QStringLiteral("/args.txt");
    writeScript(folder.path(), QStringLiteral("Recorder"),
                "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out.toUtf8() + "\"\n");
    const tvl::SiblingStart s =
        tvl::startSiblingProgram(QStringLiteral("Recorder.exe"),
                                 {QStringLiteral("1"), QStringLiteral("a b; rm -rf x")}, folder.path());
    ASSERT_TRUE(s.started) << s.error.toStdString();
    EXPECT_GT(s.pid, 0);
    QByteArray text;
    ASSERT_TRUE(tvl::test::waitUntil(
        [&] {
            QFile f(out);
            if (f.open(QIODevice::ReadOnly))
                text = f.readAll();
            return text.endsWith(']');
        },
        5000));
    EXPECT_EQ(text, QByteArray("[1][a b; rm -rf x]"));

    const tvl::SiblingStart refused =
        tvl::startSiblingProgram(QStringLiteral("../Recorder"), {}, folder.path());
    EXPECT_FALSE(refused.started);
    EXPECT_FALSE(refused.error.isEmpty());
}
