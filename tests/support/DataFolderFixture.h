#pragma once
// A test fixture with a program of its own: a temporary program folder
// filled from the repository's resources/ (plus a placeholder station
// database and skin where the build has none), empty registries, an empty
// user data folder and a fresh process state (no cached mode, nothing
// provisioned, no GlobalValues yet). AppPathConfig is "user.normal", so the
// data folder is $XDG_DATA_HOME/Tavolier.
#include <QString>
#include <gtest/gtest.h>

namespace tvl::test {

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file (folders created) with the given bytes.
    static void writeFile(const QString &path, const QByteArray &bytes);
    static QByteArray readFile(const QString &path);
    // Sets AppPathConfig in the machine-wide registry (nullptr: removes it).
    static void setAppPathConfig(const char *mode);
    // Starts over as a new process of the same program would.
    static void newProcess();

    QString programDir; // the program folder
    QString userData;   // $XDG_DATA_HOME
    QString dataDir;    // $XDG_DATA_HOME/Tavolier
};

} // namespace tvl::test
