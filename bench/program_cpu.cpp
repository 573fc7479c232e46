// The whole program's CPU share under a show's load: the built program with every input of
// the JACK server enabled as a channel, a tone on all of its inputs and one TCP level client
// reading. Reports the share of one core (utime + stime over the measured wall time), the
// RSS, and the share of each thread. Not a Google Benchmark: it measures another
// process. bench/program_cpu.sh starts the JACK server it needs and runs it inside
// scripts/in-testenv; it uses whatever server JACK_DEFAULT_SERVER names.
//
// Then, with the program stopped, the same for two stand-ins on the same server that do
// nothing of the program's own work: a JACK client that copies every input into a ring, and a
// thread that a timer wakes at the analysis tick. On a machine where waking a thread is dear
// (a virtual machine in particular) they show how much of the program's share any client
// with that period and that tick pays before it does anything.
//
//   bench_program_cpu [--seconds N] [--warmup N] [--program PATH] [--perf FILE] [--floor-seconds N]

#include "support/e2e/ProgramHarness.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

struct ThreadTicks {
    std::string name;
    long long ticks = 0;
};

// utime + stime of a /proc/.../stat line, and the name between the parentheses.
bool readStat(const fs::path& statFile, ThreadTicks& out)
{
    const std::string line = readText(statFile);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    out.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    out.ticks = utime + stime;
    return true;
}

std::map<std::string, ThreadTicks> threadsOf(pid_t pid)
{
    std::map<std::string, ThreadTicks> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        ThreadTicks t;
        if (readStat(e.path() / "stat", t)) out[e.path().filename().string()] = t;
    }
    return out;
}

std::string statusField(pid_t pid, const std::string& key)
{
    std::istringstream s(readText(fs::path("/proc") / std::to_string(pid) / "status"));
    for (std::string line; std::getline(s, line);)
        if (line.rfind(key + ":", 0) == 0) {
            const auto v = line.find_first_not_of(" \t", key.size() + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
    return {};
}

std::string loadAverage()
{
    std::string s = readText("/proc/loadavg");
    const auto cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return s.substr(0, cut);
}

int usage(const char* self)
{
    std::fprintf(stderr, "usage: %s [--seconds N] [--warmup N] [--program PATH] [--perf FILE] [--floor-seconds N]\n",
                 self);
    return 2;
}

double threadCpuSeconds(pthread_t thread)
{
    clockid_t id{};
    timespec t{};
    if (::pthread_getcpuclockid(thread, &id) != 0 || ::clock_gettime(id, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A JACK client with one input per channel, each fed the probe's tone as the program's are,
// whose process callback only copies every input into a ring of its own.
class CopyingClient {
public:
    explicit CopyingClient(int inputs) : ring_(static_cast<std::size_t>(inputs), std::vector<float>(kRingFrames)) {}
    ~CopyingClient()
    {
        if (client_ != nullptr) jack_client_close(client_);
    }

    bool open(JackProbe& probe)
    {
        jack_status_t status{};
        client_ = jack_client_open("lumvara-cpu-floor", JackNoStartServer, &status);
        if (client_ == nullptr) return false;
        for (std::size_t c = 0; c < ring_.size(); ++c) {
            const std::string name = "in_" + std::to_string(c + 1);
            jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (port == nullptr) return false;
            ports_.push_back(port);
        }
        jack_set_process_callback(client_, &CopyingClient::process, this);
        if (jack_activate(client_) != 0) return false;
        for (jack_port_t* port : ports_)
            if (!probe.feedToneInto(jack_port_name(port))) return false;
        return true;
    }
    // The callback thread, once it has run.
    bool thread(pthread_t& out) const
    {
        if (!running_.load(std::memory_order_acquire)) return false;
        out = thread_;
        return true;
    }

private:
    static constexpr std::size_t kRingFrames = 16384;

    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<CopyingClient*>(arg);
        if (!self->running_.load(std::memory_order_relaxed)) {
            self->thread_ = ::pthread_self();
            self->running_.store(true, std::memory_order_release);
        }
        const std::size_t frames = std::min<std::size_t>(n, kRingFrames);
        if (self->at_ + frames > kRingFrames) self->at_ = 0;
        for (std::size_t c = 0; c < self->ports_.size(); ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[c], n));
            if (in != nullptr) std::memcpy(self->ring_[c].data() + self->at_, in, frames * sizeof(float));
        }
        self->at_ += frames;
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::vector<float>> ring_;
    std::size_t at_ = 0;
    pthread_t thread_{};
    std::atomic<bool> running_{false};
};

// What the two stand-ins cost over `seconds`, as shares of one core; negative when one could
// not be measured.
std::pair<double, double> machineFloor(JackProbe& probe, int inputs, double seconds)
{
    double copying = -1;
    {
        CopyingClient client(inputs);
        pthread_t thread{};
        if (client.open(probe)) {
            const auto until = Clock::now() + 5s;
            while (!client.thread(thread) && Clock::now() < until) std::this_thread::sleep_for(10ms);
        }
        if (client.thread(thread)) {
            std::this_thread::sleep_for(1s);
            const double c0 = threadCpuSeconds(thread);
            const auto m0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double c1 = threadCpuSeconds(thread);
            if (c0 >= 0 && c1 >= 0) copying = 100.0 * (c1 - c0) / secondsSince(m0);
        }
    }
    // Timed waits as the program's event loop makes them: poll with a timeout in whole
    // milliseconds, on the tick's grid.
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        constexpr double kTick = 512.0 / 48000.0;
        const auto start = Clock::now();
        for (long k = 1; !stop.load(std::memory_order_relaxed); ++k) {
            const double wait = k * kTick - secondsSince(start);
            if (wait > 0) ::poll(nullptr, 0, static_cast<int>(std::ceil(wait * 1000.0)));
        }
    });
    std::this_thread::sleep_for(1s);
    const double t0 = threadCpuSeconds(ticker.native_handle());
    const auto m0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double t1 = threadCpuSeconds(ticker.native_handle());
    const double wall = secondsSince(m0);
    stop = true;
    ticker.join();
    return {copying, t0 >= 0 && t1 >= 0 ? 100.0 * (t1 - t0) / wall : -1.0};
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60, warmup = 10, floorSeconds = -1;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "lumvara";
    std::string perfFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        if (a == "--seconds")
            seconds = std::atof(argv[++i]);
        else if (a == "--warmup")
            warmup = std::atof(argv[++i]);
        else if (a == "--program")
            exe = argv[++i];
        else if (a == "--perf")
            perfFile = argv[++i];
        else if (a == "--floor-seconds")
            floorSeconds = std::atof(argv[++i]);
        else
            return usage(argv[0]);
    }
    if (seconds <= 0 || warmup < 0) return usage(argv[0]);
    if (!fs::exists(exe)) {
        std::fprintf(stderr, "program_cpu: no program at %s\n", exe.c_str());
        return 1;
    }

    JackProbe probe;
    if (!probe.open()) {
        std::fprintf(stderr, "program_cpu: no JACK server\n");
        return 1;
    }
    const int inputs = probe.portCount("system:capture_");
    char tmpl[] = "/tmp/lumvara-cpu.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path home = tmpl;
    const fs::path log = home / "program.log";
    int rc = 1;
    {
        ProgramProcess program;
        TestClient client;
        std::atomic<bool> stop{false};
        std::atomic<long> messages{0}, levels{0};
        std::thread reader;
        const auto fail = [&](const char* what) {
            std::fprintf(stderr, "program_cpu: %s\n--- program output ---\n%s\n", what, readText(log).c_str());
        };
        do {
            if (!writeProgramHome(home, inputs, inputs)) {
                fail("the prepared files could not be written");
                break;
            }
            if (!program.start(exe, home, log)) {
                fail("the program did not start");
                break;
            }
            const auto t0 = Clock::now();
            bool connected = false;
            while (!connected && program.running() && Clock::now() - t0 < kStartBound) {
                connected = client.connectOnce();
                if (!connected) std::this_thread::sleep_for(50ms);
            }
            if (!connected) {
                fail("no client connection");
                break;
            }
            // Every channel's input is mapped once the show runs.
            int fed = 0;
            while (fed < inputs && Clock::now() - t0 < kStartBound) {
                fed = 0;
                for (int i = 1; i <= inputs; ++i)
                    fed += probe.programPortOn("system:capture_" + std::to_string(i)).empty() ? 0 : 1;
                if (fed < inputs) std::this_thread::sleep_for(100ms);
            }
            if (fed < inputs) {
                fail("not every input is mapped");
                break;
            }
            // The tone takes the place of the device's (silent) capture port on each input: one
            // source per input as in a show, not two for the server to mix.
            jack_status_t status{};
            jack_client_t* patch = jack_client_open("lumvara-cpu-patch", JackNoStartServer, &status);
            for (int i = 1; i <= inputs; ++i) {
                const std::string capture = "system:capture_" + std::to_string(i);
                const std::string input = probe.programPortOn(capture);
                probe.feedToneInto(input);
                if (patch != nullptr) jack_disconnect(patch, capture.c_str(), input.c_str());
            }
            if (patch != nullptr) jack_client_close(patch);

            reader = std::thread([&] {
                while (!stop.load()) {
                    auto m = client.readMessage(Clock::now() + 500ms);
                    if (!m) continue;
                    ++messages;
                    if (commandOf(*m) == "LevelData") ++levels;
                }
            });
            std::this_thread::sleep_for(std::chrono::duration<double>(warmup));

            pid_t perf = -1;
            if (!perfFile.empty()) {
                const std::string pid = std::to_string(program.pid());
                const std::string dur = std::to_string(seconds);
                perf = ::fork();
                if (perf == 0) {
                    // DWARF call graphs: the Release build keeps no frame pointers.
                    ::execlp("perf", "perf", "record", "-q", "-F", "499", "--call-graph", "dwarf,16384", "-o",
                             perfFile.c_str(), "-p", pid.c_str(), "--", "sleep", dur.c_str(),
                             static_cast<char*>(nullptr));
                    ::_exit(127);
                }
            }
            const std::string loadBefore = loadAverage();
            const long messagesBefore = messages.load(), levelsBefore = levels.load();
            ThreadTicks before, after;
            const auto threadsBefore = threadsOf(program.pid());
            readStat(fs::path("/proc") / std::to_string(program.pid()) / "stat", before);
            const auto m0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            readStat(fs::path("/proc") / std::to_string(program.pid()) / "stat", after);
            const auto threadsAfter = threadsOf(program.pid());
            const double wall = secondsSince(m0);
            if (!program.running()) {
                fail("the program ended during the measurement");
                break;
            }
            if (perf > 0) ::waitpid(perf, nullptr, 0);

            const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
            const auto share = [&](long long ticks) { return 100.0 * static_cast<double>(ticks) / tick / wall; };
            std::printf("channels enabled and fed: %d\n", inputs);
            std::printf("measured: %.1f s after %.0f s of warm-up; load average before %s, after %s\n", wall, warmup,
                        loadBefore.c_str(), loadAverage().c_str());
            std::printf("client: %ld messages read, %ld of them LevelData\n", messages.load() - messagesBefore,
                        levels.load() - levelsBefore);
            std::printf("program CPU: %.2f %% of one core\n", share(after.ticks - before.ticks));
            std::printf("program RSS: %s (peak %s)\n", statusField(program.pid(), "VmRSS").c_str(),
                        statusField(program.pid(), "VmHWM").c_str());
            // Per thread, largest first (libjack's threads carry the program's name: the
            // main thread is the one whose id is the process's).
            std::vector<std::pair<std::string, long long>> rows;
            for (const auto& [tid, t] : threadsAfter) {
                const auto was = threadsBefore.find(tid);
                const std::string name =
                    t.name + (tid == std::to_string(program.pid()) ? " (main)" : "") + " [" + tid + "]";
                rows.emplace_back(name, t.ticks - (was == threadsBefore.end() ? 0 : was->second.ticks));
            }
            std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
            std::printf("per thread (%% of one core):\n");
            for (const auto& [name, ticks] : rows)
                if (ticks > 0) std::printf("  %-32s %6.2f\n", name.c_str(), share(ticks));
            rc = 0;
        } while (false);
        stop = true;
        if (reader.joinable()) reader.join();
        const auto status = program.stop();
        if (rc == 0 && !(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
            fail("the program did not end cleanly on SIGTERM");
            rc = 1;
        }
    }
    fs::remove_all(home, ec);
    if (rc == 0 && floorSeconds != 0) {
        const auto [copying, ticking] =
            machineFloor(probe, inputs, floorSeconds > 0 ? floorSeconds : std::min(seconds, 20.0));
        std::printf("machine floor, with the program stopped (%% of one core):\n");
        if (copying >= 0)
            std::printf("  a JACK client copying its %d inputs into a ring  %6.2f\n", inputs, copying);
        else
            std::printf("  a JACK client copying its %d inputs into a ring: not measured\n", inputs);
        if (ticking >= 0)
            std::printf("  a thread woken by a timer every 512/48000 s      %6.2f\n", ticking);
        else
            std::printf("  a thread woken by a timer every 512/48000 s: not measured\n");
    }
    return rc;
}
