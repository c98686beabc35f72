// A whole automatic run of Pulsemeter on a four-minute track, as the
// station's library program starts it: "Pulsemeter fid=<FID> cmd=auto",
// timed from the start of the process to its end (start-up, database look-up,
// decoding and analysis with the shipped settings, saving, the three
// announcements to the station double, and the exit).
//
// The track (a drum pattern with noise, 192 kbit/s joint stereo, 44.1 kHz)
// is made once with Debian's lame into the build tree.
#include "bench/gxmplay_analysis/TempoSet.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tests/gxmplay_analysis/TestSignals.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <cmath>

namespace {

const QString kDataDir = QStringLiteral(TVL_BENCH_DATA_DIR);

bool encode(const std::vector<float> &samples, int rate, const QString &mp3)
{
    const QString wav = mp3 + QStringLiteral(".wav");
    if (!tvl::bench::writeWav(wav, samples, rate))
        return false;
    QProcess lame;
    lame.start(QStringLiteral("lame"),
               {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"),
                QStringLiteral("--cbr"), QStringLiteral("-m"), QStringLiteral("j"), wav, mp3});
    const bool ok =
        lame.waitForFinished(600000) && lame.exitStatus() == QProcess::NormalExit && lame.exitCode() == 0;
    QFile::remove(wav);
    return ok;
}

QString fourMinuteTrack()
{
    const QString mp3 = kDataDir + QStringLiteral("/drums-four-minutes-192.mp3");
    if (QFile::exists(mp3))
        return mp3;
    QDir().mkpath(kDataDir);
    tvl::test::Rhythm r;
    r.bpm = 123;
    r.drums = true;
    r.noise = 0.05;
    r.seconds = 240;
    return encode(tvl::test::rhythm(44100, r), 44100, mp3) ? mp3 : QString();
}

void AutomaticRun(benchmark::State &state)
{
    const QString track = fourMinuteTrack();
    if (track.isEmpty()) {
        state.SkipWithError("cannot make the four-minute track (Debian's lame is needed)");
        return;
    }
    // A data folder of its own, with the station double publishing its handles.
    const QString root = tvl::test::freshDir(QStringLiteral("pulsemeter-bench"));
    const QString data = root + QStringLiteral("/data/Tavolier");
    QDir().mkpath(data);
    QDir().mkpath(root + QStringLiteral("/etc"));
    tvl::ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                        QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                        root + QStringLiteral("/etc/registry.ini"));
    const QString bin = QStringLiteral(TVL_BIN_DIR_BENCH);
    QFile::copy(bin + QStringLiteral("/tavolier.ini"), data + QStringLiteral("/tavolier4.ini"));
    tvl::test::FixtureDb db(data + QStringLiteral("/tavolier.mdb"));
    const QString fid = db.addTrack(QStringLiteral("Band"), QStringLiteral("Vier Minuten"),
                                    {{QStringLiteral("Path"), kDataDir + QLatin1Char('/')},
                                     {QStringLiteral("DName"), QStringLiteral("drums-four-minutes-192.mp3")},
                                     {QStringLiteral("DTimeMsec"), 240000}});
    tvl::test::StationDouble station(data);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVOLIER_SYSCONFDIR"), root + QStringLiteral("/etc"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));

    double best = 1e9;
    for (auto _ : state) {
        QProcess run;
        run.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        run.start(bin + QStringLiteral("/Pulsemeter"),
                  {QStringLiteral("fid=") + fid, QStringLiteral("cmd=auto"), QStringLiteral("plid=1")});
        const bool ok =
            run.waitForFinished(60000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
        const double seconds = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        if (!ok) {
            state.SkipWithError("the run failed");
            return;
        }
        QCoreApplication::processEvents(); // the station double takes its messages
    }
    state.counters["best_s"] = best;
    // What the runs stored, to show they did the whole analysis.
    tvl::jet::Database conn = db.open();
    state.counters["stored_bpm"] =
        conn.OpenRecordset(QStringLiteral("select BPM from db_all where fid = ?"), {fid})
            .Fields(0)
            .AsDouble();
}
BENCHMARK(AutomaticRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
