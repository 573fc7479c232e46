// The display link on a real X server (Xvfb): it ticks at about the screen's refresh rate,
// forwards ticks only between start and stop, and drives a realtime plot's redraws.

#include "HVAudio/ui/HVAudioDisplayLink.h"
#include "HVAudio/ui/HVAudioPlot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include "support/wireless/QtTestLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <string>
#include <functional>
#include <vector>

// Qt's X11 platform plugin keeps a D-Bus buffer for the life of the process, and Mesa's
// driver keeps a few blocks of its own; neither is ours. The driver is unloaded at exit before
// the leak check runs, which would leave its frames nameless: keeping it loaded lets the
// check name (and skip) them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:swrast_dri.so\n"; }

namespace {
[[maybe_unused]] const bool kDriverKept = [] {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/dri/", "/usr/lib/aarch64-linux-gnu/dri/", "/usr/lib/dri/"}) {
        const std::string path = std::string(dir) + "swrast_dri.so";
        if (dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE)) return true;
    }
    return false;
}();
}  // namespace

namespace {

// Runs the event loop for a while, or until a condition holds (10 s at most).
void runFor(int ms)
{
    runEventsUntil([] { return false; }, ms / 1000.0);
}
bool waitFor(const std::function<bool()>& done) { return runEventsUntil(done, 10.0); }

struct CountingDelegate : HVAudioDisplayLinkDelegate {
    int calls = 0;
    HVAudioDisplayLink* last = nullptr;
    void displayLinkNeedsDisplay(HVAudioDisplayLink* link) override
    {
        ++calls;
        last = link;
    }
};

TEST(DisplayLinkOnScreen, TicksAtAboutTheRefreshRateBetweenStartAndStop)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const double rate = screen->refreshRate();
    ASSERT_GT(rate, 0.0);

    CountingDelegate delegate;
    auto link = HVAudioDisplayLink::displayLinkWithDelegate(&delegate);
    EXPECT_EQ(link->interval(), int(std::lround(1000.0 / rate)));

    // A new link ticks but forwards nothing.
    EXPECT_TRUE(link->isRunning());
    EXPECT_TRUE(link->isStopped());
    runFor(150);
    EXPECT_EQ(delegate.calls, 0);

    link->start();
    QElapsedTimer t;
    t.start();
    runFor(1000);
    const double seconds = t.elapsed() / 1000.0;
    const int ticks = delegate.calls;
    // Loose bounds: a loaded machine delays timers, but a link ticking freely or once a
    // second is far outside them.
    EXPECT_GE(ticks, int(0.1 * rate * seconds)) << "rate " << rate;
    EXPECT_LE(ticks, int(1.5 * rate * seconds) + 2) << "rate " << rate;
    EXPECT_EQ(delegate.last, link.get());

    link->stop();
    EXPECT_FALSE(link->isRunning());
    const int afterStop = delegate.calls;
    runFor(150);
    EXPECT_EQ(delegate.calls, afterStop);

    link->start();
    EXPECT_TRUE(link->isRunning());
    EXPECT_TRUE(waitFor([&] { return delegate.calls > afterStop + 3; }));
}

TEST(DisplayLinkOnScreen, RealtimePlotRedrawsOnItsOwnAfterAnUpdate)
{
    HVAudioPlot plot;
    plot.resize(300, 120);
    plot.show();
    ASSERT_TRUE(waitFor([&] { return plot.path().elementCount() == 100; }));
    ASSERT_TRUE(plot.shouldOptimizeForRealtimePlot());

    const std::vector<float> half(256, 0.5f);
    plot.updateBuffer(half.data(), 256);
    EXPECT_EQ(plot.path().elementCount(), 100);  // the update itself does not draw
    EXPECT_TRUE(waitFor([&] { return plot.path().elementCount() == 256; }));
}

}  // namespace
