#include "app/Version.h"
#include "app/ui/Program.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Qt aborts with a backtrace when it finds no display; say it in one line instead.
bool displayAvailable()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Many clients, receivers and the audio server each take descriptors; the client cap keeps
// well below the hard limit, so the soft one (often 1024) is raised to it.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    raiseOpenFileLimit();
    if (!displayAvailable()) {
        std::fprintf(stderr, "lumvara: no display available (DISPLAY is not set); "
                             "run it under Xvfb: xvfb-run -a scripts/run\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumvara");
    QApplication::setApplicationVersion(kLumvaraVersion);

    if (!Program::audioServerAvailable()) {
        std::fprintf(stderr, "lumvara: no JACK server is running; start one, or use scripts/run, "
                             "which starts one with the dummy driver\n");
        return 1;
    }
    // The platform services, the main window with its controller and every subsystem.
    Program program;
    return program.run();
}
