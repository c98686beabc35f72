// The device list when the sound system is asked (no TAVOLIER_AUDIO_DEVICE):
// on a machine without sound hardware PortAudio finds nothing or fails, and
// the list still holds "null" without hanging.
#include "platform/gxmplay/AudioOutput.h"
#include "platform/gxmplay/GXMPlay3.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tvl::gxmplay;

TEST(Devices, SoundSystemListIncludesNull)
{
    qunsetenv("TAVOLIER_AUDIO_DEVICE");
    QElapsedTimer timer;
    timer.start();
    const QVector<AudioDevice> &devices = audioDevices();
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
