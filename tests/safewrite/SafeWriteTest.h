#pragma once
// What the tests of the safe-write layer share: the kinds of change its
// callers make, a fixture with a folder and a journal folder of its own,
// and what they look at in the files written (bytes, times, inodes, names).
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/stat.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tvl::test {

// The time every file a test makes starts with.
inline constexpr timespec kThen{1273593600, 987654321};
inline const QByteArray kOld = QByteArray("old audio ").repeated(500);

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A file holding content, mode 0640, modified at kThen.
inline QString makeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_TRUE(shell::setModificationTime(path, kThen));
    return path;
}

// Part of what a writer wrote did not reach the disk: length bytes of the
// file from `from` are what they were (bytes), under the time the file's
// writer gave it (a power cut leaves the time the writer set, on the disk
// before the bytes).
inline void tear(const QString &path, qint64 from, const QByteArray &bytes)
{
    const auto time = shell::modificationTime(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(from);
    file.write(bytes);
    file.close();
    ASSERT_TRUE(time && shell::setModificationTime(path, *time));
}

inline bool sameTime(const QString &path, const timespec &time = kThen)
{
    const auto t = shell::modificationTime(path);
    return t && t->tv_sec == time.tv_sec && t->tv_nsec == time.tv_nsec;
}

inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

inline quint64 inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// The kinds of change of a file of kOld: the layout stays (the end replaced
// from byte 4000 on, the file shorter than before), the old bytes move (a
// larger tag before them), or a whole new content is written over the file
// (as the backup writes its files).
enum class Kind { InPlace, Moving, Whole };

inline QByteArray newContent(Kind kind)
{
    switch (kind) {
    case Kind::InPlace:
        return kOld.left(4000) + QByteArray("new end ").repeated(40);
    case Kind::Moving:
        return QByteArray("a grown tag ").repeated(20) + kOld;
    case Kind::Whole:
        break;
    }
    return QByteArray("#EXTM3U whole new content\r\n").repeated(90);
}

// Where the new bytes of a kind begin.
inline qint64 changedFrom(Kind kind)
{
    return kind == Kind::InPlace ? 4000 : 0;
}

inline bool describe(safewrite::SafeFile &file, Kind kind)
{
    if (kind == Kind::InPlace)
        return file.copy(0, 4000) && file.write(QByteArray("new end ").repeated(40));
    if (kind == Kind::Whole)
        return file.write(newContent(kind));
    return file.write(QByteArray("a grown tag ").repeated(20)) && file.copy(0, file.size());
}

inline safewrite::SafeFile::Options optionsFor(Kind kind)
{
    safewrite::SafeFile::Options options;
    options.keepTime = true;
    options.overwrite = kind == Kind::Whole;
    return options;
}

// The first change that reaches step `at` is stopped there as a kill stops
// it; stopped tells whether one was.
inline void killAt(safewrite::WriteStep at, bool &stopped)
{
    stopped = false;
    safewrite::setWriteSeam([at, &stopped](safewrite::WriteStep step, const QString &) {
        if (step != at || stopped)
            return safewrite::SeamAction::Go;
        stopped = true;
        return safewrite::SeamAction::Kill;
    });
}

class SafeWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = freshDir(QStringLiteral("safefile"));
        journal = freshDir(QStringLiteral("journal"));
        safewrite::setJournalFolder(journal);
    }
    void TearDown() override
    {
        safewrite::setWriteSeam(nullptr);
        safewrite::setDiskSeam(nullptr);
    }

    // The change through the layer as its callers make it.
    bool change(const QString &path, Kind kind, safewrite::SafeFile::Error *error = nullptr)
    {
        safewrite::SafeFile file;
        const bool done = file.open(path, optionsFor(kind)) && describe(file, kind) && file.commit();
        if (error)
            *error = file.error();
        return done;
    }

    // The change (made in place) stopped as a kill stops it once its new
    // bytes are in the file; torn: only part of them reached it (the old
    // bytes stay from 100 bytes after where they begin, for 100 bytes).
    void killedChange(const QString &path, Kind kind, bool torn)
    {
        const QByteArray before = contentOf(path);
        bool stopped = false;
        killAt(safewrite::Written, stopped);
        safewrite::SafeFile::Error error = safewrite::SafeFile::NoError;
        EXPECT_FALSE(change(path, kind, &error));
        safewrite::setWriteSeam(nullptr);
        EXPECT_EQ(error, safewrite::SafeFile::Killed);
        EXPECT_TRUE(contentOf(path) == newContent(kind));
        if (!torn)
            return;
        const qint64 from = changedFrom(kind) + 100;
        tear(path, from, before.mid(from, 100));
    }

    // The names in the journal folder that hold records still to apply.
    QStringList records() const
    {
        return entries(journal).filter(QRegularExpression(QStringLiteral("^[jf]-")));
    }
    QStringList setAside() const { return entries(journal).filter(QStringLiteral("aside-")); }

    QString folder;
    QString journal;
};

} // namespace tvl::test
