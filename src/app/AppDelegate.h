#pragma once
// The menu commands that are not tied to the main view: New, Open, Save and Save As of
// show files, Mute, and the feedback command. Keeps the current show file's path and the
// user default "PreviousShowFile". Plain logic: panels, files, alerts, defaults and the
// application-services framework come in as interfaces.

#include "app/AppPorts.h"

#include <optional>
#include <string>

class Alerter;
class ViewController;

struct AppDelegateDeps {
    ViewController* viewController = nullptr;
    FilePanels* panels = nullptr;
    ShowFileStore* files = nullptr;
    DefaultsStore* defaults = nullptr;
    Alerter* alerter = nullptr;
    ApplicationServices* services = nullptr;
};

class AppDelegate {
public:
    static constexpr const char* kShowFileExtension = "lmf";
    // The framework's own user default that puts its updater in test mode.
    static constexpr const char* kUpdaterTestModeKey = "AppServicesUpdaterTestMode";

    explicit AppDelegate(AppDelegateDeps deps);

    void applicationDidFinishLaunching();

    void newDocument();
    void openDocument();
    void save();
    void saveAs();
    // Flips the mute flag and returns the menu item's new title: "Unmute" when the output
    // is now muted, "Mute" when it is not.
    std::string toggleMute();
    void sendFeedback();

    ViewController* getMainVC() const { return deps_.viewController; }
    const std::optional<std::string>& currentPath() const { return currentPath_; }
    void setCurrentPath(const std::optional<std::string>& path) { currentPath_ = path; }

    // The failed-write alert.
    static std::string saveFailedAlert(const std::string& path);

private:
    bool ready() const;
    bool writeShow(const std::string& path);

    AppDelegateDeps deps_;
    std::optional<std::string> currentPath_;
};
