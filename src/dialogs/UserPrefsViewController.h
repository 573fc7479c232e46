#pragma once
// The user settings dialog's logic: shows the nine settings of the store, validates the
// two thresholds on save, writes and saves the store, and tells every client the stream's
// channel count. The Qt dialog (dialogs/ui) draws this state and forwards the buttons.

#include <cstdint>
#include <functional>
#include <string>

class Alerter;
class ClientManagerInterface;
class UserSettingsManager;

class UserPrefsViewController {
public:
    // `clients` may be null (no server yet): the save then sends nothing.
    UserPrefsViewController(UserSettingsManager& settings, Alerter& alerter, ClientManagerInterface* clients);

    // Control states, as the dialog shows them. Check boxes: 1 on, 0 off, -1 mixed.
    int soloOn = 0;
    int sensitivity = 0;
    int disableAllWarnings = 0;
    int recoverFromRF = 0;
    std::string rfThreshold;
    std::string batThreshold;
    int debugTextOn = 0;
    int lowSensitivity = 0;
    int streamingMode = 0;

    void viewDidAppear();
    void saveAndClose();
    void cancel();
    bool isClosed() const { return closed_; }

    // The alert of a save whose file could not be written.
    static std::string saveFailedAlert(const std::string& path);

    std::function<void()> onChanged;
    std::function<void()> onClosed;

private:
    void close();

    UserSettingsManager& settings_;
    Alerter& alerter_;
    ClientManagerInterface* clients_;
    bool closed_ = false;
};
