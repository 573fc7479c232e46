/*
 * Runs the built program as a child process in a temporary home and talks to it from outside, over
 * TCP and over JACK. The fixture's set-up opens the probe, counts the capture ports and writes a
 * show and defaults into the home; the program itself starts later, in startAndConnect(), which
 * checks the process and the port in turn. Messages travel as an 8-byte header and a keyed
 * archive, while the probe's audio callback adds up squared samples that the test reads through
 * atomics. Tear-down stops the program before it reads the log and removes the home.
 */
#include "support/e2e/ProgramHarness.h"

#include "app/ShowModel.h"
#include "base/KeyedArchive.h"
#include "base/Plist.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The three parent_path() steps drop the file name, its folder and "tests". If the link can't be
// read, self is empty and the result is the bare relative name "lumvara".
fs::path programPath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path().parent_path() / "lumvara";
}

namespace {
fs::path leakSuppressions() { return fs::path(LUMVARA_TEST_SUPPORT_DIR) / "lsan.supp"; }

// Joins the bytes by shifts, so the result does not depend on the host's byte order: 7B 00 00 00
// gives 123. Each byte is widened to unsigned first, as a promoted int shifted by 24 could reach
// the sign bit.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The inverse of le32(): the cast keeps the low 8 bits of each shift, so 123 becomes 7B 00 00 00.
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

// A file that can't be opened gives an empty string, not an error.
std::string readText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A Command that is not a string gives an empty string, which callers can compare without a type
// check of their own.
std::string commandOf(const Value& m)
{
    const Value& c = m.get("Command");
    return c.isString() ? c.string() : std::string();
}

// ---------------------------------------------------------------------------------------

bool jackServerRunning()
{
    jack_status_t status;
    // Without JackNoStartServer the library may launch a server itself, and the check would then
    // report the one it had just caused.
    jack_client_t* c = jack_client_open("lumvara-e2e-check", JackNoStartServer, &status);
    if (c == nullptr) return false;
    jack_client_close(c);
    return true;
}

bool ProgramProcess::start(const fs::path& exe, const fs::path& home, const fs::path& log,
                           const std::vector<std::pair<std::string, std::string>>& env)
{
    // The whole environment is made before the fork: the child of a process with running
    // threads (JACK's, Qt's) may only make async-signal-safe calls until it execs, or it can
    // hang for good on a lock (the allocator's, the environment's) another thread held.
    std::vector<std::pair<std::string, std::string>> set = {
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"LSAN_OPTIONS", "suppressions=" + leakSuppressions().string() + ":print_suppressions=0"},
    };
    const char* display = std::getenv("DISPLAY");
    // Added before the caller's settings, so a test can still choose another Qt platform.
    if (display == nullptr || *display == '\0') set.emplace_back("QT_QPA_PLATFORM", "offscreen");
    set.insert(set.end(), env.begin(), env.end());
    std::vector<std::string> entries;
    // Inherited variables that are about to be set again are left out, because execve passes
    // duplicates on as they are and which one the program would see is not certain.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; }))
            entries.push_back(entry);
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        // A later setting of the same name (the caller's) wins.
        const auto later = std::find_if(set.begin() + std::ptrdiff_t(i) + 1, set.end(),
                                        [&](const auto& kv) { return kv.first == set[i].first; });
        if (later == set.end()) entries.push_back(set[i].first + "=" + set[i].second);
    }
    // These pointers lead into the strings of entries, so entries must not change from here until
    // the exec. execve finds the end of the array by its null pointer.
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exePath = exe.string();
    char* argv[] = {exePath.data(), nullptr};
    const std::string logPath = log.string();

    pid_ = ::fork();
    if (pid_ < 0) return false;
    // The child keeps the parent's output streams if the log can't be opened. execve returns only
    // when it fails; _exit then ends the child with 127, without running the exit handlers or
    // flushing the stdio buffers copied from the parent.
    if (pid_ == 0) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // True means only that the fork worked. A failed exec shows up later, as exit code 127 in the
    // wait status.
    return true;
}

// Polls running() every 20 ms. The result is the raw wait status, to be taken apart with WIFEXITED
// and WEXITSTATUS, not an exit code.
std::optional<int> ProgramProcess::waitForEnd(std::chrono::seconds bound)
{
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < bound) {
        if (!running()) return status_;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

bool ProgramProcess::running()
{
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG makes this a query that returns at once, and it also reaps a child that has ended.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // A child can be reaped only once, so its status is kept for later calls. Clearing pid_
        // keeps stop() from signalling a number that the kernel may since have given to another
        // process.
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

std::optional<int> ProgramProcess::stop()
{
    // A program that has already ended gives its stored status, so a repeated stop(), such as the
    // destructor's after tear-down, sends no signal.
    if (!running()) return status_;
    ::kill(pid_, SIGTERM);
    if (auto status = waitForEnd(kStopBound)) return status;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // SIGKILL can't be caught or ignored, so the wait for it has no bound; it also keeps the child
    // from staying behind as a zombie.
    pid_ = -1;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------

TestClient::~TestClient()
{
    if (fd_ >= 0) ::close(fd_);
}

// Makes one attempt on a fresh socket. After a refusal the socket is closed and fd_ is -1 again,
// so a caller can retry in a loop while the program is still starting.
bool TestClient::connectOnce()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kClientPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

std::optional<Value> TestClient::readMessage(Clock::time_point deadline)
{
    std::uint8_t header[8];
    if (!readExactly(header, sizeof header, deadline)) return std::nullopt;
    const std::uint32_t tag = le32(header);
    const std::uint32_t length = le32(header + 4);
    // Recorded before the length check and not compared with kFrameTag here, so tags() also lists
    // the tags of frames refused below.
    tags_.push_back(tag);
    // A body may have at most 1,048,576 bytes. The length comes from the wire and could otherwise
    // ask for an allocation of almost 4 GiB.
    if (length > (1u << 20)) return std::nullopt;
    std::vector<std::uint8_t> body(length);
    if (!readExactly(body.data(), body.size(), deadline)) return std::nullopt;
    std::string error;
    auto v = unarchiveKeyed(body, &error);
    // A whole frame that does not decode fails the test, whereas a timeout or a closed connection
    // just returns none.
    if (!v) ADD_FAILURE() << "undecodable frame: " << error;
    return v;
}

std::optional<Value> TestClient::awaitCommand(const std::string& command, std::chrono::seconds bound)
{
    // One deadline covers the whole wait, so a steady flow of other messages can't prolong it.
    // Skipped messages are gone for later calls, though their tags stay in tags().
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        auto m = readMessage(deadline);
        if (!m) return std::nullopt;
        if (commandOf(*m) == command) return m;
    }
    return std::nullopt;
}

bool TestClient::send(const Value& message)
{
    const std::vector<std::uint8_t> body = archiveKeyed(message);
    std::vector<std::uint8_t> frame(8);
    put32(frame.data(), kFrameTag);
    // The length counts the body alone, without the 8 header bytes.
    put32(frame.data() + 4, static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    // MSG_NOSIGNAL turns a closed connection into a false result; otherwise SIGPIPE would by
    // default end the whole test process. A partly sent frame counts as a failure too.
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool TestClient::sendCommand(const std::string& command, const Value& value)
{
    return send(Value::dictionary({{"Command", Value(command)}, {"Value", value}}));
}

// TCP may deliver a message in pieces, so this loops until n bytes are there. With n = 0, an empty
// body, it succeeds without looking at the deadline.
bool TestClient::readExactly(std::uint8_t* out, std::size_t n, Clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < n) {
        // Worked out anew each round, so several small pieces share one time limit. It rounds
        // down: with less than 1 ms left the read gives up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t r = ::recv(fd_, out + got, n - got, 0);
        // Zero means that the peer has closed the connection, and a negative result is an error.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<std::string> browseClientService()
{
    // Tells a missing tool (none) from a search that printed nothing (an empty string).
    if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0) return std::nullopt;
    std::string out;
    if (FILE* f = ::popen("timeout 15 avahi-browse -p -t -r _lumvara._tcp 2>/dev/null", "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
        ::pclose(f);
    }
    return out;
}

// ---------------------------------------------------------------------------------------

bool JackProbe::open()
{
    jack_status_t status;
    client_ = jack_client_open("lumvara-e2e-probe", JackNoStartServer, &status);
    if (client_ == nullptr) return false;
    tone_ = jack_port_register(client_, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    left_ = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    right_ = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    rate_ = jack_get_sample_rate(client_);
    // Ports, rate and callback are all set before jack_activate(), since process() can run on
    // JACK's thread from that moment and uses them.
    jack_set_process_callback(client_, &JackProbe::process, this);
    return tone_ && left_ && right_ && jack_activate(client_) == 0;
}

JackProbe::~JackProbe()
{
    // client_ is null if open() was never called or found no server. Deactivating stops the
    // callbacks, which use this object's members.
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

// process() reads both values once at the start of a cycle, so a change takes effect at a block
// boundary.
void JackProbe::setTone(Shape shape, float amplitude)
{
    shape_.store(static_cast<int>(shape), std::memory_order_relaxed);
    amplitude_.store(amplitude, std::memory_order_relaxed);
}

std::vector<std::string> JackProbe::connectionsOf(const std::string& port) const
{
    std::vector<std::string> out;
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (p == nullptr) return out;
    // JACK returns null, not an empty array, when there are no connections, and the caller has to
    // free the array. This call also works for ports that belong to other clients.
    if (const char** names = jack_port_get_all_connections(client_, p)) {
        for (int i = 0; names[i] != nullptr; ++i) out.emplace_back(names[i]);
        jack_free(names);
    }
    return out;
}

int JackProbe::portCount(const std::string& prefix) const
{
    int n = 0;
    // JACK takes the name as a regular expression: "^" ties it to the start, and special
    // characters in prefix keep their meaning. The flags value 0 matches inputs and outputs alike.
    if (const char** names = jack_get_ports(client_, ("^" + prefix).c_str(), JACK_DEFAULT_AUDIO_TYPE, 0)) {
        while (names[n] != nullptr) ++n;
        jack_free(names);
    }
    return n;
}

std::string JackProbe::programPortOn(const std::string& systemPort) const
{
    for (const auto& p : connectionsOf(systemPort))
        if (p.rfind("lumvara", 0) == 0) return p;
    return {};
}

bool JackProbe::feedToneInto(const std::string& port)
{
    // jack_connect takes the source first, so the probe's port comes first here and second in the
    // listen methods. A pair that is already connected counts as a failure.
    return jack_connect(client_, jack_port_name(tone_), port.c_str()) == 0;
}

bool JackProbe::stopFeeding(const std::string& port)
{
    return jack_disconnect(client_, jack_port_name(tone_), port.c_str()) == 0;
}

bool JackProbe::listenLeft(const std::string& port)
{
    return jack_connect(client_, port.c_str(), jack_port_name(left_)) == 0;
}

bool JackProbe::listenRight(const std::string& port)
{
    return jack_connect(client_, port.c_str(), jack_port_name(right_)) == 0;
}

// The sums grow from activation on and are never reset, so a measurement takes two readings and
// passes them to rmsBetween().
JackProbe::Totals JackProbe::totals() const
{
    return {leftSum_.load(std::memory_order_acquire), rightSum_.load(std::memory_order_acquire),
            frames_.load(std::memory_order_acquire)};
}

// A sine of amplitude 0.5 adds about 6000 to a sum over 48000 frames, and sqrt(6000 / 48000) is
// about 0.354; a square of the same amplitude gives 0.5. The earlier reading must be a, because
// the frame difference is unsigned. Without new frames the result is 0 for both channels.
std::pair<double, double> JackProbe::rmsBetween(const Totals& a, const Totals& b)
{
    const double n = static_cast<double>(b.frames - a.frames);
    if (n <= 0) return {0, 0};
    return {std::sqrt((b.left - a.left) / n), std::sqrt((b.right - a.right) / n)};
}

// Runs on JACK's real-time thread, so it must not lock, allocate or wait; the test thread is
// reached only through the atomics.
int JackProbe::process(jack_nframes_t n, void* arg)
{
    auto* self = static_cast<JackProbe*>(arg);
    auto* tone = static_cast<float*>(jack_port_get_buffer(self->tone_, n));
    // Phase advance per sample for 1 kHz: at 48000 Hz about 0.131 radians, or 48 samples a period.
    const double step = 2.0 * M_PI * 1000.0 / self->rate_;
    const bool square = self->shape_.load(std::memory_order_relaxed) == static_cast<int>(Shape::Square);
    const float amplitude = self->amplitude_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n; ++i) {
        const double s = std::sin(self->phase_);
        // The square takes the sign of the same sine, so both shapes have the same frequency and
        // phase.
        tone[i] = square ? (s >= 0 ? amplitude : -amplitude) : static_cast<float>(amplitude * s);
        // The phase carries over to the next cycle, which keeps the tone free of jumps between
        // blocks; wrapping it keeps the argument of sin small.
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

// ---------------------------------------------------------------------------------------

void ProgramFixture::SetUp()
{
    exe_ = programPath();
    // A missing program or server skips the test, while too few capture ports fail it.
    if (!fs::exists(exe_)) GTEST_SKIP() << "the program is not built at " << exe_;
    if (!probe_.open()) GTEST_SKIP() << "no JACK server (run inside scripts/in-testenv)";
    inputs_ = probe_.portCount("system:capture_");
    ASSERT_GE(inputs_, 4) << "the JACK server needs at least 4 capture ports";

    // mkdtemp writes the unique name over the X's, so this has to be a writable array. home_ is
    // set only after it succeeds, so tear-down never removes a folder that was not made here.
    char tmpl[] = "/tmp/lumvara-e2e.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    log_ = home_ / "program.log";
    // Called from SetUp() because the virtual hooks would not reach a derived fixture's overrides
    // from the base constructor.
    writePreparedFiles();
}

bool writeProgramHome(const fs::path& home, int inputs, int enabled, const std::function<void(Value&)>& prepareChannels,
                      const std::function<void(Value&)>& prepareDefaults)
{
    const fs::path configHome = home / "config";
    const fs::path showFile = home / "previous.lmf";

    Value chans = show::defaultChannelList(inputs);
    // With enabled = 4, indexes 0 to 3 are on and those from 4 up are off.
    for (Value& e : chans.list()) e.set(showkeys::channelEnabled, Value(show::channelIndexOf(e) < enabled));
    // Runs after the enabling above, so a hook can overrule it. The test is needed because calling
    // an empty std::function throws.
    if (prepareChannels) prepareChannels(chans);
    const Value showDict = show::showDictionary(chans, show::defaultGroupList(), 0, "system", "system");
    if (!writePlistFile(showFile.string(), showDict).ok()) return false;

    std::error_code ec;
    fs::create_directories(configHome / "lumvara", ec);
    Value defaults = Value::dictionary(
        {
            {"PreviousShowFile", Value(showFile.string())},
            {"InputDeviceUID", Value("system")},
            {"OutputDeviceUID", Value("system")},
            {"autoLaunch", Value(1)},
            {"autoLaunchTime", Value(kAutoLaunchSeconds)},
        },
        true);
    if (prepareDefaults) prepareDefaults(defaults);
    return writePlistFile((configHome / "lumvara" / "defaults.plist").string(), defaults).ok();
}

void ProgramFixture::writePreparedFiles()
{
    ASSERT_TRUE(writeProgramHome(
        home_, inputs_, 4, [this](Value& chans) { prepareChannels(chans); },
        [this](Value& defaults) { prepareDefaults(defaults); }))
        << "the prepared files could not be written in " << home_;
}

void ProgramFixture::TearDown()
{
    // Tear-down also runs after a skipped or failed set-up, where there may be no home to clear.
    if (home_.empty()) return;
    // Read before stop(), which clears it, so that the exit checks below apply only to a program
    // that was still running at the end of the test.
    const bool wasRunning = program_.running();
    const auto status = program_.stop();
    // Printed once the program has stopped, so the log is complete, and before the home that holds
    // it is removed.
    if (HasFailure()) std::fprintf(stderr, "--- program output ---\n%s\n", readText(log_).c_str());
    if (wasRunning && !HasFailure()) {
        EXPECT_TRUE(status) << "the program did not end on SIGTERM";
        if (status) {
            // Death by the signal itself does not pass: the program has to handle SIGTERM and exit
            // with 0.
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << "the program did not end cleanly on SIGTERM\n"
                << readText(log_);
        }
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
}

double ProgramFixture::startAndConnect(TestClient& client)
{
    const auto t0 = Clock::now();
    EXPECT_TRUE(program_.start(exe_, home_, log_));
    while (Clock::now() - t0 < kStartBound) {
        // Checked before each connection attempt, so a program that dies at start is reported at
        // once instead of after the full kStartBound.
        if (!program_.running()) {
            ADD_FAILURE() << "the program ended on its own";
            return -1;
        }
        if (client.connectOnce()) return secondsSince(t0);
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no client server on port " << kClientPort << " within the bound";
    return -1;
}

}  // namespace e2e
