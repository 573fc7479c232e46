/*
 * Drives redraws from a timer whose interval follows a screen's refresh rate. Each timeout enters
 * update(), which checks the stopped flag and the delegate before passing it on, while setScreen()
 * and the screen's rate signal both lead to applyRefreshRate().
 */
#include "HVAudio/ui/HVAudioDisplayLink.h"

#include <QGuiApplication>

#include <cmath>
#include <memory>

HVAudioDisplayLink::HVAudioDisplayLink(QScreen* screen, QObject* parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &HVAudioDisplayLink::update);
    setScreen(screen);
    timer_.start();
}

HVAudioDisplayLink::~HVAudioDisplayLink() { stop(); }

std::unique_ptr<HVAudioDisplayLink> HVAudioDisplayLink::displayLinkWithDelegate(HVAudioDisplayLinkDelegate* delegate,
                                                                                QScreen* screen)
{
    auto link = std::make_unique<HVAudioDisplayLink>(screen);
    link->setDelegate(delegate);
    return link;
}

void HVAudioDisplayLink::setScreen(QScreen* screen)
{
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without this the previous screen's rate changes would still trigger a recalculation.
    disconnect(rateConnection_);
    screen_ = screen;
    if (screen) {
        rateConnection_ = connect(screen, &QScreen::refreshRateChanged, this, [this] { applyRefreshRate(); });
    }
    applyRefreshRate();
}

void HVAudioDisplayLink::applyRefreshRate()
{
    double rate = screen_ ? screen_->refreshRate() : 0.0;
    // The negated range test also sends NaN to 60. Intervals are whole milliseconds: 60 Hz gives
    // 17 and 144 Hz gives 7.
    if (!(rate >= 1.0 && rate <= 1000.0)) rate = 60.0;
    timer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
}

void HVAudioDisplayLink::start()
{
    timer_.start();
    stopped_ = false;
}

void HVAudioDisplayLink::stop()
{
    timer_.stop();
    stopped_ = true;
}

void HVAudioDisplayLink::update()
{
    if (!stopped_ && delegate_) delegate_->displayLinkNeedsDisplay(this);
}
