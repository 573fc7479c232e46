#pragma once
// One input channel of the strip grid, as logic: its labels, its listening and solo marks,
// its six warning counters and the once-a-second warning evaluation that turns them, the
// receiver's RF and the shown battery into three flags and a shown state. A widget
// (ChannelStripView) draws what this holds and forwards mouse presses to it.

#include "base/Scheduler.h"
#include "engine/EngineStripAccess.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class Clock;
class ChannelStripDelegate;
class ReceiverLookup;
class StripSettings;

class ChannelStrip {
public:
    // The receiver name of a channel entry that has no receiver.
    static constexpr const char* kNoDevice = "No device";

    // Background image of the shown state.
    enum State : std::uint32_t { Normal = 0, AudioWarning = 1, LowBattery = 2, LowRF = 3 };
    enum class Border { Clear, Grey, Active, Solo };

    ChannelStrip(std::int32_t channel, Clock& clock, Scheduler& scheduler, const StripSettings& settings,
                 const ReceiverLookup& receivers);
    ~ChannelStrip();
    ChannelStrip(const ChannelStrip&) = delete;
    ChannelStrip& operator=(const ChannelStrip&) = delete;

    std::int32_t channel() const { return channel_; }
    ChannelStripDelegate* delegate() const { return delegate_; }
    void setDelegate(ChannelStripDelegate* d) { delegate_ = d; }

    // Called after anything visible changed (labels, state, border, colour).
    void setChangeHandler(std::function<void()> fn) { changed_ = std::move(fn); }

    // Labels.
    const std::string& title() const { return title_; }
    void setTitle(const std::string& t);
    // Title background: 0xRRGGBB, none until the first layout gives one.
    std::optional<std::uint32_t> channelColor() const { return channelColor_; }
    void setChannelColor(std::uint32_t rgb);
    const std::string& numberText() const { return numberText_; }
    const std::string& batteryText() const { return batteryText_; }
    bool batteryIconShown() const { return batteryIcon_; }
    const std::string& antennaText() const { return antennaText_; }
    void setAntennaData(const std::string& a);
    // Battery label and icon: v >= 0 shows "v%", -1 shows "?", any other value clears both.
    void setBatteryPower(std::int32_t v);

    // Shown state and border.
    std::uint32_t channelState() const { return channelState_; }
    void setChannelState(std::uint32_t s);
    Border border() const { return border_; }
    int borderWidth() const { return borderWidth_; }

    // Marks. A soloed strip ignores setActive; soloing or unsoloing clears the active mark
    // and tells the delegate.
    bool isActive() const { return isActive_; }
    bool isSoloed() const { return isSoloed_; }
    void setActive(bool b);
    void setSoloed(bool b);

    // Counters. Each setter stamps the time of the write and marks the debug text stale.
    std::int32_t clipWarnings() const { return clip_; }
    std::int32_t symmetryWarnings() const { return symmetry_; }
    std::int32_t meanWarnings() const { return mean_; }
    std::int32_t hfWarnings() const { return hf_; }
    std::int32_t lpfWarnings() const { return lpf_; }
    std::int32_t peakWarnings() const { return peak_; }
    void setClipWarnings(std::int32_t v) { setCounter(clip_, v); }
    void setSymmetryWarnings(std::int32_t v) { setCounter(symmetry_, v); }
    void setMeanWarnings(std::int32_t v) { setCounter(mean_, v); }
    void setHfWarnings(std::int32_t v) { setCounter(hf_, v); }
    void setLpfWarnings(std::int32_t v) { setCounter(lpf_, v); }
    void setPeakWarnings(std::int32_t v) { setCounter(peak_, v); }
    // Adds one to a counter; a counter at its largest value stays there.
    void raiseWarningCounter(EngineStripAccess::WarningCounter counter);

    bool warningOn() const { return warningOn_; }
    bool rfWarningOn() const { return rfWarningOn_; }
    bool batWarningOn() const { return batWarningOn_; }
    void setWarningOn(bool b) { warningOn_ = b; }
    void setRfWarningOn(bool b) { rfWarningOn_ = b; }
    void setBatWarningOn(bool b) { batWarningOn_ = b; }

    std::int32_t groupIndex() const { return groupIndex_; }
    void setGroupIndex(std::int32_t g) { groupIndex_ = g; }
    // Name of the assigned receiver channel; none when the channel entry names none.
    const std::optional<std::string>& deviceName() const { return deviceName_; }
    void setDeviceName(std::optional<std::string> n) { deviceName_ = std::move(n); }

    // The once-a-second evaluation.
    void warningCallback();
    // Refreshes the number label (plain number, or the counters with the debug text on).
    void updateWarnings();
    // Counters 0, flags off, shown state 0.
    void resetWarnings();

    // Mouse, and the long-click timer's target. A press held 0.5 s toggles the solo mark;
    // a shorter click toggles the listening mark; a click on a soloed strip does nothing.
    void mouseDown();
    void mouseUp();
    void longClicked();
    // Toggles the listening mark as a click does and tells the delegate.
    void buttonPressed();

    std::int32_t counter() const { return counter_; }
    bool warnsUpdated() const { return warnsUpdated_; }
    double lastWarning() const { return lastWarning_; }

private:
    void setCounter(std::int32_t& field, std::int32_t v);
    void notify();

    const std::int32_t channel_;
    Clock& clock_;
    Scheduler& scheduler_;
    const StripSettings& settings_;
    const ReceiverLookup& receivers_;
    ChannelStripDelegate* delegate_ = nullptr;
    std::function<void()> changed_;

    std::string title_;
    std::optional<std::uint32_t> channelColor_;
    std::string numberText_;
    std::string batteryText_;
    std::string antennaText_;
    bool batteryIcon_ = false;
    std::uint32_t channelState_ = Normal;
    Border border_ = Border::Clear;
    int borderWidth_ = 2;

    bool warnsUpdated_ = false;
    double downTime_ = 0.0;
    double lastWarning_ = 0.0;
    TimerId longClickTimer_ = 0;
    std::int32_t counter_ = 0;
    bool isSoloed_ = false;
    bool isActive_ = false;
    bool warningOn_ = false;
    bool rfWarningOn_ = false;
    bool batWarningOn_ = false;
    std::int32_t clip_ = 0, symmetry_ = 0, mean_ = 0, hf_ = 0, lpf_ = 0, peak_ = 0;
    std::int32_t groupIndex_ = 0;
    std::optional<std::string> deviceName_;
};
