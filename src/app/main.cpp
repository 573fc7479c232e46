#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv)
{
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "lumvara: no display available (DISPLAY is not set); "
                     "run it under Xvfb: xvfb-run -a scripts/run\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumvara");

    QMainWindow window;
    window.setWindowTitle("Lumvara");
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
