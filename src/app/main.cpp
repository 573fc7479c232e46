#include "app/AppAdapters.h"
#include "app/AppDelegate.h"
#include "app/Version.h"
#include "app/ViewController.h"
#include "app/ui/AppServicesBridge.h"
#include "app/ui/MainWindow.h"
#include "app/ui/QtFilePanels.h"
#include "base/Defaults.h"
#include "base/Services.h"
#include "base/UserSettingsManager.h"
#include "platform/AppServices.h"
#include "platform/QtAlerter.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts with a backtrace when it finds no display; say it in one line instead.
bool displayAvailable()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "lumvara: no display available (DISPLAY is not set); "
                     "run it under Xvfb: xvfb-run -a scripts/run\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumvara");
    QApplication::setApplicationVersion(kLumvaraVersion);

    // The platform services every shared instance uses, installed before any is made.
    static QtClock clock;
    static QtWallClock wallClock;
    static QtScheduler scheduler(clock);
    services::install(&scheduler, &clock, &wallClock);

    Defaults& defaults = Defaults::standardUserDefaults();
    UserSettingsManager& userSettings = UserSettingsManager::sharedInstance();

    MainWindow window;
    QtAlerter alerter(scheduler, &window);
    QtFilePanels panels(scheduler, &window);
    PlistShowFileStore showFiles;
    DefaultsAdapter defaultsPort(defaults);
    UserSettingsAdapter settingsPort(userSettings);
    AppServices appServices(scheduler, kLumvaraVersion);
    AppServicesBridge servicesPort(appServices, &window);

    // The subsystems are handed in by the start-up wiring; until then the window shows its
    // labels and buttons and the show commands wait for an engine.
    ViewControllerDeps deps;
    deps.view = &window;
    deps.scheduler = &scheduler;
    deps.alerter = &alerter;
    deps.settings = &settingsPort;
    deps.defaults = &defaultsPort;
    deps.files = &showFiles;
    deps.version = kLumvaraVersion;
    ViewController controller(std::move(deps));

    AppDelegateDeps appDeps;
    appDeps.viewController = &controller;
    appDeps.panels = &panels;
    appDeps.files = &showFiles;
    appDeps.defaults = &defaultsPort;
    appDeps.alerter = &alerter;
    appDeps.services = &servicesPort;
    AppDelegate appDelegate(appDeps);
    controller.setCurrentPathHandler([&appDelegate](const std::optional<std::string>& p) { appDelegate.setCurrentPath(p); });

    appDelegate.applicationDidFinishLaunching();
    window.setAppDelegate(&appDelegate);
    window.setController(&controller);
    window.show();
    return app.exec();
}
