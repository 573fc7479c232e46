// The whole program, started as the operator would with a previous show and auto-launch on:
// it counts down and runs by itself on the JACK server's "system" device, a client on the
// loopback address gets the greeting and the level stream, a tone fed into the input of
// channel 1 shows up in that channel's level byte only, and once a client makes channel 1
// active the tone comes out of the program's output pair.
//
// Runs inside scripts/in-testenv (JACK dummy server, Xvfb, private network namespace).

#include "app/ShowModel.h"
#include "base/AtomicFile.h"
#include "base/KeyedArchive.h"
#include "base/Plist.h"
#include "base/Value.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kClientPort = 57576;
constexpr std::uint32_t kFrameTag = 123;
constexpr int kAutoLaunchSeconds = 5;
// Generous bounds: these check behaviour, not speed (sanitizers, a loaded machine).
constexpr auto kStartBound = 60s;
constexpr auto kStopBound = 20s;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The built program beside this test: <build>/tests/e2e/<this> -> <build>/lumvara.
fs::path programPath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path().parent_path() / "lumvara";
}

fs::path leakSuppressions()
{
    return fs::path(__FILE__).parent_path().parent_path() / "support" / "lsan.supp";
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------------------
// The prepared user defaults: a previous show with channels 1 to 4 enabled, the dummy
// server's device, auto-launch after 5 s.

void prepareDefaults(const fs::path& configHome, const fs::path& showFile, int inputs)
{
    Value chans = show::defaultChannelList(inputs);
    for (Value& e : chans.list())
        e.set(showkeys::channelEnabled, Value(show::channelIndexOf(e) < 4));
    const Value showDict = show::showDictionary(chans, show::defaultGroupList(), 0, "system", "system");
    ASSERT_TRUE(writePlistFile(showFile.string(), showDict).ok());

    fs::create_directories(configHome / "lumvara");
    const Value defaults = Value::dictionary({
        {"PreviousShowFile", Value(showFile.string())},
        {"InputDeviceUID", Value("system")},
        {"OutputDeviceUID", Value("system")},
        {"autoLaunch", Value(1)},
        {"autoLaunchTime", Value(kAutoLaunchSeconds)},
    });
    ASSERT_TRUE(writePlistFile((configHome / "lumvara" / "defaults.plist").string(), defaults).ok());
}

// ---------------------------------------------------------------------------------------
// The program as a child process, stopped by its PID.

class ProgramProcess {
public:
    bool start(const fs::path& exe, const fs::path& home, const fs::path& log,
               const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
            const char* display = std::getenv("DISPLAY");
            if (display == nullptr || *display == '\0')
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string lsan = "suppressions=" + leakSuppressions().string() + ":print_suppressions=0";
            ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return true;
    }

    // Waits until the process ends by itself; none when it is still running at the bound.
    std::optional<int> waitForEnd(std::chrono::seconds bound)
    {
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < bound) {
            if (!running())
                return status_;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }

    // SIGTERM, then waits; SIGKILL only when it does not end within the bound.
    std::optional<int> stop()
    {
        if (!running())
            return status_;
        ::kill(pid_, SIGTERM);
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < kStopBound) {
            if (!running())
                return status_;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return std::nullopt;
    }

    ~ProgramProcess() { stop(); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// ---------------------------------------------------------------------------------------
// A client of the TCP link: frames are an 8-byte header (tag, length; little endian)
// followed by a keyed archive of the message dictionary.

class TestClient {
public:
    ~TestClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool connectOnce()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kClientPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    // The next message, or none when nothing whole arrives before the deadline.
    std::optional<Value> readMessage(Clock::time_point deadline)
    {
        std::uint8_t header[8];
        if (!readExactly(header, sizeof header, deadline))
            return std::nullopt;
        const std::uint32_t tag = le32(header);
        const std::uint32_t length = le32(header + 4);
        tags_.push_back(tag);
        if (length > (1u << 20))
            return std::nullopt;
        std::vector<std::uint8_t> body(length);
        if (!readExactly(body.data(), body.size(), deadline))
            return std::nullopt;
        std::string error;
        auto v = unarchiveKeyed(body, &error);
        if (!v)
            ADD_FAILURE() << "undecodable frame: " << error;
        return v;
    }

    bool send(const Value& message)
    {
        const std::vector<std::uint8_t> body = archiveKeyed(message);
        std::vector<std::uint8_t> frame(8);
        put32(frame.data(), kFrameTag);
        put32(frame.data() + 4, static_cast<std::uint32_t>(body.size()));
        frame.insert(frame.end(), body.begin(), body.end());
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    const std::vector<std::uint32_t>& tags() const { return tags_; }

private:
    static std::uint32_t le32(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    static void put32(std::uint8_t* p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    bool readExactly(std::uint8_t* out, std::size_t n, Clock::time_point deadline)
    {
        std::size_t got = 0;
        while (got < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            const ssize_t r = ::recv(fd_, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    int fd_ = -1;
    std::vector<std::uint32_t> tags_;
};

// What avahi-browse resolves for the client service type, or none without the tool.
std::optional<std::string> browseClientService()
{
    if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0)
        return std::nullopt;
    std::string out;
    if (FILE* f = ::popen("timeout 15 avahi-browse -p -t -r _lumvara._tcp 2>/dev/null", "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr)
            out += buf;
        ::pclose(f);
    }
    return out;
}

std::string commandOf(const Value& m)
{
    const Value& c = m.get("Command");
    return c.isString() ? c.string() : std::string();
}

// ---------------------------------------------------------------------------------------
// A JACK client that feeds a 1 kHz tone into a port of the program and measures what the
// program plays on its output pair.

class JackProbe {
public:
    bool open()
    {
        jack_status_t status;
        client_ = jack_client_open("lumvara-e2e-probe", JackNoStartServer, &status);
        if (client_ == nullptr)
            return false;
        tone_ = jack_port_register(client_, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        left_ = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right_ = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        rate_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &JackProbe::process, this);
        return tone_ && left_ && right_ && jack_activate(client_) == 0;
    }

    ~JackProbe()
    {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }

    // The ports of other clients connected to `port` (e.g. "system:capture_1").
    std::vector<std::string> connectionsOf(const std::string& port) const
    {
        std::vector<std::string> out;
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (p == nullptr)
            return out;
        if (const char** names = jack_port_get_all_connections(client_, p)) {
            for (int i = 0; names[i] != nullptr; ++i)
                out.emplace_back(names[i]);
            jack_free(names);
        }
        return out;
    }

    // How many ports of the server's "system" device have names starting with `prefix`.
    int portCount(const std::string& prefix) const
    {
        int n = 0;
        if (const char** names = jack_get_ports(client_, ("^" + prefix).c_str(), JACK_DEFAULT_AUDIO_TYPE, 0)) {
            while (names[n] != nullptr)
                ++n;
            jack_free(names);
        }
        return n;
    }

    bool feedToneInto(const std::string& port)
    {
        return jack_connect(client_, jack_port_name(tone_), port.c_str()) == 0;
    }
    bool listenLeft(const std::string& port) { return jack_connect(client_, port.c_str(), jack_port_name(left_)) == 0; }
    bool listenRight(const std::string& port)
    {
        return jack_connect(client_, port.c_str(), jack_port_name(right_)) == 0;
    }

    struct Totals {
        double left = 0, right = 0;
        std::uint64_t frames = 0;
    };
    Totals totals() const
    {
        return {leftSum_.load(std::memory_order_acquire), rightSum_.load(std::memory_order_acquire),
                frames_.load(std::memory_order_acquire)};
    }
    // RMS of each output channel between two readings.
    static std::pair<double, double> rmsBetween(const Totals& a, const Totals& b)
    {
        const double n = static_cast<double>(b.frames - a.frames);
        if (n <= 0)
            return {0, 0};
        return {std::sqrt((b.left - a.left) / n), std::sqrt((b.right - a.right) / n)};
    }

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<JackProbe*>(arg);
        auto* tone = static_cast<float*>(jack_port_get_buffer(self->tone_, n));
        const double step = 2.0 * M_PI * 1000.0 / self->rate_;
        for (jack_nframes_t i = 0; i < n; ++i) {
            tone[i] = static_cast<float>(0.5 * std::sin(self->phase_));
            self->phase_ = std::fmod(self->phase_ + step, 2.0 * M_PI);
        }
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->left_, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->right_, n));
        double sl = 0, sr = 0;
        for (jack_nframes_t i = 0; i < n; ++i) {
            sl += double(l[i]) * l[i];
            sr += double(r[i]) * r[i];
        }
        // One writer: plain load and store keep it wait-free.
        self->leftSum_.store(self->leftSum_.load(std::memory_order_relaxed) + sl, std::memory_order_relaxed);
        self->rightSum_.store(self->rightSum_.load(std::memory_order_relaxed) + sr, std::memory_order_relaxed);
        self->frames_.store(self->frames_.load(std::memory_order_relaxed) + n, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* tone_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    double rate_ = 48000;
    double phase_ = 0;
    std::atomic<double> leftSum_{0}, rightSum_{0};
    std::atomic<std::uint64_t> frames_{0};
};

// ---------------------------------------------------------------------------------------

class ProgramE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe_ = programPath();
        if (!fs::exists(exe_))
            GTEST_SKIP() << "the program is not built at " << exe_;
        if (!probe_.open())
            GTEST_SKIP() << "no JACK server (run inside scripts/in-testenv)";
        inputs_ = probe_.portCount("system:capture_");
        ASSERT_GE(inputs_, 4) << "the JACK server needs at least 4 capture ports";

        char tmpl[] = "/tmp/lumvara-e2e.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        prepareDefaults(home_ / "config", home_ / "previous.lmf", inputs_);
        log_ = home_ / "program.log";
    }

    void TearDown() override
    {
        if (!home_.empty()) {
            const bool wasRunning = program_.running();
            const auto status = program_.stop();
            if (HasFailure())
                std::fprintf(stderr, "--- program output ---\n%s\n", readText(log_).c_str());
            if (wasRunning && !HasFailure()) {
                ASSERT_TRUE(status) << "the program did not end on SIGTERM";
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                    << "the program did not end cleanly on SIGTERM\n"
                    << readText(log_);
            }
            std::error_code ec;
            fs::remove_all(home_, ec);
        }
    }

    // Starts the program, then connects once the server listens. Returns the seconds from
    // the start to the first accepted connection.
    double startAndConnect(TestClient& client)
    {
        const auto t0 = Clock::now();
        EXPECT_TRUE(program_.start(exe_, home_, log_));
        while (Clock::now() - t0 < kStartBound) {
            if (!program_.running()) {
                ADD_FAILURE() << "the program ended on its own";
                return -1;
            }
            if (client.connectOnce())
                return secondsSince(t0);
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no client server on port " << kClientPort << " within the bound";
        return -1;
    }

    // Reads until a message with this command arrives (other messages are skipped).
    std::optional<Value> awaitCommand(TestClient& client, const std::string& command, std::chrono::seconds bound)
    {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            auto m = client.readMessage(deadline);
            if (!m)
                return std::nullopt;
            if (commandOf(*m) == command)
                return m;
        }
        return std::nullopt;
    }

    fs::path exe_;
    fs::path home_;
    fs::path log_;
    int inputs_ = 0;
    JackProbe probe_;
    ProgramProcess program_;
};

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
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(commandOf(greeting[i]), expected[i]) << "message " << i;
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
        if (!m)
            break;
        if (commandOf(*m) != "LevelData")
            continue;
        arrivals.push_back(secondsSince(t0));
        const Value& v = m->get("Value");
        ASSERT_TRUE(v.isData());
        ASSERT_GE(v.bytes().size(), 4u);
        for (std::size_t p = 0; p < 4; ++p)
            EXPECT_EQ(static_cast<std::int8_t>(v.bytes()[p]), 0) << "position " << p;
    }
    ASSERT_GE(arrivals.size(), 10u);
    EXPECT_LE(arrivals.size(), 60u);
    const double mean = (arrivals.back() - arrivals.front()) / double(arrivals.size() - 1);
    EXPECT_GT(mean, 0.05);
    EXPECT_LT(mean, 0.25);
    for (std::uint32_t tag : client.tags())
        EXPECT_EQ(tag, kFrameTag);

    // Advertised on the test environment's own avahi-daemon, with its TXT record.
    if (const auto browsed = browseClientService()) {
        bool found = false;
        std::istringstream lines(*browsed);
        for (std::string line; std::getline(lines, line);)
            found = found || (line.rfind("=", 0) == 0 && line.find(";57576;") != std::string::npos &&
                              line.find("\"cow=moo\"") != std::string::npos &&
                              line.find("\"duck=quack\"") != std::string::npos);
        EXPECT_TRUE(found) << "not advertised:\n" << *browsed;
    }
}

TEST_F(ProgramE2E, ToneOnChannelOneIsMeteredThereAndHeardOnceActive)
{
    TestClient client;
    ASSERT_GE(startAndConnect(client), 0.0);
    ASSERT_TRUE(awaitCommand(client, "LevelData", 15s)) << "no levels";

    // The program's input for channel 1 is the port that the device's first capture
    // port feeds; the output pair is what feeds the device's first two playback ports.
    std::string input;
    for (const auto& p : probe_.connectionsOf("system:capture_1"))
        if (p.rfind("lumvara", 0) == 0)
            input = p;
    ASSERT_FALSE(input.empty()) << "channel 1 is not mapped";
    ASSERT_TRUE(probe_.feedToneInto(input));
    int outputs = 0;
    for (const auto& p : probe_.connectionsOf("system:playback_1"))
        outputs += probe_.listenLeft(p) ? 1 : 0;
    for (const auto& p : probe_.connectionsOf("system:playback_2"))
        outputs += probe_.listenRight(p) ? 1 : 0;
    ASSERT_GE(outputs, 2) << "the output pair is not on playback 1-2";

    // A 0.5 amplitude sine: about -9 dBFS, level byte 2 * (-9 + 50) = 81.
    std::optional<Value> loud;
    const auto deadline = Clock::now() + 10s;
    while (!loud && Clock::now() < deadline) {
        auto m = awaitCommand(client, "LevelData", 10s);
        ASSERT_TRUE(m);
        if (static_cast<std::int8_t>(m->get("Value").bytes().at(0)) > 0)
            loud = m;
    }
    ASSERT_TRUE(loud) << "channel 1's level never rose";
    const auto& bytes = loud->get("Value").bytes();
    EXPECT_GE(static_cast<std::int8_t>(bytes[0]), 75);
    EXPECT_LE(static_cast<std::int8_t>(bytes[0]), 87);
    for (std::size_t p = 1; p < 4; ++p)
        EXPECT_EQ(static_cast<std::int8_t>(bytes[p]), 0) << "position " << p;

    // Nothing is active yet: the output pair is silent.
    auto before = probe_.totals();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(awaitCommand(client, "LevelData", 10s));
    auto [quietL, quietR] = JackProbe::rmsBetween(before, probe_.totals());
    EXPECT_LT(quietL, 0.01);
    EXPECT_LT(quietR, 0.01);

    ASSERT_TRUE(client.send(Value::dictionary({{"Command", Value("ActiveChannels")},
                                               {"Value", Value::array({Value(0)})}})));
    auto active = awaitCommand(client, "ActiveChannels", 10s);
    ASSERT_TRUE(active) << "the command was not taken";
    ASSERT_EQ(active->get("Value").size(), 1u);
    EXPECT_EQ(active->get("Value").list()[0].integerValue(), 0);

    // Centre pan, 0 dB: the tone on both sides.
    double left = 0, right = 0;
    const auto heardBy = Clock::now() + 10s;
    while (Clock::now() < heardBy && (left < 0.2 || right < 0.2)) {
        before = probe_.totals();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(awaitCommand(client, "LevelData", 10s));
        std::tie(left, right) = JackProbe::rmsBetween(before, probe_.totals());
    }
    EXPECT_GT(left, 0.2);
    EXPECT_GT(right, 0.2);
    EXPECT_LT(left, 0.5);
    EXPECT_LT(right, 0.5);
}

}  // namespace
