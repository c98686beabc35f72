/*
 * Checks that IsMsgWindow accepts a handle only while it names a live message control: this
 * process's own GXMessage passes, while a main-window endpoint that IsWindow accepts and plain
 * numbers do not. A peer's control passes while it listens and fails once the peer has exited on
 * message 9999 or crashed.
 */
#include "foundation/IsMsgWindow.h"
#include "platform/gxmessage/GXMessage.h"
#include "tests/gxmessage/Peer.h"

#include <gtest/gtest.h>

using tvl::IsMsgWindow;

TEST(IsMsgWindow, TrueOnlyForALiveMessageControl)
{
    tvl::gxmessage::GXMessage own;
    tvl::gxmessage::WindowEndpoint window;
    EXPECT_TRUE(IsMsgWindow(own.MessageHandle()));
    EXPECT_FALSE(IsMsgWindow(window.handle())); // a live endpoint, but a main window
    EXPECT_TRUE(tvl::gxmessage::IsWindow(window.handle()));
    for (qint32 h : {0, 1, -1, 2147483647})
        EXPECT_FALSE(IsMsgWindow(h)) << h;
}

TEST(IsMsgWindow, FalseOnceTheProcessEndedCleanlyOrCrashed)
{
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "clean exit");
        tvl::test::Peer peer;
        ASSERT_TRUE(peer.listen());
        EXPECT_TRUE(IsMsgWindow(peer.messageHandle));
        EXPECT_FALSE(IsMsgWindow(peer.windowHandle));
        if (crash) {
            peer.crash();
        } else {
            tvl::gxmessage::GXMessage control;
            control.SetTarget(peer.messageHandle);
            control.Send(9999, 0, 0); // the peer's signal to end
            ASSERT_TRUE(peer.waitForExit());
        }
        // The handle that passed before the ending is refused after either kind of ending.
        EXPECT_FALSE(IsMsgWindow(peer.messageHandle));
    }
}
