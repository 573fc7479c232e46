#pragma once
// A ViewController wired to stand-ins, with an AppDelegate over it, ready for the device
// confirmation. Tests reach every stand-in directly.

#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "support/ManualScheduler.h"
#include "support/app/AppFakes.h"

#include <memory>

struct ControllerRig {
    explicit ControllerRig(ShowFileStore* showFiles = nullptr)
        : engine(&events), strips(&events), wireless(&events), clients(&events), scheduler(clock), alerter(&scheduler),
          panels(&scheduler)
    {
        ViewControllerDeps deps;
        deps.stripManager = [this] { return &strips; };
        deps.wirelessManager = [this] { return &wireless; };
        deps.engine = [this] { return &engine; };
        deps.clientManager = [this] { return &clients; };
        deps.view = &view;
        deps.scheduler = &scheduler;
        deps.alerter = &alerter;
        deps.settings = &settings;
        deps.defaults = &defaults;
        deps.files = showFiles != nullptr ? showFiles : &memoryFiles;
        deps.version = "0.1";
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

    EventLog events;
    FakeEngine engine;
    FakeStripManager strips;
    FakeWireless wireless;
    FakeClientManager clients;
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
