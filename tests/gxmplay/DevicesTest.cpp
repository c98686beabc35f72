// The device list when the sound system is asked (no TAVOLIER_AUDIO_DEVICE):
// "null" is always listed, and listing never hangs. ALSA's default device is
// pointed at its null plugin (in the test's own home folder), so PortAudio
// output is exercised the same way with or without sound hardware.
#include "platform/gxmplay/AudioOutput.h"
#include "platform/gxmplay/GXMPlay3.h"

#include "tests/support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tvl::gxmplay;

namespace {

bool waitForCode(QSignalSpy &spy, int code, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (const QList<QVariant> &e : spy)
            if (e.at(0).toInt() == code)
                return true;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        spy.wait(int(left));
    }
}

// The process's device list, taken from the sound system.
const QVector<AudioDevice> &soundSystemDevices()
{
    static const bool prepared = [] {
        qunsetenv("TAVOLIER_AUDIO_DEVICE");
        QFile rc(QDir::homePath() + QStringLiteral("/.asoundrc"));
        return rc.open(QIODevice::WriteOnly) && rc.write("pcm.!default {\n  type null\n}\n") > 0;
    }();
    EXPECT_TRUE(prepared);
    return audioDevices();
}

} // namespace

TEST(Devices, SoundSystemListIncludesNull)
{
    QElapsedTimer timer;
    timer.start();
    const QVector<AudioDevice> &devices = soundSystemDevices();
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_EQ(devices.back().name, QStringLiteral("null"));
    EXPECT_EQ(devices.back().portAudioIndex, -1);
    EXPECT_GE(defaultAudioDevice(), 0);
    EXPECT_LT(defaultAudioDevice(), devices.size());

    GXMPlay3 player;
    QSignalSpy status(&player, &GXMPlay3::StatusEvent);
    player.EnumDevices();
    ASSERT_EQ(status.size(), devices.size());
    for (int i = 0; i < status.size(); ++i) {
        EXPECT_EQ(status[i].at(0).toInt(), GXMPlay3::StatusDevice);
        EXPECT_EQ(status[i].at(1).toString(), devices[i].name);
        EXPECT_EQ(status[i].at(2).toInt(), i);
    }
}

TEST(Devices, PortAudioDevicePlaysARange)
{
    const QVector<AudioDevice> &devices = soundSystemDevices();
    int device = -1;
    for (int i = 0; i < devices.size() && device < 0; ++i)
        if (devices[i].portAudioIndex >= 0)
            device = i;
    if (device < 0)
        GTEST_SKIP() << "PortAudio lists no output device here";

    GXMPlay3 player;
    QSignalSpy status(&player, &GXMPlay3::StatusEvent);
    ASSERT_TRUE(player.OpenFile(tvl::test::sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3"))));
    player.SelectDevice(device);
    player.PlaySetting(20000);
    player.PlayRange(0, 20);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    QList<int> codes;
    for (const QList<QVariant> &e : status)
        codes << e.at(0).toInt();
    EXPECT_EQ(codes, (QList<int>{106, 101, 136}));
}
