// The whole program, started as the operator would with a previous show and auto-launch on:
// it counts down and runs by itself on the JACK server's "system" device, a client on the
// loopback address gets the greeting and the level stream, a tone fed into the input of
// channel 1 shows up in that channel's level byte only, and once a client makes channel 1
// active the tone comes out of the program's output pair. On screen, channel 1's level
// history curve then stands above the floor of its cell while the silent channels' lie on it.
//
// Runs inside scripts/in-testenv (JACK dummy server, Xvfb, private network namespace).

#include "app/ShowModel.h"
#include "base/Value.h"
#include "support/e2e/ProgramHarness.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

class ProgramE2E : public ProgramFixture {};

// The previous show names a FIFO: opening it must not wait for a writer that never comes.
class FifoShowE2E : public ProgramFixture {
protected:
    void prepareDefaults(Value& defaults) override
    {
        const fs::path fifo = home_ / "fifo.lmf";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        defaults.set("PreviousShowFile", Value(fifo.string()));
    }
};

// The level curves as the screen shows them: the pixels in the level curve's colour
// (0.5, 0.5, 1.0), in two groups. Curves that lie higher than the lowest ones (the floor of
// the silent channels) belong to a channel with sound.
struct LevelCurves {
    int pixels = 0;
    int floorY = -1;                             // the lowest row of the colour
    int floorLeft = 1 << 20;                     // where the curves on that row begin
    int raisedTop = 1 << 20;                     // the highest row of the colour
    int raisedLeft = 1 << 20, raisedRight = -1;  // the columns of the pixels well above the floor
};

LevelCurves findLevelCurves(const QImage& img)
{
    const QRgb level = QColor(128, 128, 255).rgb();
    LevelCurves c;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == level) {
                ++c.pixels;
                c.floorY = std::max(c.floorY, y);
                c.raisedTop = std::min(c.raisedTop, y);
            }
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == level) {
                if (y >= c.floorY - 1)
                    c.floorLeft = std::min(c.floorLeft, x);
                else if (y < c.floorY - 8) {
                    c.raisedLeft = std::min(c.raisedLeft, x);
                    c.raisedRight = std::max(c.raisedRight, x);
                }
            }
    return c;
}

}  // namespace

namespace {

TEST_F(ProgramE2E, WithoutAnAudioServerSaysSoInOneLineAndEnds)
{
    ASSERT_TRUE(program_.start(exe_, home_, log_, {{"JACK_DEFAULT_SERVER", "lumvara-e2e-no-such-server"}}));
    const auto status = program_.waitForEnd(20s);
    ASSERT_TRUE(status) << "the program kept running without an audio server";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(readText(log_).find("lumvara: no JACK server is running"), std::string::npos) << readText(log_);
}

TEST_F(ProgramE2E, CountsDownRunsByItselfAndGreetsClientsWithLevels)
{
    TestClient client;
    const double startedAfter = startAndConnect(client);
    ASSERT_GE(startedAfter, 0.0);
    // Nothing listens before the countdown has run out.
    EXPECT_GE(startedAfter, kAutoLaunchSeconds - 1.0);

    // The previous show's channels 1 to 4 are mapped, and no others.
    for (int c = 1; c <= inputs_; ++c) {
        const auto peers = probe_.connectionsOf("system:capture_" + std::to_string(c));
        EXPECT_EQ(!peers.empty(), c <= 4) << "capture " << c;
    }

    const std::vector<std::string> expected = {"ChannelCount", "SampleRate",   "StreamChannels", "GroupNames",
                                               "Channels",     "SoloChannels", "ActiveChannels"};
    std::vector<Value> greeting;
    const auto deadline = Clock::now() + 15s;
    while (greeting.size() < expected.size()) {
        auto m = client.readMessage(deadline);
        ASSERT_TRUE(m) << "greeting stopped after " << greeting.size() << " messages";
        greeting.push_back(*m);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(commandOf(greeting[i]), expected[i]) << "message " << i;
    EXPECT_EQ(greeting[0].get("Value").integerValue(), inputs_);
    EXPECT_EQ(greeting[1].get("Value").doubleValue(), 48000.0);
    EXPECT_EQ(greeting[2].get("Value").integerValue(), 1);
    EXPECT_EQ(greeting[3].get("Value").size(), 9u);
    int enabled = 0;
    for (const Value& e : greeting[4].get("Value").list())
        enabled += e.get(showkeys::channelEnabled).boolValue() ? 1 : 0;
    EXPECT_EQ(enabled, 4);
    EXPECT_EQ(greeting[5].get("Value").size(), 0u);
    EXPECT_EQ(greeting[6].get("Value").size(), 0u);

    // Levels about every 100 ms; the dummy server's inputs are silent.
    std::vector<double> arrivals;
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 3s) {
        auto m = client.readMessage(t0 + 3s);
        if (!m) break;
        if (commandOf(*m) != "LevelData") continue;
        arrivals.push_back(secondsSince(t0));
        const Value& v = m->get("Value");
        ASSERT_TRUE(v.isData());
        ASSERT_GE(v.bytes().size(), 4u);
        for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(static_cast<std::int8_t>(v.bytes()[p]), 0) << "position " << p;
    }
    ASSERT_GE(arrivals.size(), 10u);
    EXPECT_LE(arrivals.size(), 60u);
    const double mean = (arrivals.back() - arrivals.front()) / double(arrivals.size() - 1);
    EXPECT_GT(mean, 0.05);
    EXPECT_LT(mean, 0.25);
    for (std::uint32_t tag : client.tags()) EXPECT_EQ(tag, kFrameTag);

    // Advertised on the test environment's own avahi-daemon, with its TXT record.
    if (const auto browsed = browseClientService()) {
        bool found = false;
        std::istringstream lines(*browsed);
        for (std::string line; std::getline(lines, line);)
            found = found ||
                    (line.rfind("=", 0) == 0 && line.find(";57576;") != std::string::npos &&
                     line.find("\"cow=moo\"") != std::string::npos && line.find("\"duck=quack\"") != std::string::npos);
        EXPECT_TRUE(found) << "not advertised:\n" << *browsed;
    }
}

TEST_F(ProgramE2E, ToneOnChannelOneIsMeteredThereAndHeardOnceActive)
{
    TestClient client;
    ASSERT_GE(startAndConnect(client), 0.0);
    ASSERT_TRUE(client.awaitCommand("LevelData", 15s)) << "no levels";

    // The program's input for channel 1 is the port that the device's first capture
    // port feeds; the output pair is what feeds the device's first two playback ports.
    std::string input;
    for (const auto& p : probe_.connectionsOf("system:capture_1"))
        if (p.rfind("lumvara", 0) == 0) input = p;
    ASSERT_FALSE(input.empty()) << "channel 1 is not mapped";
    ASSERT_TRUE(probe_.feedToneInto(input));
    int outputs = 0;
    for (const auto& p : probe_.connectionsOf("system:playback_1")) outputs += probe_.listenLeft(p) ? 1 : 0;
    for (const auto& p : probe_.connectionsOf("system:playback_2")) outputs += probe_.listenRight(p) ? 1 : 0;
    ASSERT_GE(outputs, 2) << "the output pair is not on playback 1-2";

    // A 0.5 amplitude sine: about -9 dBFS, level byte 2 * (-9 + 50) = 81.
    std::optional<Value> loud;
    const auto deadline = Clock::now() + 10s;
    while (!loud && Clock::now() < deadline) {
        auto m = client.awaitCommand("LevelData", 10s);
        ASSERT_TRUE(m);
        if (static_cast<std::int8_t>(m->get("Value").bytes().at(0)) > 0) loud = m;
    }
    ASSERT_TRUE(loud) << "channel 1's level never rose";
    const auto toneHeard = Clock::now();
    const auto& bytes = loud->get("Value").bytes();
    EXPECT_GE(static_cast<std::int8_t>(bytes[0]), 75);
    EXPECT_LE(static_cast<std::int8_t>(bytes[0]), 87);
    for (std::size_t p = 1; p < 4; ++p) EXPECT_EQ(static_cast<std::int8_t>(bytes[p]), 0) << "position " << p;

    // Nothing is active yet: the output pair is silent.
    auto before = probe_.totals();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.awaitCommand("LevelData", 10s));
    auto [quietL, quietR] = JackProbe::rmsBetween(before, probe_.totals());
    EXPECT_LT(quietL, 0.01);
    EXPECT_LT(quietR, 0.01);

    ASSERT_TRUE(
        client.send(Value::dictionary({{"Command", Value("ActiveChannels")}, {"Value", Value::array({Value(0)})}})));
    auto active = client.awaitCommand("ActiveChannels", 10s);
    ASSERT_TRUE(active) << "the command was not taken";
    ASSERT_EQ(active->get("Value").size(), 1u);
    EXPECT_EQ(active->get("Value").list()[0].integerValue(), 0);

    // Centre pan, 0 dB: the tone on both sides.
    double left = 0, right = 0;
    const auto heardBy = Clock::now() + 10s;
    while (Clock::now() < heardBy && (left < 0.2 || right < 0.2)) {
        before = probe_.totals();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.awaitCommand("LevelData", 10s));
        std::tie(left, right) = JackProbe::rmsBetween(before, probe_.totals());
    }
    EXPECT_GT(left, 0.2);
    EXPECT_GT(right, 0.2);
    EXPECT_LT(left, 0.5);
    EXPECT_LT(right, 0.5);

    // 180 redraws of 50 ms after the tone arrived, the whole of channel 1's level curve
    // holds it. Channel 1 is position 0, the top left cell; channels 2 to 4 are silent.
    while (secondsSince(toneHeard) < 9.5) ASSERT_TRUE(client.awaitCommand("LevelData", 10s));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage shot;
    LevelCurves curves;
    // Another test's window may cover the program's for a moment: look again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        shot = screen->grabWindow(0).toImage();
        curves = findLevelCurves(shot);
        if (curves.pixels > 0 && curves.raisedRight >= 0) break;
        std::this_thread::sleep_for(1s);
    }
    if (const char* path = std::getenv("LUMVARA_SCREENSHOT"); path != nullptr && *path != '\0')
        EXPECT_TRUE(shot.save(QString::fromUtf8(path))) << "screenshot not saved to " << path;
    ASSERT_GT(curves.pixels, 0) << "no level curve on the screen";
    ASSERT_GE(curves.raisedRight, 0) << "no level curve above the floor";
    // A 0.5 sine is level byte 81 or 82: 0.19 of the 64-point band above the value -1,
    // which is where the silent channels' curves lie.
    EXPECT_NEAR(curves.floorY - curves.raisedTop, 52, 3);
    // The raised curve spans the first cell; the floor curves begin at the second.
    EXPECT_GE(curves.raisedRight - curves.raisedLeft, 124);
    EXPECT_LE(curves.raisedRight - curves.raisedLeft, 127);
    EXPECT_EQ(curves.floorLeft - curves.raisedLeft, 128);
}

// After the countdown the program launches the previous show; a FIFO in its place is refused
// like any unreadable file (an alert waits for the operator), and the program still ends on
// SIGTERM, which the fixture checks when it stops it. Opening the FIFO for reading would
// block the main thread for good, and with it the signal handling.
TEST_F(FifoShowE2E, PreviousShowThatIsAFifoIsRefusedWithoutFreezing)
{
    ASSERT_TRUE(program_.start(exe_, home_, log_));
    const auto t0 = Clock::now();
    bool refused = false;
    while (!refused && Clock::now() - t0 < kStartBound && program_.running()) {
        refused = readText(log_).find("fifo.lmf could not be read") != std::string::npos;
        if (!refused) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(refused) << readText(log_);
    EXPECT_NE(readText(log_).find("not a regular file"), std::string::npos);
    ASSERT_TRUE(program_.running());
}

}  // namespace
