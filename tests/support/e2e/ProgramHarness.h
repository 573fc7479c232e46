#pragma once
// What the end-to-end tests share: the built program started as a child process with a
// prepared XDG config (stopped by its PID), a client of its TCP link on the loopback
// address, and a JACK client that feeds a tone into the program's inputs and measures its
// outputs. Run inside scripts/in-testenv (JACK dummy server, Xvfb, private network namespace).

#include "base/Value.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kClientPort = 57576;
inline constexpr std::uint32_t kFrameTag = 123;
inline constexpr int kAutoLaunchSeconds = 5;
// Generous bounds: these check behaviour, not speed (sanitizers, a loaded machine).
inline constexpr std::chrono::seconds kStartBound{60};
inline constexpr std::chrono::seconds kStopBound{20};

double secondsSince(Clock::time_point t0);
// Whether a JACK server answers (tests that run the program need one: scripts/in-testenv).
bool jackServerRunning();
// The built program beside the running test: <build>/tests/<folder>/<test> -> <build>/lumvara.
fs::path programPath();
std::string readText(const fs::path& p);
std::string commandOf(const Value& message);

// ---------------------------------------------------------------------------------------
// The program as a child process, stopped by its PID.

class ProgramProcess {
public:
    ProgramProcess() = default;
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess() { stop(); }

    // Starts the program with XDG_CONFIG_HOME = home/config and XDG_STATE_HOME = home/state,
    // its output in `log`, and the extra environment given.
    bool start(const fs::path& exe, const fs::path& home, const fs::path& log,
               const std::vector<std::pair<std::string, std::string>>& env = {});
    // Waits until the process ends by itself; none when it is still running at the bound.
    std::optional<int> waitForEnd(std::chrono::seconds bound);
    bool running();
    // SIGTERM, then waits; SIGKILL only when it does not end within the bound (none then).
    std::optional<int> stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// ---------------------------------------------------------------------------------------
// A client of the TCP link: frames are an 8-byte header (tag, length; little endian)
// followed by a keyed archive of the message dictionary.

class TestClient {
public:
    TestClient() = default;
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient();

    bool connectOnce();
    // The next message, or none when nothing whole arrives before the deadline.
    std::optional<Value> readMessage(Clock::time_point deadline);
    // Reads until a message with this command arrives (other messages are skipped).
    std::optional<Value> awaitCommand(const std::string& command, std::chrono::seconds bound);
    bool send(const Value& message);
    // Sends {"Command": command, "Value": value}.
    bool sendCommand(const std::string& command, const Value& value);
    const std::vector<std::uint32_t>& tags() const { return tags_; }

private:
    bool readExactly(std::uint8_t* out, std::size_t n, Clock::time_point deadline);
    int fd_ = -1;
    std::vector<std::uint32_t> tags_;
};

// What avahi-browse resolves for the client service type, or none without the tool.
std::optional<std::string> browseClientService();

// ---------------------------------------------------------------------------------------
// A JACK client that feeds a tone into ports of the program and measures what the program
// plays on its output pair. The tone is a 1 kHz sine of amplitude 0.5 unless set otherwise.

class JackProbe {
public:
    enum class Shape { Sine, Square };

    JackProbe() = default;
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;
    ~JackProbe();

    bool open();
    void setTone(Shape shape, float amplitude);

    // The ports of other clients connected to `port` (e.g. "system:capture_1").
    std::vector<std::string> connectionsOf(const std::string& port) const;
    // How many audio ports have names starting with `prefix`.
    int portCount(const std::string& prefix) const;
    // The program's port that a port of the "system" device is connected to, or "".
    std::string programPortOn(const std::string& systemPort) const;

    bool feedToneInto(const std::string& port);
    bool stopFeeding(const std::string& port);
    bool listenLeft(const std::string& port);
    bool listenRight(const std::string& port);

    struct Totals {
        double left = 0, right = 0;
        std::uint64_t frames = 0;
    };
    Totals totals() const;
    // RMS of each output channel between two readings.
    static std::pair<double, double> rmsBetween(const Totals& a, const Totals& b);

private:
    static int process(jack_nframes_t n, void* arg);

    jack_client_t* client_ = nullptr;
    jack_port_t* tone_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    double rate_ = 48000;
    double phase_ = 0;
    std::atomic<int> shape_{static_cast<int>(Shape::Sine)};
    std::atomic<float> amplitude_{0.5f};
    std::atomic<double> leftSum_{0}, rightSum_{0};
    std::atomic<std::uint64_t> frames_{0};
};

// ---------------------------------------------------------------------------------------
// The prepared home of a started program: user defaults and a previous show of all the
// server's `inputs` with channels 1 to `enabled` enabled, on the dummy server's "system"
// device, auto-launched after 5 s. The hooks change the lists before they are written.

bool writeProgramHome(const fs::path& home, int inputs, int enabled,
                      const std::function<void(Value&)>& prepareChannels = {},
                      const std::function<void(Value&)>& prepareDefaults = {});

// ---------------------------------------------------------------------------------------
// The fixture: a temporary home with prepared user defaults and a previous show (channels
// 1 to 4 enabled, the dummy server's "system" device, auto-launch after 5 s), the probe on
// the JACK server, and the program process. Derived fixtures add to the prepared files.

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Hooks over the prepared files, before they are written.
    virtual void prepareChannels(Value& /*chanList*/) {}
    virtual void prepareDefaults(Value& /*defaults*/) {}

    // Starts the program, then connects once the server listens. Returns the seconds from
    // the start to the first accepted connection, or −1 (with a failure added).
    double startAndConnect(TestClient& client);

    fs::path exe_;
    fs::path home_;
    fs::path log_;
    int inputs_ = 0;
    JackProbe probe_;
    ProgramProcess program_;

private:
    void writePreparedFiles();
};

}  // namespace e2e
