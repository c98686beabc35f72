#pragma once
// A program with a data folder of its own and a fresh station database from
// the fixture builder, made the one the program's settings point at.
#include "foundation/ProgramContext.h"
#include "platform/jet/Jet.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']';
}

namespace tvl::test {

class WebDataTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        fixture = std::make_unique<FixtureDb>();
        ctx = std::make_unique<ProgramContext>();
        ctx->settings().DbName = fixture->path();
    }

    // The number of a query's first column in the first row.
    qint64 scalar(const QString &sql, const QVariantList &params = {}) const
    {
        jet::Database db = fixture->open();
        return db.OpenRecordset(sql, params).Fields(0).AsLong();
    }

    std::unique_ptr<FixtureDb> fixture;
    // The program's context on the test's data folder, its settings naming
    // the fixture database.
    std::unique_ptr<ProgramContext> ctx;
};

} // namespace tvl::test
