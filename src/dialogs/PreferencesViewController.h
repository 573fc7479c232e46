#pragma once
// The start-up device dialog's logic: which input and output device to use, the Previous
// show with its auto-launch countdown, and the sample-rate rule (input and output equal,
// and 48 kHz or 96 kHz) that every confirmation must pass before the controller hears of it.
//
// The Qt dialog (dialogs/ui) only draws the state held here and forwards clicks.
//
// The rate check never touches the engine or its input unit: it reads each device's rate
// from the device list and an output unit made for the check, so a confirmation that fails
// (or Cancel) leaves monitoring running on the devices it had.

#include "base/Scheduler.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class Alerter;
class AudioBackend;
class Defaults;
class HVAudioDevice;

class PreferencesViewControllerDelegate {
public:
    virtual ~PreferencesViewControllerDelegate() = default;
    virtual void devicesChanged(const std::string& inputUid, const std::string& outputUid,
                                const std::optional<std::string>& defaultFile) = 0;
};

class PreferencesViewController {
public:
    // `fileExists` decides whether the previous show file is there (injectable for tests).
    PreferencesViewController(AudioBackend& backend, Defaults& defaults, Scheduler& scheduler, Alerter& alerter,
                              std::function<bool(const std::string&)> fileExists = {});
    ~PreferencesViewController();
    PreferencesViewController(const PreferencesViewController&) = delete;
    PreferencesViewController& operator=(const PreferencesViewController&) = delete;

    // Set by the controller before the dialog opens.
    void setDelegate(PreferencesViewControllerDelegate* d) { delegate_ = d; }
    PreferencesViewControllerDelegate* delegate() const { return delegate_; }
    void setInDeviceUID(const std::string& uid) { inDeviceUID_ = uid; }
    void setOutDeviceUID(const std::string& uid) { outDeviceUID_ = uid; }
    const std::string& inDeviceUID() const { return inDeviceUID_; }
    const std::string& outDeviceUID() const { return outDeviceUID_; }

    // --- What the dialog shows ---
    const std::vector<std::string>& inputItems() const { return inputItems_; }
    const std::vector<std::string>& outputItems() const { return outputItems_; }
    int selectedInput() const { return selectedInput_; }  // -1 when the list is empty
    int selectedOutput() const { return selectedOutput_; }
    void selectInput(int index);
    void selectOutput(int index);
    bool previousEnabled() const { return previousEnabled_; }
    const std::string& statusText() const { return statusText_; }
    int launchState() const { return launchState_; }
    const std::string& launchTimeText() const { return launchTimeText_; }
    void setLaunchTimeText(const std::string& text) { launchTimeText_ = text; }
    bool isClosed() const { return closed_; }
    int timeLeft() const { return timeLeft_; }
    bool countdownRunning() const { return autoTimer_ != 0; }

    // Called after every change of what the dialog shows, and when it closes.
    std::function<void()> onChanged;
    std::function<void()> onClosed;

    // --- Actions ---
    void viewDidAppear();
    void confirmClicked();
    void previousClicked();
    void cancelClicked();
    void launchChanged(int state);
    // Reads the seconds field's current text.
    void secondsChanged();

    void confirm(const std::optional<std::string>& path, bool usePrevDevice);
    bool defaultDevicesFound(const std::string& inputUid, const std::string& outputUid) const;
    void timerCallback();

private:
    void stopCountdown();
    void close();
    void changed();
    std::optional<std::string> storedString(const char* key) const;
    double outputRateOf(const HVAudioDevice& device);

    AudioBackend& backend_;
    Defaults& defaults_;
    Scheduler& scheduler_;
    Alerter& alerter_;
    std::function<bool(const std::string&)> fileExists_;
    PreferencesViewControllerDelegate* delegate_ = nullptr;

    std::string inDeviceUID_;
    std::string outDeviceUID_;
    std::vector<std::string> inputItems_;
    std::vector<std::string> outputItems_;
    int selectedInput_ = -1;
    int selectedOutput_ = -1;
    bool previousEnabled_ = false;
    std::string statusText_;
    int launchState_ = 0;
    std::string launchTimeText_ = "10";
    int timeLeft_ = 0;
    TimerId autoTimer_ = 0;
    bool closed_ = false;
};
