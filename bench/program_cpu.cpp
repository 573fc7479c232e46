// The whole program's CPU share under a show's load: the built program with every input of
// the JACK server enabled as a channel, a tone on all of its inputs and one TCP level client
// reading. Reports the share of one core (utime + stime over the measured wall time), the
// RSS, and the share of each thread. Not a Google Benchmark: it measures another
// process. bench/program_cpu.sh starts the JACK server it needs and runs it inside
// scripts/in-testenv; it uses whatever server JACK_DEFAULT_SERVER names.
//
//   bench_program_cpu [--seconds N] [--warmup N] [--program PATH] [--perf FILE]

#include "support/e2e/ProgramHarness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    std::fprintf(stderr, "usage: %s [--seconds N] [--warmup N] [--program PATH] [--perf FILE]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60, warmup = 10;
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
    return rc;
}
