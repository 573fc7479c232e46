#pragma once
// Asks its delegate to redraw once per refresh of a screen. The ticker runs from creation;
// the stopped flag (set at creation) decides whether a tick reaches the delegate, so a new
// link forwards nothing until start(). stop() halts the ticker too, start() resumes both.
//
// Ticks arrive on the thread that owns the link (the GUI thread for plots), where a widget
// may be repainted.

#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <memory>

class HVAudioDisplayLink;

class HVAudioDisplayLinkDelegate {
public:
    virtual ~HVAudioDisplayLinkDelegate() = default;
    virtual void displayLinkNeedsDisplay(HVAudioDisplayLink* link) = 0;
};

class HVAudioDisplayLink : public QObject {
    Q_OBJECT
public:
    // The refresh rate is the given screen's, else the primary screen's, else 60 Hz.
    explicit HVAudioDisplayLink(QScreen* screen = nullptr, QObject* parent = nullptr);
    ~HVAudioDisplayLink() override;

    static std::unique_ptr<HVAudioDisplayLink> displayLinkWithDelegate(HVAudioDisplayLinkDelegate* delegate,
                                                                       QScreen* screen = nullptr);

    HVAudioDisplayLinkDelegate* delegate() const { return delegate_; }
    void setDelegate(HVAudioDisplayLinkDelegate* d) { delegate_ = d; }

    void start();
    void stop();
    // One tick: the delegate redraws unless the link is stopped.
    void update();

    bool isStopped() const { return stopped_; }
    // Whether the ticker itself runs.
    bool isRunning() const { return timer_.isActive(); }
    // Milliseconds between ticks, from the screen's refresh rate.
    int interval() const { return timer_.interval(); }
    // Follows the link to another screen (a window moved between monitors).
    void setScreen(QScreen* screen);

private:
    void applyRefreshRate();

    HVAudioDisplayLinkDelegate* delegate_ = nullptr;
    QPointer<QScreen> screen_;
    QMetaObject::Connection rateConnection_;
    QTimer timer_;
    bool stopped_ = true;
};
