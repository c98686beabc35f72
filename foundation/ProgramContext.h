#pragma once
// Program-wide state of one program: the data folder, the suite settings and
// the catalogue of named settings and texts. main() makes one and hands it to
// the logic classes by reference; a test makes its own (the test environment
// points the data folder at a temporary folder), so no test resets a global.
#include "foundation/ConfigObjects.h"
#include "foundation/GlobalValues.h"

#include <QString>

namespace tvl {

class ProgramContext {
public:
    // The data folder as GetDataPath() resolves (and provisions) it; the
    // settings are read from its "tavolier4.ini"; the catalogue starts empty.
    // SIGPIPE is ignored from here on, for the whole process.
    ProgramContext();

    const QString &dataPath() const { return m_dataPath; }
    // Why the data folder cannot be used (it could not be made or filled),
    // empty when it can: a program that gets a reason here says it and ends.
    const QString &startFailure() const { return m_startFailure; }
    // The skin file the settings name, in the data folder's "Skin" folder.
    QString skinFilePath() const { return m_dataPath + QStringLiteral("/Skin/") + m_settings.SkinFileName; }
    GlobalValues &settings() { return m_settings; }
    const GlobalValues &settings() const { return m_settings; }
    ConfigObjects &catalogue() { return m_catalogue; }

private:
    QString m_dataPath;
    QString m_startFailure;
    GlobalValues m_settings;
    ConfigObjects m_catalogue;
};

} // namespace tvl
