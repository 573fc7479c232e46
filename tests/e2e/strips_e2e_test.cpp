// The warnings of the channel strips, seen from a client of the whole program: a full-scale
// square wave on channel 1 lights its audio warning; a UHF-R receiver named by channel 1,
// metering with a weak signal, adds the low-RF warning and reports its battery; once the
// tone has stopped and the signal is strong again, Reset from the client brings channel 1
// back to normal.
//
// Runs inside scripts/in-testenv (JACK dummy server, Xvfb, private network namespace).

#include "app/ShowModel.h"
#include "base/Value.h"
#include "support/e2e/ProgramHarness.h"
#include "support/wireless/FakeReceivers.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// The receiver's own loopback address; the program's UHF-R socket is on 127.0.0.3:2202.
constexpr const char* kReceiverAddress = "127.0.0.47";
// Exactly the 12 characters of a UHF-R channel name, so the record's key is this text.
constexpr const char* kReceiverName = "Lead Vocal 1";
constexpr int kWirelessUHFR = 2;

// With LUMVARA_SCREENSHOT set to a file path, the whole screen (the program's window on the
// test environment's X server) is saved there while channel 1 shows its warnings.
void saveScreenshotIfAsked()
{
    const char* path = std::getenv("LUMVARA_SCREENSHOT");
    if (path == nullptr || *path == '\0') return;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(0).save(QString::fromUtf8(path))) << "screenshot not saved to " << path;
}

// States of a strip as clients see them.
constexpr std::int64_t kNormal = 0, kAudio = 1, kLowRF = 3;

// Levels count down as the signal grows: 100 reads as RF 0, 70 as RF 100 (threshold 50).
constexpr int kWeakLevel = 100, kStrongLevel = 70;

// Position 0 of a status message's array, or none when the array is empty or not there.
std::optional<Value> atPositionZero(const Value& message)
{
    const Value& v = message.get("Value");
    if (!v.isArray() || v.list().empty()) return std::nullopt;
    return v.list().front();
}

std::string describe(const std::vector<std::int64_t>& states)
{
    std::ostringstream s;
    for (std::size_t i = 0; i < states.size(); ++i) s << (i ? "," : "") << states[i];
    return s.str();
}

class StripsE2E : public ProgramFixture {
protected:
    void prepareChannels(Value& chanList) override
    {
        for (Value& e : chanList.list())
            if (show::channelIndexOf(e) == 0) e.set(showkeys::deviceName, Value(kReceiverName));
    }
    void prepareDefaults(Value& defaults) override
    {
        defaults.set("UserIPS", Value::array({Value::array({Value(kReceiverAddress), Value(kWirelessUHFR)})}));
    }

    // The state at position 0 of the next "ChannelWarnings", or none within the bound.
    std::optional<std::int64_t> nextState(TestClient& client, std::chrono::seconds bound = 10s)
    {
        auto m = client.awaitCommand("ChannelWarnings", bound);
        if (!m) return std::nullopt;
        auto s = atPositionZero(*m);
        if (!s) return std::nullopt;
        return s->integerValue();
    }

    // Reads states until `want` shows at position 0; the states seen before it go to `seen`.
    bool awaitState(TestClient& client, std::int64_t want, std::chrono::seconds bound, std::vector<std::int64_t>& seen)
    {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            const auto s = nextState(client);
            if (!s) return false;
            if (*s == want) return true;
            seen.push_back(*s);
        }
        return false;
    }

    // Reads until `n` states in a row at position 0 equal `want`.
    bool awaitSteadyState(TestClient& client, std::int64_t want, int n, std::chrono::seconds bound,
                          std::vector<std::int64_t>& seen)
    {
        const auto deadline = Clock::now() + bound;
        int run = 0;
        while (Clock::now() < deadline && run < n) {
            const auto s = nextState(client);
            if (!s) return false;
            seen.push_back(*s);
            run = *s == want ? run + 1 : 0;
        }
        return run >= n;
    }
};

TEST_F(StripsE2E, ToneAndWeakReceiverWarnUntilResetOnceBothAreGone)
{
    TestClient client;
    ASSERT_GE(startAndConnect(client), 0.0);

    // Quiet inputs and no receiver yet: channel 1 is normal, with no battery and no antenna.
    {
        auto states = client.awaitCommand("ChannelWarnings", 15s);
        ASSERT_TRUE(states) << "no status pass";
        EXPECT_EQ(atPositionZero(*states).value_or(Value(-9)).integerValue(), kNormal);
        auto batteries = client.awaitCommand("BatteryData", 5s);
        ASSERT_TRUE(batteries);
        EXPECT_EQ(atPositionZero(*batteries).value_or(Value(-9)).integerValue(), -2);
        auto antennas = client.awaitCommand("AntennaData", 5s);
        ASSERT_TRUE(antennas);
        EXPECT_EQ(atPositionZero(*antennas).value_or(Value("?")).string(), "");
    }

    // A full-scale square wave into channel 1: the audio warning within a few seconds.
    const std::string input = probe_.programPortOn("system:capture_1");
    ASSERT_FALSE(input.empty()) << "channel 1 is not mapped";
    probe_.setTone(JackProbe::Shape::Square, 1.0f);
    ASSERT_TRUE(probe_.feedToneInto(input));
    const auto toneOn = Clock::now();
    std::vector<std::int64_t> before;
    ASSERT_TRUE(awaitState(client, kAudio, 20s, before)) << "states seen: " << describe(before);
    EXPECT_LT(secondsSince(toneOn), 10.0) << "the audio warning came late";
    for (std::int64_t s : before) EXPECT_EQ(s, kNormal);

    // The receiver named by channel 1 comes up with a weak signal, antenna A and 4 bars of
    // battery. It is found within a discovery cycle, asked for meter data at once (its name
    // is one the show asks for) and keeps sending samples.
    // A metering receiver: once asked, it sends its samples every half second.
    FakeUHFRReceiver receiver(kReceiverAddress, kReceiverName, "Spare", std::chrono::milliseconds(500));
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    receiver.setSample(1, "AX", kWeakLevel, kWeakLevel, "4");

    std::vector<std::int64_t> audioOnly;
    ASSERT_TRUE(awaitState(client, kLowRF, 40s, audioOnly))
        << "no low-RF warning; states seen: " << describe(audioOnly)
        << "; name requests heard: " << receiver.nameRequestsHeard()
        << ", meter requests heard: " << receiver.meterRequestsHeard();
    for (std::int64_t s : audioOnly) EXPECT_EQ(s, kAudio);
    EXPECT_GE(receiver.meterRequestsHeard(), 1);

    // With the tone still on both warnings show, one after the other, and the receiver's
    // battery and antenna reach the clients.
    std::set<std::int64_t> shown;
    bool batterySeen = false, antennaSeen = false;
    for (int pass = 0; pass < 6; ++pass) {
        const auto s = nextState(client);
        ASSERT_TRUE(s) << "status passes stopped";
        shown.insert(*s);
        auto batteries = client.awaitCommand("BatteryData", 5s);
        ASSERT_TRUE(batteries);
        batterySeen = batterySeen || atPositionZero(*batteries).value_or(Value(-9)).integerValue() == 80;
        auto antennas = client.awaitCommand("AntennaData", 5s);
        ASSERT_TRUE(antennas);
        antennaSeen = antennaSeen || atPositionZero(*antennas).value_or(Value("")).string() == "A";
    }
    EXPECT_EQ(shown, (std::set<std::int64_t>{kAudio, kLowRF}));
    EXPECT_TRUE(batterySeen) << "the receiver's 80 % never reached the clients";
    EXPECT_TRUE(antennaSeen) << "the receiver's antenna A never reached the clients";
    saveScreenshotIfAsked();

    // The tone stops and the signal grows strong. The audio warning holds until Reset.
    ASSERT_TRUE(probe_.stopFeeding(input));
    receiver.setSample(1, "AX", kStrongLevel, kStrongLevel, "4");
    const int samplesAtChange = receiver.samplesSent();
    {
        // Silence reaches channel 1's level.
        bool quiet = false;
        const auto deadline = Clock::now() + 15s;
        while (!quiet && Clock::now() < deadline) {
            auto m = client.awaitCommand("LevelData", 5s);
            ASSERT_TRUE(m) << "no levels";
            const auto& bytes = m->get("Value").bytes();
            quiet = !bytes.empty() && static_cast<std::int8_t>(bytes[0]) <= 0;
        }
        ASSERT_TRUE(quiet) << "channel 1 did not fall silent";
    }
    std::vector<std::int64_t> held;
    EXPECT_TRUE(awaitSteadyState(client, kAudio, 3, 20s, held))
        << "the audio warning did not hold alone after the signal grew strong: " << describe(held);
    EXPECT_GE(receiver.samplesSent() - samplesAtChange, 3);

    ASSERT_TRUE(client.send(Value::dictionary({{"Command", Value("ResetWarnings")}})));
    std::vector<std::int64_t> afterReset;
    EXPECT_TRUE(awaitSteadyState(client, kNormal, 4, 15s, afterReset))
        << "channel 1 did not return to normal after Reset: " << describe(afterReset);
    // Reset reaches the first pass after it at the latest.
    if (!afterReset.empty()) {
        for (std::size_t i = 1; i < afterReset.size(); ++i)
            EXPECT_EQ(afterReset[i], kNormal) << "pass " << i << " after Reset: " << describe(afterReset);
    }
    auto batteries = client.awaitCommand("BatteryData", 5s);
    ASSERT_TRUE(batteries);
    EXPECT_EQ(atPositionZero(*batteries).value_or(Value(-9)).integerValue(), 80);
}

}  // namespace
