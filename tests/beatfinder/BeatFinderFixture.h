#pragma once
// Test fixtures of the beat finder: a provisioned data folder with a station
// database and the station double, prompts that record what they are shown,
// and a player control whose events the test sends.
#include "beatfinder/BeatFinderPrompts.h"
#include "beatfinder/PlayerControl.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tvl::test {

QString fixtureFile(const QString &name); // tests/fixtures/<name>

// The db_all values of a track whose audio file is path, plus more.
QVariantMap trackAt(const QString &path, const QVariantMap &more = {});

// The three announcements of a save have reached the station double; their
// order holds per receiver.
void expectAnnouncements(StationDouble &station, qint32 tempo, qint32 entry, const QString &fid);

struct RecordingPrompts : BeatFinderPrompts {
    struct Shown {
        QString text, title;
        Icon icon;
    };
    void showMessage(const QString &text, const QString &title, Icon icon) override
    {
        shown.append({text, title, icon});
    }
    QList<Shown> shown;
};

class FakePlayer : public PlayerControl {
    Q_OBJECT
public:
    struct Analysis {
        QString path;
        int low, high, filterHz, startMs, endPercent;
    };
    bool OpenFile(const QString &path) override;
    void EnumDevices() override;
    void SelectDevice(int index) override { selected = index; }
    void Play() override { ++plays; }
    void Stop() override { ++stops; }
    int DurationMs() const override { return duration; }
    int PositionMs() const override { return position; }
    void AnalyzeTempo(const QString &path, int lowBpm, int highBpm, int filterHz, int startMs,
                      int endPercent) override
    {
        analyses.append({path, lowBpm, highBpm, filterHz, startMs, endPercent});
    }

    // Sends 143 per value, then the finishing code.
    void report(const QList<int> &estimates, int finish = 144);

    bool openable = true;
    int duration = 240000;
    int position = 0;
    QStringList devices;
    int selected = -1;
    int plays = 0, stops = 0;
    QString opened;
    QList<Analysis> analyses;
};

// A data folder provisioned from the repository's resources, with a station
// database holding the tracks the test adds and the station double
// publishing its handles.
class BeatFinderTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A track whose file is path; returns its FID.
    QString addTrack(const QString &path, const QVariantMap &more = {});
    void startStation();
    QString iniValue(const QString &section, const QString &key) const;
    void setIniValue(const QString &section, const QString &key, const QString &value) const;
    QString storedBpm(const QString &fid) const;
    int queuedEdits(const QString &fid) const;

    std::unique_ptr<FixtureDb> db;
    std::unique_ptr<StationDouble> station;
};

} // namespace tvl::test
