// The whole program with a Launchpad on the JACK server: it finds the virtual Launchpad,
// paints the pads of the show's channels, and a pad pressed and released within 0.5 s
// reaches a connected client as the new active set.
//
// Runs inside scripts/in-testenv (JACK dummy server, Xvfb, private network namespace).

#include "base/Value.h"
#include "support/e2e/ProgramHarness.h"
#include "support/midi/VirtualLaunchpad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

class LaunchpadE2E : public ProgramFixture {};

// Waits until the pads show the show's four enabled channels in red (velocity 15) and
// every other pad off (12), with pad `green` (if any) lit green (60) instead.
bool waitForPads(const VirtualLaunchpad& pad, int green, std::chrono::seconds bound)
{
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        const auto colours = pad.pads();
        bool all = true;
        for (int p = 0; p < 64 && all; ++p) {
            const int expected = p == green ? 60 : p < 4 ? 15 : 12;
            all = colours[16 * (p / 8) + p % 8] == expected;
        }
        if (all) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(LaunchpadE2E, APadPressedAndReleasedMakesItsChannelActiveAtTheClients)
{
    VirtualLaunchpad pad;
    ASSERT_TRUE(pad.open()) << "no JACK server";
    TestClient client;
    ASSERT_GE(startAndConnect(client), 0.0);
    ASSERT_TRUE(waitForPads(pad, -1, 60s)) << "the show's pads were not painted\n" << readText(log_);
    // The program paints a Launchpad it found before it listens to it.
    const auto listenBound = Clock::now() + 20s;
    while (!pad.listenedTo() && Clock::now() < listenBound) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pad.listenedTo()) << "the program does not listen to the pads\n" << readText(log_);

    pad.pressPad(0, 0);
    pad.releasePad(0, 0);
    bool heard = false;
    const auto end = Clock::now() + 20s;
    while (!heard && Clock::now() < end) {
        // The greeting's empty set may come first.
        auto active = client.awaitCommand("ActiveChannels", 20s);
        ASSERT_TRUE(active) << "no ActiveChannels after the press\n" << readText(log_);
        const Value& v = active->get("Value");
        heard = v.size() == 1 && v.list()[0].integerValue() == 0;
    }
    EXPECT_TRUE(heard) << "channel 1 was not made active";
    EXPECT_TRUE(waitForPads(pad, 0, 20s)) << "the pad of channel 1 was not lit green";
}

}  // namespace
