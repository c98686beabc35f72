#pragma once
// Isolated environment for tests: every location the suite reads or writes
// outside its program folder is moved into one temporary folder per test
// process, so no test ever touches the user's real folders.
#include <QString>

namespace tvl::test {

// The temporary root of this test process (set up before the first test).
QString tempRoot();

// A fresh, empty folder below tempRoot(), unique per call.
QString freshDir(const QString &hint = QStringLiteral("dir"));

// Path of a file in the source tree, e.g. sourcePath("tests/fixtures/a.mp3").
QString sourcePath(const QString &relative);

// The build's program folder (build/bin), holding executables and resources.
QString binDir();

// Points every location variable (HOME, XDG_*, TAVOLIER_*) into tempRoot().
// Called by the test main; callable again to reset after a test changed them.
void isolateEnvironment();

} // namespace tvl::test
