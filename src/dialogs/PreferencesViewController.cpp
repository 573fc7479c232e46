/*
 * Keeps the state of the device dialog and leads every way of accepting devices into one check.
 * viewDidAppear loads the stored settings, fills both device lists and may start a one-second
 * countdown. The countdown's end, the Previous button and the Confirm button all arrive at
 * confirm(), which either reports to the delegate and closes, or shows an alert and leaves the
 * dialog open. Confirming, cancelling or editing a launch setting stops the countdown. onChanged
 * tells the view to read the state again.
 */
#include "dialogs/PreferencesViewController.h"

#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVOutput.h"
#include "base/Alerter.h"
#include "base/Defaults.h"
#include "base/FileLogger.h"
#include "base/Value.h"

#include <cstdio>
#include <filesystem>

namespace {

// Both limits are inclusive, in seconds, and apply to the stored value as well as to the typed
// one.
constexpr int kMinLaunchTime = 5;
constexpr int kMaxLaunchTime = 100;

// Formats in two passes: the first only measures, the second writes. For "%d" with 42 the first
// returns 2, so the string gets two characters and snprintf puts its terminator in the slot after
// them. A formatting error gives an empty string. Arguments go through C varargs, so strings must
// be passed as c_str().
std::string format(const char* fmt, auto... args)
{
    int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

}  // namespace

PreferencesViewController::PreferencesViewController(AudioBackend& backend, Defaults& defaults, Scheduler& scheduler,
                                                     Alerter& alerter,
                                                     std::function<bool(const std::string&)> fileExists)
    : backend_(backend),
      defaults_(defaults),
      scheduler_(scheduler),
      alerter_(alerter),
      fileExists_(std::move(fileExists))
{
    if (!fileExists_) {
        fileExists_ = [](const std::string& path) {
            // The error_code overload makes an unreadable path count as missing instead of
            // throwing.
            std::error_code ec;
            return std::filesystem::exists(path, ec);
        };
    }
}

// The timer's lambda captures `this`, so it must not outlive the object.
PreferencesViewController::~PreferencesViewController() { stopCountdown(); }

void PreferencesViewController::changed()
{
    if (onChanged) onChanged();
}

void PreferencesViewController::selectInput(int index)
{
    // An index outside the list leaves the earlier selection as it was.
    if (index >= 0 && index < static_cast<int>(inputItems_.size())) selectedInput_ = index;
}

void PreferencesViewController::selectOutput(int index)
{
    if (index >= 0 && index < static_cast<int>(outputItems_.size())) selectedOutput_ = index;
}

std::optional<std::string> PreferencesViewController::storedString(const char* key) const
{
    // A missing key and a value of another type both give nullopt, while a stored empty string
    // counts as present.
    Value v = defaults_.object(key);
    if (!v.isString()) return std::nullopt;
    return v.string();
}

bool PreferencesViewController::defaultDevicesFound(const std::string& inputUid, const std::string& outputUid) const
{
    bool inputFound = false;
    for (const auto& d : HVAudioDevice::inputDevices(backend_))
        if (d.UID() == inputUid) inputFound = true;
    bool outputFound = false;
    for (const auto& d : HVAudioDevice::outputDevices(backend_))
        if (d.UID() == outputUid) outputFound = true;
    return inputFound && outputFound;
}

void PreferencesViewController::viewDidAppear()
{
    // A second appearance starts afresh: a countdown left from the first would otherwise
    // tick on unowned and launch again.
    stopCountdown();
    previousEnabled_ = false;
    inputItems_.clear();
    outputItems_.clear();
    selectedInput_ = selectedOutput_ = -1;

    Value storedTime = defaults_.object("autoLaunchTime");
    Value storedLaunch = defaults_.object("autoLaunch");
    // Without a stored value the field keeps its present text, which starts as "10".
    if (!storedTime.isNull()) launchTimeText_ = format("%d", storedTime.intValue());
    if (!storedLaunch.isNull()) launchState_ = storedLaunch.intValue();

    auto previous = storedString("PreviousShowFile");
    auto storedIn = storedString("InputDeviceUID");
    auto storedOut = storedString("OutputDeviceUID");
    // The order matters: the three optionals are tested before they are dereferenced, and the
    // devices are listed only once the file is known to exist.
    if (previous && storedIn && storedOut && fileExists_(*previous) && defaultDevicesFound(*storedIn, *storedOut)) {
        // The stored devices replace those the controller set, so the loops below preselect them.
        inDeviceUID_ = *storedIn;
        outDeviceUID_ = *storedOut;
        previousEnabled_ = true;
        // A stored time outside the limits, say 3 or 200, still leaves Previous enabled but starts
        // no countdown.
        const int seconds = storedTime.intValue();
        if (storedLaunch.intValue() != 0 && !storedLaunch.isNull() && seconds >= kMinLaunchTime &&
            seconds <= kMaxLaunchTime) {
            timeLeft_ = seconds;
            // Common mode: the countdown goes on while an alert or a panel is up.
            autoTimer_ = scheduler_.scheduleRepeating(1.0, TimerMode::Common, [this] { timerCallback(); });
        }
    }

    for (const auto& d : HVAudioDevice::inputDevices(backend_)) {
        inputItems_.push_back(d.name());
        // The item was just appended, so its index is size - 1. The test for a negative selection
        // lets the first match win if a UID appears twice.
        if (d.UID() == inDeviceUID_ && selectedInput_ < 0) selectedInput_ = static_cast<int>(inputItems_.size()) - 1;
    }
    for (const auto& d : HVAudioDevice::outputDevices(backend_)) {
        outputItems_.push_back(d.name());
        if (d.UID() == outDeviceUID_ && selectedOutput_ < 0)
            selectedOutput_ = static_cast<int>(outputItems_.size()) - 1;
    }
    // With no match the first device is chosen, so -1 remains only for an empty list.
    if (selectedInput_ < 0 && !inputItems_.empty()) selectedInput_ = 0;
    if (selectedOutput_ < 0 && !outputItems_.empty()) selectedOutput_ = 0;
    FileLogger::write("Device dialog opened");
    changed();
}

void PreferencesViewController::stopCountdown()
{
    // Zero means no timer, which makes repeated calls harmless and is what countdownRunning()
    // tests.
    if (autoTimer_ != 0) {
        scheduler_.cancel(autoTimer_);
        autoTimer_ = 0;
    }
}

void PreferencesViewController::timerCallback()
{
    // With 10 stored seconds the first tick shows 9, and the tenth shows 0 and goes on to launch.
    --timeLeft_;
    statusText_ = format("Launching automatically in %d seconds...", timeLeft_);
    changed();
    if (timeLeft_ >= 1) return;

    // Settings and devices are read afresh here, because a device may have gone, or come back,
    // since the dialog appeared.
    const std::string storedIn = storedString("InputDeviceUID").value_or("");
    const std::string storedOut = storedString("OutputDeviceUID").value_or("");
    const bool found = defaultDevicesFound(storedIn, storedOut);
    // The timer stops before any alert. It runs in common mode, so it would otherwise keep ticking
    // under the alert and, with no time left, try to launch on each tick.
    stopCountdown();
    if (found) {
        previousClicked();
    } else {
        alerter_.showAlert(format("Audio devices not yet available (%s - %s)!", storedIn.c_str(), storedOut.c_str()));
    }
}

void PreferencesViewController::confirmClicked() { confirm(std::nullopt, false); }

// Uses the stored device UIDs, not the selection in the lists. The path is nullopt if none is
// stored.
void PreferencesViewController::previousClicked() { confirm(storedString("PreviousShowFile"), true); }

void PreferencesViewController::cancelClicked()
{
    stopCountdown();
    close();
}

void PreferencesViewController::launchChanged(int state)
{
    launchState_ = state;
    defaults_.set("autoLaunch", Value(state));
    defaults_.synchronize();
    // Switching the option on also ends a running countdown; a new one can start only in
    // viewDidAppear.
    stopCountdown();
    changed();
}

void PreferencesViewController::secondsChanged()
{
    // Only a number already within the limits is stored. A typed 3 turns the field into "5" and a
    // typed 200 into "100", with the stored value left alone.
    const int seconds = textnum::intValue(launchTimeText_);
    if (seconds < kMinLaunchTime) {
        launchTimeText_ = format("%d", kMinLaunchTime);
    } else if (seconds > kMaxLaunchTime) {
        launchTimeText_ = format("%d", kMaxLaunchTime);
    } else {
        defaults_.set("autoLaunchTime", Value(seconds));
        defaults_.synchronize();
    }
    stopCountdown();
    changed();
}

double PreferencesViewController::outputRateOf(const HVAudioDevice& device)
{
    // A unit made only to read the device side of the output; it is never started and
    // goes when the check ends.
    HVOutput probe(backend_);
    // The device comes first, since the description is read from the unit as set up for it.
    probe.setDevice(device);
    return probe.streamDescription().mSampleRate;
}

void PreferencesViewController::confirm(const std::optional<std::string>& path, bool usePrevDevice)
{
    // Stopped first, so that a tick cannot start a second confirmation while an alert is up.
    stopCountdown();
    const std::string inTitle =
        selectedInput_ >= 0 && selectedInput_ < static_cast<int>(inputItems_.size()) ? inputItems_[selectedInput_] : "";
    const std::string outTitle = selectedOutput_ >= 0 && selectedOutput_ < static_cast<int>(outputItems_.size())
                                     ? outputItems_[selectedOutput_]
                                     : "";
    const auto storedIn = storedString("InputDeviceUID");
    const auto storedOut = storedString("OutputDeviceUID");

    double inputRate = 0;
    std::optional<HVAudioDevice> input;
    for (const auto& d : HVAudioDevice::inputDevices(backend_)) {
        // Previous matches by stored UID, and a missing UID matches nothing. A manual choice
        // matches by the displayed name, so of two devices with the same name the first is taken.
        const bool match = usePrevDevice ? (storedIn && d.UID() == *storedIn) : (d.name() == inTitle);
        if (match) {
            input = d;
            inputRate = d.sampleRate();
            break;
        }
    }
    double outputRate = 0;
    std::optional<HVAudioDevice> output;
    for (const auto& d : HVAudioDevice::outputDevices(backend_)) {
        const bool match = usePrevDevice ? (storedOut && d.UID() == *storedOut) : (d.name() == outTitle);
        if (match) {
            output = d;
            outputRate = outputRateOf(d);
            break;
        }
    }
    FileLogger::write(format("Confirming %s (%.0f Hz) and %s (%.0f Hz)", input ? input->UID().c_str() : "-", inputRate,
                             output ? output->UID().c_str() : "-", outputRate));

    const float in = static_cast<float>(inputRate);
    const float out = static_cast<float>(outputRate);
    // A device that was not found leaves its rate at 0, so passing this test means both optionals
    // are set and may be dereferenced. Equal rates are not enough: 44100 on both sides is refused,
    // as is 48000 with 96000.
    if (in == out && (in == 48000.0f || in == 96000.0f)) {
        if (delegate_) delegate_->devicesChanged(input->UID(), output->UID(), path);
        close();
        return;
    }
    // A missing output gets its own message, because the other one dereferences it. A missing
    // input shows there as 0.00 Hz with an empty name.
    if (!output) {
        alerter_.showAlert(
            "Can't find previous device. If you recently updated Lumvara, just open the show file manually once and "
            "auto-launch should work the next time. Sorry for the inconvenience");
    } else {
        alerter_.showAlert(format("Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are "
                                  "currently supported. Now %.02f Hz for %s and %.02f Hz for %s",
                                  inputRate, input ? input->name().c_str() : "", outputRate, output->name().c_str()));
    }
    changed();
}

void PreferencesViewController::close()
{
    // closed_ is not reset when the dialog appears again, so onClosed runs at most once per
    // object.
    if (closed_) return;
    closed_ = true;
    if (onClosed) onClosed();
}
