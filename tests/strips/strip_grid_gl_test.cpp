// The grid on a real X server (Xvfb): what the operator sees, read back from the screen.
// With LUMVARA_SCREENSHOT set to a file path, the picture is also saved there.

#include "strips/ChannelStripManager.h"
#include "strips/StripSettings.h"
#include "strips/ui/ChannelStripGridView.h"
#include "strips/ui/ChannelStripView.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

// Qt's X11 platform plugin keeps a D-Bus buffer for the life of the process; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

TEST(StripGridOnScreen, ShowsNamesStatesAndMarks)
{
    StripRig rig;
    auto& [clock, scheduler, settings, receivers, sets, clients, launchpad, delegate, manager] = rig;

    QScrollArea scroll;
    scroll.resize(1039, 540);
    scroll.setWindowTitle("Lumvara strips");
    manager.setDelegate(&delegate);
    ChannelStripGridView grid(scroll, manager);

    const char* names[] = {"Lead Vox", "Vox 2",   "Vox 3",   "Guitar",  "Bass",    "Keys",  "Sax",      "Trumpet",
                           "Host",     "Guest 1", "Guest 2", "Choir L", "Choir R", "Spare", "Ambience", "Talkback"};
    Value::List list;
    for (int c = 0; c < 16; ++c) {
        Value e = Value::dictionary({{"channelName", Value(names[c])}, {"groupIndex", Value(c % 9)}}, true);
        e.set("deviceName", "RX" + std::to_string(c + 1));
        list.push_back(e);
        receivers.records["RX" + std::to_string(c + 1)] =
            ReceiverReading{clock.now(), c == 3 ? 12 : 80, c == 5 ? 15 : 60 + c, c % 2 == 0, c % 3 == 0};
        sets.enabled.push_back(c);
    }
    sets.soloed = {8};
    manager.updateChannels(list);
    manager.strip(1)->setPeakWarnings(3);
    manager.updateWarnings();
    scheduler.advance(1.0);  // one evaluation: audio on 1, RF on 3, battery on 5
    manager.activateChannels({0, 2});

    scroll.show();
    QElapsedTimer t;
    t.start();
    while (!(scroll.windowHandle() && scroll.windowHandle()->isExposed()) && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(scroll.windowHandle()->isExposed());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    const QImage shot = scroll.screen()->grabWindow(scroll.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    if (const char* path = std::getenv("LUMVARA_SCREENSHOT")) shot.save(QString::fromUtf8(path));

    const qreal dpr = shot.devicePixelRatio();
    auto at = [&](int channel, int x, int y) {
        const QPoint p = grid.viewForChannel(channel)->mapTo(&scroll, QPoint(x, y));
        return shot.pixelColor(qRound(p.x() * dpr), qRound(p.y() * dpr));
    };
    EXPECT_EQ(at(0, 1, 64), QColor(27, 255, 88));         // active border
    EXPECT_EQ(at(8, 1, 64), QColor(255, 255, 255));       // soloed border
    EXPECT_EQ(at(4, 20, 118), QColor(0x2D, 0xFF, 0x72));  // title on the group 4 colour
    EXPECT_EQ(manager.strip(1)->channelState(), 1u);
    EXPECT_EQ(manager.strip(3)->channelState(), 3u);
    EXPECT_EQ(manager.strip(5)->channelState(), 2u);
}

}  // namespace
