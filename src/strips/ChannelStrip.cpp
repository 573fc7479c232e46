/*
 * Keeps one strip's labels, marks, counters and warning flags, and calls the change handler when
 * something drawn has changed. Faults raise the counters through setCounter, which also stamps the
 * time; warningCallback then weighs counters, RF and the battery label into flags, picks the shown
 * state and lets old counters fade. A press starts a timer: either it fires and toggles the solo
 * mark, or mouseUp cancels it and handles a click. The clock, scheduler, settings and receiver
 * lookup are held by reference and must outlive the strip.
 */
#include "strips/ChannelStrip.h"

#include "base/Clock.h"
#include "strips/ChannelStripDelegate.h"
#include "strips/StripPorts.h"
#include "strips/StripSettings.h"

#include <cstdio>
#include <vector>

namespace {

constexpr double kLongClickSeconds = 0.5;
constexpr double kCounterResetSeconds = 4.0;

// The integer at the start of a label such as "75%": optional blanks and sign, then digits.
// Returns none when there are no digits.
std::optional<std::int64_t> leadingInteger(const std::string& t)
{
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    std::int64_t v = 0;
    bool any = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        any = true;
        // Further digits are skipped once v reaches 10^12, so a long run of digits cannot overflow
        // it.
        if (v < 1000000000000LL) v = v * 10 + (t[i] - '0');
        ++i;
    }
    if (!any) return std::nullopt;
    return negative ? -v : v;
}

std::string numberString(std::int32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

}  // namespace

ChannelStrip::ChannelStrip(std::int32_t channel, Clock& clock, Scheduler& scheduler, const StripSettings& settings,
                           const ReceiverLookup& receivers)
    : channel_(channel),
      clock_(clock),
      scheduler_(scheduler),
      settings_(settings),
      receivers_(receivers)
{
    title_ = numberString(channel + 1);
    numberText_ = numberString(channel + 1);
    // Writing a counter stamps lastWarning_, so the fade period starts now and not at clock zero;
    // the stale mark it also sets is dropped again below.
    setClipWarnings(0);
    warnsUpdated_ = false;
}

ChannelStrip::~ChannelStrip()
{
    // The timer's callback captures this, so it must not fire after the strip is gone.
    if (longClickTimer_) scheduler_.cancel(longClickTimer_);
}

void ChannelStrip::notify()
{
    if (changed_) changed_();
}

void ChannelStrip::setTitle(const std::string& t)
{
    if (t == title_) return;
    title_ = t;
    notify();
}

void ChannelStrip::setChannelColor(std::uint32_t rgb)
{
    const std::uint32_t c = rgb & 0xFFFFFFu;
    if (channelColor_ == c) return;
    channelColor_ = c;
    notify();
}

void ChannelStrip::setAntennaData(const std::string& a)
{
    if (a == antennaText_) return;
    antennaText_ = a;
    notify();
}

void ChannelStrip::setBatteryPower(std::int32_t v)
{
    // The status pass sets every shown strip's battery once a second: only a change repaints.
    const bool icon = v >= -1;
    // warningCallback reads the number back out of this text, so the digits have to come first.
    std::string text = v >= 0 ? numberString(v) + "%" : v == -1 ? std::string("?") : std::string();
    if (icon == batteryIcon_ && text == batteryText_) return;
    batteryIcon_ = icon;
    batteryText_ = std::move(text);
    notify();
}

void ChannelStrip::setChannelState(std::uint32_t s)
{
    if (s == channelState_) return;
    channelState_ = s;
    notify();
}

void ChannelStrip::setActive(bool b)
{
    // While soloed, the border belongs to the solo mark and isActive_ stays false.
    if (isSoloed_) return;
    const Border border = b ? Border::Active : Border::Grey;
    const bool changed = border != border_;
    isActive_ = b;
    border_ = border;
    borderWidth_ = b ? 2 : 1;
    if (changed) notify();
}

void ChannelStrip::setSoloed(bool b)
{
    const Border border = b ? Border::Solo : Border::Grey;
    const bool changed = border != border_;
    isSoloed_ = b;
    border_ = border;
    borderWidth_ = b ? 2 : 1;
    // Cleared in both directions, so a strip leaving solo goes back to grey even if it was active
    // before.
    isActive_ = false;
    if (changed) notify();
    // Sent even when b repeats the present value; setEnabledChannels in the manager uses this to
    // report each displayed strip.
    if (delegate_) delegate_->longClicked(b, channel_);
}

void ChannelStrip::raiseWarningCounter(EngineStripAccess::WarningCounter counter)
{
    using C = EngineStripAccess::WarningCounter;
    // Stops at the largest value because signed overflow is undefined.
    auto plusOne = [](std::int32_t v) { return v == INT32_MAX ? v : v + 1; };
    switch (counter) {
    case C::Clip:
        setClipWarnings(plusOne(clip_));
        break;
    case C::Symmetry:
        setSymmetryWarnings(plusOne(symmetry_));
        break;
    case C::Mean:
        setMeanWarnings(plusOne(mean_));
        break;
    case C::HF:
        setHfWarnings(plusOne(hf_));
        break;
    case C::LPF:
        setLpfWarnings(plusOne(lpf_));
        break;
    case C::Peak:
        setPeakWarnings(plusOne(peak_));
        break;
    }
}

void ChannelStrip::setCounter(std::int32_t& field, std::int32_t v)
{
    field = v;
    warnsUpdated_ = true;
    // Writing zero counts as a write too, so clearing the counters also restarts the fade period.
    lastWarning_ = clock_.now();
}

void ChannelStrip::warningCallback()
{
    if (settings_.disableAllWarnings()) {
        rfWarningOn_ = false;
        warningOn_ = false;
        batWarningOn_ = false;
        return;
    }

    // Audio warning: enough faults of enough kinds, or any full-scale run, or low rumble.
    std::int64_t sumAbove = 0;
    std::int64_t kindThreshold = 1;
    // At level 0 at least 11 faults over 3 kinds are needed, at level 1 at least 7 over 2 kinds,
    // otherwise 2 faults of a single kind.
    switch (settings_.warningSensitivity()) {
    case 0:
        sumAbove = 10;
        kindThreshold = 3;
        break;
    case 1:
        sumAbove = 6;
        kindThreshold = 2;
        break;
    default:
        sumAbove = 1;
        kindThreshold = 1;
        break;
    }
    std::int64_t sum = 0;
    int kinds = 0;
    for (std::int32_t c : {peak_, clip_, symmetry_, mean_, hf_}) {
        if (c > 0) {
            sum += c;
            ++kinds;
        }
    }
    // At level 1, 4 clip and 3 HF faults give a sum of 7 over 2 kinds and warn, while 7 clip
    // faults alone do not. The LPF counter is outside this sum; it and a peak count of 3 warn at
    // every level.
    if (sum > sumAbove && kinds >= kindThreshold)
        warningOn_ = true;
    else if (peak_ >= 3)
        warningOn_ = true;
    else if (lpf_ >= 1)
        warningOn_ = true;
    else
        warningOn_ = false;

    // RF warning: raised below the threshold, cleared above it when recovery is on; at the
    // threshold, without a reading, or for a channel whose RF warning is switched off it
    // keeps its value.
    std::int32_t rf = -1;
    if (deviceName_) {
        if (auto r = receivers_.receiver(*deviceName_)) rf = r->rf;
    }
    const bool disabled = delegate_ ? delegate_->isRfWarningDisabled(channel_) : false;
    std::int32_t thr = settings_.rfThreshold();
    // A threshold outside 20 to 80 is replaced by 50, so the missing reading, -1, can never lie
    // above it and clear the flag.
    if (thr < 20 || thr > 80) thr = 50;
    if (rf >= 0 && !disabled && rf < thr) rfWarningOn_ = true;
    if (rf > thr && settings_.rfRecover()) rfWarningOn_ = false;

    // Battery warning, from the battery the strip shows.
    if (!batteryText_.empty() && batteryText_ != "?") {
        if (auto v = leadingInteger(batteryText_)) {
            if (*v >= 0) batWarningOn_ = *v <= settings_.batThreshold();
        }
    }

    // Shown state: cycle through the flags that are on, audio, RF, battery.
    std::uint32_t on[3];
    std::uint32_t n = 0;
    if (warningOn_) on[n++] = AudioWarning;
    if (rfWarningOn_) on[n++] = LowRF;
    if (batWarningOn_) on[n++] = LowBattery;
    // With audio and battery on, n is 2: even counts show AudioWarning, odd ones LowBattery, so
    // the image changes with each pass.
    setChannelState(n ? on[static_cast<std::uint32_t>(counter_) % n] : Normal);
    // Restarts at 0 before it could overflow, which keeps the index above non-negative.
    counter_ = counter_ == INT32_MAX ? 0 : counter_ + 1;

    // Isolated faults fade: clear the counters once none was written for more than 4 s,
    // unless an audio or RF warning holds them.
    if (clock_.now() - lastWarning_ > kCounterResetSeconds && !warningOn_ && !rfWarningOn_) {
        setClipWarnings(0);
        setSymmetryWarnings(0);
        setMeanWarnings(0);
        setHfWarnings(0);
        setPeakWarnings(0);
        setLpfWarnings(0);
    }

    updateWarnings();
}

void ChannelStrip::updateWarnings()
{
    std::string text;
    if (!settings_.debugTextOn()) {
        text = numberString(channel_ + 1);
    } else if (warnsUpdated_) {
        char buf[96];
        // Channel index 4 with two clip faults reads "5:2,0,0,0,0,0".
        std::snprintf(buf, sizeof buf, "%d:%d,%d,%d,%d,%d,%d", channel_ + 1, clip_, symmetry_, mean_, hf_, lpf_, peak_);
        text = buf;
        // Cleared only here, so counters written while the debug text was off appear as soon as it
        // is switched on.
        warnsUpdated_ = false;
    } else {
        return;
    }
    if (text != numberText_) {
        numberText_ = std::move(text);
        notify();
    }
}

void ChannelStrip::resetWarnings()
{
    setClipWarnings(0);
    setSymmetryWarnings(0);
    setMeanWarnings(0);
    setHfWarnings(0);
    setLpfWarnings(0);
    setPeakWarnings(0);
    lastWarning_ = clock_.now();
    warningOn_ = false;
    rfWarningOn_ = false;
    batWarningOn_ = false;
    warnsUpdated_ = true;
    // Shows the normal image at once instead of at the next evaluation.
    setChannelState(Normal);
}

void ChannelStrip::mouseDown()
{
    downTime_ = clock_.now();
    // A second press without a release replaces the running timer, so only one can fire.
    if (longClickTimer_) scheduler_.cancel(longClickTimer_);
    longClickTimer_ = scheduler_.scheduleOnce(kLongClickSeconds, TimerMode::Default, [this] {
        // Zero means no timer is pending; set first so that mouseUp does not cancel one that has
        // already fired.
        longClickTimer_ = 0;
        longClicked();
    });
}

void ChannelStrip::longClicked()
{
    setSoloed(!isSoloed_);
    if (delegate_) delegate_->longClicked(isSoloed_, channel_);
}

void ChannelStrip::mouseUp()
{
    if (longClickTimer_) {
        scheduler_.cancel(longClickTimer_);
        longClickTimer_ = 0;
    }
    if (isSoloed_) return;
    // A long press that has just ended a solo arrives here unsoloed; its length keeps the release
    // from counting as a click as well.
    if (clock_.now() - downTime_ < kLongClickSeconds) buttonPressed();
}

void ChannelStrip::buttonPressed()
{
    setActive(!isActive_);
    if (delegate_) delegate_->setActive(isActive_, channel_);
}
