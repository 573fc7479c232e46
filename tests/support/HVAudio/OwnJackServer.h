#pragma once
// A dummy JACK server under a name of its own, for tests that stop and start a server:
// never the shared one of the test environment.

#include <jack/jack.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

template <class F> bool ownServerWaitFor(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A dummy JACK server under a name of its own, stopped by its PID (and by the kernel
// should this test process die first, so no server outlives it).
class OwnServer {
public:
    // portMax > 0 caps the ports the server can hold.
    OwnServer(const std::string& name, int period, int portMax = 0) : name_(name)
    {
        // Real-time as the test environment's own server runs, where the machine allows it.
        const char* rt = std::getenv("LUMVARA_JACK_REALTIME");
        std::vector<std::string> args = {"jackd", "-n", name_};
        if (rt != nullptr && std::string(rt) == "1")
            args.insert(args.end(), {"--realtime", "--realtime-priority", "10"});
        else
            args.push_back("--no-realtime");
        if (portMax > 0) args.insert(args.end(), {"--port-max", std::to_string(portMax)});
        args.insert(args.end(), {"-d", "dummy", "-r", "48000", "-p", std::to_string(period), "-C", "8", "-P", "4"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const char* dir = std::getenv("LUMVARA_TESTENV_DIR");
        log_ = std::string(dir ? dir : "/tmp") + "/" + name_ + ".log";
        jack_set_error_function([](const char*) {});  // the readiness probe's refusals are expected
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvp("jackd", argv.data());
            _exit(127);
        }
        if (pid_ <= 0) return;
        // Ready once a client can open on it; over when the server gave up.
        ownServerWaitFor([&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            jack_status_t st{};
            jack_client_t* c = jack_client_open(
                "lvprobe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, name_.c_str());
            if (!c) return false;
            jack_client_close(c);
            ready_ = true;
            return true;
        });
    }
    ~OwnServer()
    {
        stop();
        // Clients of a server that was stopped under them leave their semaphores behind.
        if (DIR* d = opendir("/dev/shm")) {
            const std::string tag = "_" + name_ + "_";
            while (dirent* e = readdir(d)) {
                const std::string f = e->d_name;
                if (f.rfind("jack_sem.", 0) == 0 && f.find(tag) != std::string::npos) unlink(("/dev/shm/" + f).c_str());
            }
            closedir(d);
        }
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    void stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    std::string log() const
    {
        std::string out;
        if (FILE* f = std::fopen(log_.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }

private:
    std::string name_;
    std::string log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
