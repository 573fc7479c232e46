#include "dialogs/UserPrefsViewController.h"

#include "base/Alerter.h"
#include "base/UserSettingsManager.h"
#include "base/Value.h"
#include "client/ClientManagerInterface.h"
#include "client/ClientMessages.h"

#include <limits>
#include <string>

UserPrefsViewController::UserPrefsViewController(UserSettingsManager& settings, Alerter& alerter,
                                                 ClientManagerInterface* clients)
    : settings_(settings),
      alerter_(alerter),
      clients_(clients)
{
}

void UserPrefsViewController::viewDidAppear()
{
    soloOn = settings_.soloOn() ? 1 : 0;
    sensitivity = settings_.warningSensitivity();
    lowSensitivity = settings_.lowSensitivity();
    streamingMode = settings_.streamingMode();
    rfThreshold = std::to_string(settings_.rfThreshold());
    batThreshold = std::to_string(settings_.batThreshold());
    debugTextOn = settings_.debugTextOn() ? 1 : 0;
    disableAllWarnings = settings_.disableAllWarnings() ? 1 : 0;
    recoverFromRF = settings_.rfRecover() ? 1 : 0;
    if (onChanged) onChanged();
}

void UserPrefsViewController::saveAndClose()
{
    const std::int32_t rf = textnum::intValue(rfThreshold);
    if (rf < 20 || rf > 80) {
        alerter_.showAlert("RF alert must be between 20 % and 80 %");
        return;
    }
    // The RF threshold is taken before the battery check, so a save that then fails on the
    // battery leaves it in the running store (unsaved).
    settings_.setRfThreshold(rf);

    const std::int32_t bat = textnum::intValue(batThreshold);
    if (bat < 1 || bat > 99) {
        alerter_.showAlert("Battery threshold must be between 1 % and 99 %");
        return;
    }
    settings_.setBatThreshold(bat);
    settings_.setSoloOn(soloOn == 1);
    settings_.setDebugTextOn(debugTextOn == 1);
    settings_.setWarningSensitivity(sensitivity);
    settings_.setLowSensitivity(lowSensitivity);
    settings_.setStreamingMode(streamingMode);
    settings_.setDisableAllWarnings(disableAllWarnings == 1);
    settings_.setRfRecover(recoverFromRF == 1);
    // A failed write changes nothing else: the new values stay in use and the clients are
    // told as usual, but the operator must know they will not survive a restart.
    if (!settings_.saveSettings()) alerter_.showAlert(saveFailedAlert(settings_.filePath()));

    // The mode comes from the defaults file as any integer; the count saturates rather
    // than overflow.
    const std::int32_t mode = settings_.streamingMode();
    const std::int32_t channels = mode < std::numeric_limits<std::int32_t>::max() ? mode + 1 : mode;
    if (clients_) clients_->sendDictionaryToEveryone(ClientMessage::streamChannels(channels));
    close();
}

void UserPrefsViewController::cancel() { close(); }

std::string UserPrefsViewController::saveFailedAlert(const std::string& path)
{
    return "The settings could not be saved to " + path +
           ". They stay in use until the program ends, but will be lost then.";
}

void UserPrefsViewController::close()
{
    if (closed_) return;
    closed_ = true;
    if (onClosed) onClosed();
}
