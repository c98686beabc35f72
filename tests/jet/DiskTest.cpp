// A station database on a disk that cannot hold it (FAT through fusefat,
// whose driver refuses the appends the database's log makes): the error
// names the database's folder and the disk's type.
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"

#include <gtest/gtest.h>

namespace tvl::jet {
namespace {

TEST(JetDiskTest, ADatabaseOnADiskThatCannotHoldItNamesTheFolderAndTheDisksType)
{
    test::FuseFileSystem stick(test::FuseFileSystem::Kind::Fat);
    if (!stick.mounted())
        GTEST_SKIP() << stick.reason().toStdString();
    QString text;
    try {
        Database db = Database::CreateDatabase(stick.path() + QStringLiteral("/tavolier.mdb"));
        db.Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
        for (int i = 0; i < 20; ++i)
            db.Execute(QStringLiteral("INSERT INTO t VALUES (?)"), {i});
    } catch (const Error &e) {
        text = e.text;
    }
    if (text.isEmpty())
        GTEST_SKIP() << "this fusefat held the database";
    EXPECT_TRUE(text.contains(stick.path())) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("fusefat"))) << text.toStdString();
}

} // namespace
} // namespace tvl::jet
