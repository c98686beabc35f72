// The one routine every file from outside is opened through: whatever stands
// at the name (a pipe, a folder, a socket, a sparse file of gigabytes, a
// link to a device or out of its folder), the open never waits, only a
// regular file is used, what is read stays within its bound, and anything
// else is refused with a reason that says what it is. Lock files the
// program makes are its own kernel locks, never a pipe or a link.
#include "platform/shell/OutsideFile.h"
#include "platform/shell/FileBytes.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tvl::shell;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What stands at the name: made by one of these in a folder of its own.
struct Shape {
    const char *label;
    std::function<void(const QString &dir, const QString &path)> make;
};

const QList<Shape> &shapes()
{
    static const QList<Shape> all{
        {"a regular file", [](const QString &, const QString &p) { write(p, "abc"); }},
        {"nothing", [](const QString &, const QString &) {}},
        {"a pipe", [](const QString &, const QString &p) { ::mkfifo(native(p).constData(), 0600); }},
        {"a folder", [](const QString &, const QString &p) { QDir().mkdir(p); }},
        {"a socket",
         [](const QString &, const QString &p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, native(p).constData(), sizeof address.sun_path - 1);
             ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
             ::close(fd);
         }},
        {"a sparse file of 3 GB",
         [](const QString &, const QString &p) {
             write(p, {});
             ::truncate(native(p).constData(), qint64(3) << 30);
         }},
        {"a link to /dev/zero", [](const QString &, const QString &p) { QFile::link("/dev/zero", p); }},
        {"a link to a pipe",
         [](const QString &dir, const QString &p) {
             ::mkfifo(native(dir + "/pipe").constData(), 0600);
             QFile::link(dir + "/pipe", p);
         }},
        {"a link that leads nowhere",
         [](const QString &dir, const QString &p) { QFile::link(dir + "/gone", p); }},
        {"a link to a file outside its folder",
         [](const QString &, const QString &p) {
             const QString outside = tvl::test::freshDir("outside") + "/file";
             write(outside, "outside");
             QFile::link(outside, p);
         }},
    };
    return all;
}

// Runs the look beside the test, so one that waits on a pipe fails here
// instead of stopping the run (a writer then lets it go).
template <typename T> T withoutWaiting(const QString &dir, std::function<T()> look)
{
    auto running = std::async(std::launch::async, look);
    if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits";
        for (const QString &name : {QStringLiteral("/f"), QStringLiteral("/pipe")}) {
            const int fd = ::open(native(dir + name).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                (void)::write(fd, "x", 1);
                ::close(fd);
            }
        }
    }
    return running.get();
}

struct Outcome {
    OutsideFile::Status status = OutsideFile::Status::Missing;
    QString reason;
    QByteArray bytes;
    bool created = false;
};

} // namespace

TEST(OutsideFile, EveryShapeAtTheNameIsOpenedWithoutWaitingOrRefusedWithWhatItIs)
{
    using S = OutsideFile::Status;
    struct Expected {
        S read;                // reading it (OutsideFile::readAll within the bound)
        S append;              // appending to it (a log)
        const char *reason;    // in the reason of a refusal
        const char *withinWhy; // reading it as a file that must lie in its folder
    };
    const QHash<QString, Expected> expected{
        {"a regular file", {S::Open, S::Open, "", ""}},
        {"nothing", {S::Missing, S::Open, "nicht vorhanden", "nicht vorhanden"}},
        {"a pipe", {S::Refused, S::Refused, "eine Pipe", "eine Pipe"}},
        {"a folder", {S::Refused, S::Refused, "ein Ordner", "ein Ordner"}},
        {"a socket", {S::Refused, S::Refused, "ein Socket", "ein Socket"}},
        {"a sparse file of 3 GB", {S::Refused, S::Open, "zu groß", "zu groß"}},
        {"a link to /dev/zero", {S::Refused, S::Refused, "ein Gerät", "ein Gerät"}},
        {"a link to a pipe", {S::Refused, S::Refused, "eine Pipe", "eine Pipe"}},
        {"a link that leads nowhere", {S::Missing, S::Refused, "ins Leere", "ins Leere"}},
        {"a link to a file outside its folder", {S::Open, S::Open, "", "außerhalb des Ordners"}},
    };
    OutsideRules bounded;
    bounded.maxBytes = 1 << 20;
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.label);
        const Expected e = expected.value(QString::fromUtf8(shape.label));
        for (const bool appending : {false, true}) {
            SCOPED_TRACE(appending ? "appended to" : "read");
            const QString dir = tvl::test::freshDir("shape");
            const QString path = dir + "/f";
            shape.make(dir, path);
            const Outcome got = withoutWaiting<Outcome>(dir, [&] {
                Outcome o;
                OutsideFile file(path, appending ? OutsideFile::Access::Append : OutsideFile::Access::Read,
                                 bounded);
                if (file.isOpen() && !appending)
                    file.readAll(o.bytes);
                if (file.isOpen() && appending)
                    file.append("line\n");
                o.status = file.status();
                o.reason = file.reason();
                o.created = file.created();
                return o;
            });
            const S wanted = appending ? e.append : e.read;
            EXPECT_EQ(got.status, wanted) << got.reason.toStdString();
            if (wanted != S::Open)
                EXPECT_TRUE(got.reason.contains(QString::fromUtf8(e.reason))) << got.reason.toStdString();
            EXPECT_LE(got.bytes.size(), bounded.maxBytes);
            if (wanted == S::Open && !appending)
                EXPECT_TRUE(got.bytes == "abc" || got.bytes == "outside") << got.bytes.toStdString();
            // A log is made where nothing stood, and only there.
            EXPECT_EQ(got.created, appending && QString::fromUtf8(shape.label) == "nothing");
        }
        // As a file of a folder it must lie in (a skin's files): a link out
        // of that folder is refused too.
        const QString dir = tvl::test::freshDir("within");
        shape.make(dir, dir + "/f");
        OutsideRules inside = bounded;
        inside.within = dir;
        const OutsideContent content =
            withoutWaiting<OutsideContent>(dir, [&] { return readOutsideFile(dir + "/f", inside); });
        const QString why = QString::fromUtf8(e.withinWhy);
        if (why.isEmpty())
            EXPECT_TRUE(content.ok()) << content.reason.toStdString();
        else
            EXPECT_TRUE(content.reason.contains(why)) << content.reason.toStdString();
        // The look at the name alone says the same, without opening it.
        const OutsideContent looked =
            withoutWaiting<OutsideContent>(dir, [&] { return inspectOutsideFile(dir + "/f", inside); });
        EXPECT_EQ(looked.ok(), content.ok()) << looked.reason.toStdString();
    }
}

TEST(OutsideFile, ALinkIsFollowedOnlyWhereTheCallerFollowsLinks)
{
    const QString dir = tvl::test::freshDir();
    write(dir + "/real", "real");
    ASSERT_TRUE(QFile::link(dir + "/real", dir + "/link"));
    EXPECT_TRUE(readOutsideFile(dir + "/link").ok());
    OutsideRules own;
    own.followLinks = false;
    const OutsideContent refused = readOutsideFile(dir + "/link", own);
    EXPECT_EQ(refused.status, OutsideFile::Status::Refused);
    EXPECT_TRUE(refused.reason.contains("symbolischer Link")) << refused.reason.toStdString();
    // Nothing is made through a link either.
    OutsideFile made(dir + "/link", OutsideFile::Access::Append, own);
    EXPECT_FALSE(made.isOpen());
    EXPECT_EQ(QFile(dir + "/real").size(), 4);
}

TEST(OutsideLock, ALockFileIsTheKernelsLockOnARegularFileOfItsOwn)
{
    using R = OutsideLock::Result;
    const QString dir = tvl::test::freshDir();
    const QString path = dir + "/program.lock";
    {
        OutsideLock first;
        ASSERT_EQ(first.lock(path, OutsideLock::Mode::Exclusive, 0, true), R::Locked)
            << first.reason().toStdString();
        EXPECT_TRUE(OutsideLock::isHeld(path));
        // Another holder (another open of the file) waits, then hears it is held.
        OutsideLock second;
        EXPECT_EQ(second.lock(path, OutsideLock::Mode::Exclusive, 50), R::Held);
        EXPECT_TRUE(second.reason().contains("ein anderes Programm")) << second.reason().toStdString();
    }
    // Let go, and gone: only a lock someone holds stays.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(OutsideLock::isHeld(path));

    // Shared holders hold each other up never; an exclusive one waits for them.
    OutsideLock a, b, c;
    ASSERT_EQ(a.lock(path, OutsideLock::Mode::Shared), R::Locked);
    ASSERT_EQ(b.lock(path, OutsideLock::Mode::Shared), R::Locked);
    EXPECT_EQ(c.lock(path, OutsideLock::Mode::Exclusive), R::Held);
    a.unlock();
    b.unlock();
    EXPECT_EQ(c.lock(path, OutsideLock::Mode::Exclusive), R::Locked);
    c.unlock();

    // Whatever else stands at the name is no lock file: it fails with what it is.
    const struct {
        const char *label;
        std::function<void(const QString &)> make;
        const char *reason;
    } others[] = {
        {"a pipe", [](const QString &p) { ::mkfifo(native(p).constData(), 0600); }, "eine Pipe"},
        {"a folder", [](const QString &p) { QDir().mkdir(p); }, "ein Ordner"},
        {"a link to a file", [&](const QString &p) { QFile::link(dir + "/target", p); }, "symbolischer Link"},
        {"a link to /dev/zero", [](const QString &p) { QFile::link("/dev/zero", p); }, "symbolischer Link"},
    };
    write(dir + "/target", "x");
    for (const auto &other : others) {
        SCOPED_TRACE(other.label);
        const QString name = dir + "/" + QString::fromUtf8(other.label).replace('/', '_') + ".lock";
        other.make(name);
        const auto result = withoutWaiting<std::pair<R, QString>>(dir, [&] {
            OutsideLock lock;
            const R r = lock.lock(name, OutsideLock::Mode::Exclusive, 0, true);
            return std::make_pair(r, lock.failure());
        });
        EXPECT_EQ(result.first, R::Failed);
        EXPECT_TRUE(result.second.contains(name)) << result.second.toStdString();
        EXPECT_TRUE(result.second.contains(QString::fromUtf8(other.reason))) << result.second.toStdString();
        EXPECT_FALSE(OutsideLock::isHeld(name));
    }
    EXPECT_EQ(QFile(dir + "/target").size(), 1); // never written through the link
}

TEST(OutsideFile, WhyAFileCannotBeWrittenNamesTheCause)
{
    const QString dir = tvl::test::freshDir();
    write(dir + "/plain", "x");
    write(dir + "/locked", "x");
    ::chmod(native(dir + "/locked").constData(), 0444);
    ::mkfifo(native(dir + "/pipe").constData(), 0600);
    EXPECT_EQ(whyNotWritable(dir + "/plain", true), "");
    EXPECT_EQ(whyNotWritable(dir + "/new", true), ""); // made in a folder that takes it
    EXPECT_TRUE(whyNotWritable(dir + "/locked").contains("schreibgeschützt"));
    EXPECT_TRUE(whyNotWritable(dir + "/pipe").contains("eine Pipe"));
    EXPECT_TRUE(whyNotWritable(dir + "/missing/file").contains(dir + "/missing"));
}

namespace {

// What fn returns when run as a user without rights of its own (nobody);
// run as it is where this test is no root already. Empty when that user
// cannot be taken.
QString asAnotherUser(const std::function<QString()> &fn)
{
    if (::geteuid() != 0)
        return fn();
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const QByteArray text = fn().toUtf8();
        const ssize_t written = ::write(out[1], text.constData(), size_t(text.size()));
        ::_exit(written == text.size() ? 0 : 1);
    }
    ::close(out[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(text);
}

} // namespace

// A file this program may not read is said as that, never as read-only (a
// database opened for reading and writing fails on either); a lock that
// needs no more than reading is taken on another user's lock file too.
TEST(OutsideFile, WhatKeepsAFileFromBeingReadIsSaidBeforeWhatKeepsItFromBeingWritten)
{
    QByteArray pattern = QDir::tempPath().toUtf8() + "/tvl-usable-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const QString dir = QString::fromUtf8(pattern);
    ::chmod(pattern.constData(), 0755);
    write(dir + "/unreadable", "x");
    ::chmod(native(dir + "/unreadable").constData(), 0);
    write(dir + "/readOnly", "x");
    ::chmod(native(dir + "/readOnly").constData(), 0444);
    write(dir + "/station.lock", "");
    ::chmod(native(dir + "/station.lock").constData(), 0644);
    ::mkfifo(native(dir + "/pipe").constData(), 0666);

    const QString unreadable = asAnotherUser([&] { return whyNotUsable(dir + "/unreadable"); });
    EXPECT_TRUE(unreadable.contains("kann nicht gelesen werden")) << unreadable.toStdString();
    EXPECT_TRUE(unreadable.contains(systemText(EACCES))) << unreadable.toStdString();
    EXPECT_FALSE(unreadable.contains("schreibgeschützt")) << unreadable.toStdString();
    const QString readOnly = asAnotherUser([&] { return whyNotUsable(dir + "/readOnly"); });
    EXPECT_FALSE(readOnly.contains("kann nicht gelesen werden")) << readOnly.toStdString();
    EXPECT_FALSE(readOnly.isEmpty());
    EXPECT_TRUE(whyNotUsable(dir + "/pipe").contains("eine Pipe"));
    write(dir + "/plain", "x");
    EXPECT_EQ(whyNotUsable(dir + "/plain"), "");

    const QString locks = asAnotherUser([&] {
        OutsideLock writing;
        const bool refused = writing.lock(dir + "/station.lock") == OutsideLock::Result::Failed;
        OutsideLock reading;
        const bool taken = reading.lock(dir + "/station.lock", OutsideLock::Mode::Exclusive, 0, false,
                                        true) == OutsideLock::Result::Locked;
        return QStringLiteral("%1 %2").arg(refused ? "refused" : "taken", taken ? "taken" : "refused");
    });
    if (::geteuid() == 0)
        EXPECT_EQ(locks, "refused taken");
    else
        EXPECT_TRUE(locks.endsWith(" taken")) << locks.toStdString();
    QDir(dir).removeRecursively();
}
