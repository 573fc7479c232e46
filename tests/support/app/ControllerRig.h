#pragma once
// A ViewController wired to stand-ins, with an AppDelegate over it, ready for the device
// confirmation. Tests reach every stand-in directly. The AppDelegate keeps the current path.

#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "support/ManualScheduler.h"
#include "support/app/AppFakes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ControllerRig {
    // `showFiles`: the show-file store (default: in memory); `mainView`: the window (default:
    // the recording stand-in `view`); `stripManager`: the strips the controller takes at view
    // load (default: the recording stand-in `strips`); `receiverOrder`: the order of receiver
    // names (default: the controller's own).
    explicit ControllerRig(ShowFileStore* showFiles = nullptr, MainViewInterface* mainView = nullptr,
                           std::function<ChannelStripManagerInterface*()> stripManager = {},
                           std::function<bool(const std::string&, const std::string&)> receiverOrder = {})
        : engine(&events),
          strips(&events),
          wireless(&events),
          clients(&events),
          scheduler(clock),
          alerter(&scheduler),
          panels(&scheduler)
    {
        ViewControllerDeps deps;
        deps.stripManager = [this, stripManager] {
            created.push_back("strips");
            return stripManager ? stripManager() : &strips;
        };
        deps.wirelessManager = [this] {
            created.push_back("wireless");
            return &wireless;
        };
        deps.engine = [this] {
            created.push_back("engine");
            return &engine;
        };
        deps.clientManager = [this] {
            created.push_back("clients");
            return &clients;
        };
        deps.view = mainView != nullptr ? mainView : &view;
        deps.scheduler = &scheduler;
        deps.alerter = &alerter;
        deps.settings = &settings;
        deps.defaults = &defaults;
        deps.files = showFiles != nullptr ? showFiles : &memoryFiles;
        deps.version = "0.1";
        deps.receiverNameLess = std::move(receiverOrder);
        vc = std::make_unique<ViewController>(std::move(deps));
        AppDelegateDeps a;
        a.viewController = vc.get();
        a.panels = &panels;
        a.files = showFiles != nullptr ? showFiles : &memoryFiles;
        a.defaults = &defaults;
        a.alerter = &alerter;
        a.services = &services;
        app = std::make_unique<AppDelegate>(a);
        vc->setCurrentPathHandler([this](const std::optional<std::string>& p) { app->setCurrentPath(p); });
    }

    void start(int inputs = 16, int outputs = 2, std::optional<std::string> file = std::nullopt)
    {
        engine.inputs = inputs;
        engine.outputs = outputs;
        vc->viewDidLoad();
        vc->viewDidAppear();
        vc->devicesChanged("in-uid", "out-uid", file);
    }

    std::vector<std::string> created;  // the subsystems, in the order the controller took them
    EventLog events;
    FakeEngine engine;
    FakeStripManager strips;
    FakeWireless wireless;
    RecordingClientManager clients;
    FakeMainView view;
    ManualClock clock;
    ManualScheduler scheduler;
    RecordingAlerter alerter;
    ScriptedPanels panels;
    RecordingAppServices services;
    FixedControllerSettings settings;
    MemoryDefaults defaults;
    MemoryShowFiles memoryFiles;
    std::unique_ptr<ViewController> vc;
    std::unique_ptr<AppDelegate> app;
};
