#include "app/ui/Program.h"

#include "app/AppAdapters.h"
#include "app/AppDelegate.h"
#include "app/Version.h"
#include "app/ViewController.h"
#include "app/ui/AppServicesBridge.h"
#include "app/ui/MainWindow.h"
#include "app/ui/QtFilePanels.h"
#include "app/ui/ReceiverNameOrder.h"
#include "base/Defaults.h"
#include "base/Log.h"
#include "base/Services.h"
#include "base/Transport.h"
#include "base/UserSettingsManager.h"
#include "client/ClientManager.h"
#include "dialogs/PreferencesViewController.h"
#include "dialogs/UserPrefsViewController.h"
#include "dialogs/ui/PreferencesDialog.h"
#include "dialogs/ui/UserPrefsDialog.h"
#include "engine/AnalysisTickTarget.h"
#include "engine/KALAudioEngine.h"
#include "engine/SendersTickTarget.h"
#include "HVAudio/AudioBackend.h"
#include "HVAudio/AudioClientGroup.h"
#include "platform/AppServices.h"
#include "platform/AvahiServicePublisher.h"
#include "platform/IfaddrsInterfaceLister.h"
#include "platform/JackAudioBackend.h"
#include "platform/QtAlerter.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "platform/QtTcpListener.h"
#include "platform/QtUdpTcpTransport.h"
#include "platform/RtMidiPort.h"
#include "strips/ChannelStripManager.h"
#include "strips/ui/ChannelStripGridView.h"
#include "wireless/WirelessListViewController.h"
#include "wireless/WirelessManager.h"
#include "wireless/ui/WirelessListDialog.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The platform services live as long as the shared instances that hold on to them, which
// is until the process ends: they are made once and never destroyed.
struct Platform {
    QtClock clock;
    QtWallClock wallClock;
    QtScheduler scheduler{clock};
    QtTransport transport;
    IfaddrsInterfaceLister interfaces;
    JackAudioBackend audio;  // the default server ($JACK_DEFAULT_SERVER or "default")
    // Every audio unit of the program shares one client of that server.
    AudioClientGroup audioUnits{audio};
    QtTcpListenerFactory listeners;
    AvahiServicePublisher publisher;
};

Platform& installPlatform()
{
    static Platform* platform = [] {
        auto* p = new Platform;
        services::install(&p->scheduler, &p->clock, &p->wallClock);
        transport::install(&p->transport, &p->interfaces);
        setSharedAudioBackend(&p->audioUnits);
        ClientManager::installPlatform(&p->listeners, &p->publisher);
        return p;
    }();
    return *platform;
}

// The MIDI layer, made once the audio server is known to answer (it may use the same
// server) and before the strip manager, which looks for the Launchpad when it is made.
void installMidi(Platform& platform)
{
    static RtMidiPort* midi = [&platform] {
        auto* m = new RtMidiPort(platform.scheduler);
        ChannelStripManager::installMidiPort(m);
        return m;
    }();
    (void)midi;
}

// How often the main thread forwards what the audio threads logged.
constexpr double kAudioLogDrainPeriod = 0.05;

// The controller hears of a confirmed device choice through the dialog's delegate.
class DevicesDelegate : public PreferencesViewControllerDelegate {
public:
    explicit DevicesDelegate(ViewController*& controller) : controller_(controller) {}
    void devicesChanged(const std::string& inputUid, const std::string& outputUid,
                        const std::optional<std::string>& defaultFile) override
    {
        if (controller_ != nullptr) controller_->devicesChanged(inputUid, outputUid, defaultFile);
    }

private:
    ViewController*& controller_;
};

int signalFds[2] = {-1, -1};

void onQuitSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalFds[1], &c, 1);
}

}  // namespace

struct Program::Parts {
    Parts(Platform& p, QWidget* window, Alerter* injected)
        : platform(p),
          qtAlerter(p.scheduler, window),
          alerter(injected != nullptr ? *injected : qtAlerter),
          panels(p.scheduler, window),
          receiverListPanels(p.scheduler, window),
          defaults(Defaults::standardUserDefaults()),
          userSettings(UserSettingsManager::sharedInstance()),
          defaultsPort(defaults),
          settingsPort(userSettings),
          appServices(p.scheduler, kLumvaraVersion),
          servicesPort(appServices, window),
          devices(controller)
    {
    }

    Platform& platform;
    QtAlerter qtAlerter;
    Alerter& alerter;
    QtFilePanels panels;
    QtFilePanels receiverListPanels;  // open over the receiver IP list dialog
    Defaults& defaults;
    UserSettingsManager& userSettings;
    PlistShowFileStore showFiles;
    DefaultsAdapter defaultsPort;
    UserSettingsAdapter settingsPort;
    AppServices appServices;
    AppServicesBridge servicesPort;
    ViewController* controller = nullptr;
    DevicesDelegate devices;

    ChannelStripGridView* grid = nullptr;  // owned by the main window
    std::unique_ptr<AnalysisTickTarget> analysis;
    std::unique_ptr<SendersTickTarget> senders;
    KALAudioEngine* engine = nullptr;
    TimerId drainTimer = 0;
};

bool Program::audioServerAvailable()
{
    installPlatform();
    std::vector<AudioBackendDevice> devices;
    return sharedAudioBackend().listDevices(devices) == 0;
}

Program::Program(Alerter* alerter)
{
    Platform& platform = installPlatform();
    installMidi(platform);
    window_ = std::make_unique<MainWindow>();
    parts_ = std::make_unique<Parts>(platform, window_.get(), alerter);
    Parts& p = *parts_;

    // Audio threads log through a wait-free queue; the main thread forwards it. Common
    // mode: an alert must not hold back the log.
    p.drainTimer =
        platform.scheduler.scheduleRepeating(kAudioLogDrainPeriod, TimerMode::Common, [] { drainAudioLog(); });

    ViewControllerDeps deps;
    deps.view = window_.get();
    deps.scheduler = &platform.scheduler;
    deps.alerter = &p.alerter;
    deps.settings = &p.settingsPort;
    deps.defaults = &p.defaultsPort;
    deps.files = &p.showFiles;
    deps.version = kLumvaraVersion;
    deps.receiverNameLess = receiverNameOrder();
    // Made at view load in this order: strip manager, receiver registry, engine.
    deps.stripManager = []() -> ChannelStripManagerInterface* { return &ChannelStripManager::sharedInstance(); };
    deps.wirelessManager = []() -> WirelessManagerInterface* { return &WirelessManager::sharedInstance(); };
    deps.engine = [this]() -> KALAudioEngineInterface* {
        Parts& p = *parts_;
        KALAudioEngine& engine = KALAudioEngine::sharedInstance();
        if (p.engine == nullptr) {
            p.engine = &engine;
            ChannelStripManager::sharedInstance().attachToEngine(engine);
            p.analysis = std::make_unique<AnalysisTickTarget>(engine, p.userSettings);
            p.senders =
                std::make_unique<SendersTickTarget>(engine, &WirelessManager::sharedInstance(), p.platform.wallClock);
            engine.addTickTarget(p.analysis.get());
            engine.addTickTarget(p.senders.get());
            engine.setAudioServerStateHandler(
                [this](KALAudioEngine::AudioServerState state) { audioServerStateChanged(static_cast<int>(state)); });
        }
        return &engine;
    };
    // Taken at each device confirmation; the engine's senders and the strips' status pass
    // find it through the engine.
    deps.clientManager = [this]() -> ClientManagerInterface* {
        ClientManagerInterface* clients = &ClientManager::sharedInstance();
        if (parts_->engine != nullptr) parts_->engine->setClientManager(clients);
        return clients;
    };
    controller_ = std::make_unique<ViewController>(std::move(deps));
    p.controller = controller_.get();

    AppDelegateDeps appDeps;
    appDeps.viewController = controller_.get();
    appDeps.panels = &p.panels;
    appDeps.files = &p.showFiles;
    appDeps.defaults = &p.defaultsPort;
    appDeps.alerter = &p.alerter;
    appDeps.services = &p.servicesPort;
    appDelegate_ = std::make_unique<AppDelegate>(appDeps);
    controller_->setCurrentPathHandler(
        [this](const std::optional<std::string>& path) { appDelegate_->setCurrentPath(path); });

    // The user settings dialog, from the application menu.
    if (!window_->menuBar()->actions().isEmpty()) {
        if (QMenu* appMenu = window_->menuBar()->actions().first()->menu()) {
            auto* settings = new QAction(QStringLiteral("Settings…"), appMenu);
            settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
            settings->setObjectName(QStringLiteral("userSettingsAction"));
            const QList<QAction*> items = appMenu->actions();
            appMenu->insertAction(items.isEmpty() ? nullptr : items.first(), settings);
            connect(settings, &QAction::triggered, this, [this] { openUserSettings(); });
        }
    }

    appDelegate_->applicationDidFinishLaunching();
    window_->setAppDelegate(appDelegate_.get());
    window_->setStartupDialogHandler([this] { openStartupDialog(); });
    window_->setReceiverListHandler([this] { openReceiverList(); });
    window_->setController(controller_.get());  // the controller's view load

    installQuitOnSignals();
}

Program::~Program()
{
    finish();
    Parts& p = *parts_;
    if (p.engine != nullptr) {
        p.engine->setAudioServerStateHandler({});
        p.engine->removeTickTarget(p.analysis.get());
        p.engine->removeTickTarget(p.senders.get());
    }
    p.platform.scheduler.cancel(p.drainTimer);
    // The shared instances outlive this program (a test may make another one): none of
    // them may keep calling into the controller that goes now.
    ViewController* controller = controller_.get();
    if (p.engine != nullptr && p.engine->delegate() == controller) p.engine->setDelegate(nullptr);
    if (ClientManagerInterface* clients = controller_->clientManager();
        clients != nullptr && clients->delegate() == controller)
        clients->setDelegate(nullptr);
    ChannelStripManager& strips = ChannelStripManager::sharedInstance();
    if (strips.delegate() == controller) strips.setDelegate(nullptr);
    p.controller = nullptr;
    appDelegate_.reset();
    controller_.reset();
    window_.reset();  // deletes the grid view with it
}

void Program::audioServerStateChanged(int state)
{
    using State = KALAudioEngine::AudioServerState;
    switch (static_cast<State>(state)) {
    case State::Stopped:
        window_->setAudioServerStatus(kAudioServerStoppedText);
        break;
    case State::Running:
        window_->setAudioServerStatus({});
        break;
    case State::BackWithOtherDevices:
        window_->setAudioServerStatus({});
        logLine("Audio server is back without the show's devices; choose the devices again");
        openStartupDialog();
        break;
    }
}

void Program::installQuitOnSignals()
{
    if (signalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalFds) != 0) {
        logLine("Cannot watch for SIGTERM: socketpair failed");
        return;
    }
    auto* notifier = new QSocketNotifier(signalFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalFds[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void Program::show() { window_->show(); }

int Program::run()
{
    show();
    const int rc = QApplication::exec();
    finish();
    return rc;
}

void Program::finish()
{
    if (finished_) return;
    finished_ = true;
    // The window goes first (its controller keeps the show under "Settings"), then the
    // audio stops, so no callback runs into a program that is going away.
    closeStartupDialog();
    closeUserSettings();
    closeReceiverList();
    if (window_->isVisible()) window_->hide();
    window_->setController(nullptr);
    if (parts_->engine != nullptr) parts_->engine->stopListening();
}

void Program::attachStripGrid()
{
    // The grid takes its size from the scroll view, which has its real size only once the
    // window is laid out for showing.
    if (parts_->grid == nullptr)
        parts_->grid =
            new ChannelStripGridView(*window_->scrollView(), ChannelStripManager::sharedInstance(), window_.get());
}

void Program::openStartupDialog()
{
    attachStripGrid();
    if (prefsDialog_ != nullptr) {
        prefsDialog_->raise();
        prefsDialog_->activateWindow();
        return;
    }
    Parts& p = *parts_;
    prefsLogic_ =
        std::make_unique<PreferencesViewController>(sharedAudioBackend(), p.defaults, p.platform.scheduler, p.alerter);
    prefsLogic_->setDelegate(&p.devices);
    // Preselect the devices the engine holds now.
    if (KALAudioEngineInterface* engine = controller_->audioEngine()) {
        prefsLogic_->setInDeviceUID(engine->currentInputDeviceUID());
        prefsLogic_->setOutDeviceUID(engine->currentOutputDeviceUID());
    }
    prefsDialog_ = new PreferencesDialog(*prefsLogic_, window_.get());
    prefsDialog_->setObjectName(QStringLiteral("startupDeviceDialog"));
    // The logic closes the dialog from inside its own click handlers: tear down later.
    connect(prefsDialog_, &QDialog::finished, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { closeStartupDialog(); }, Qt::QueuedConnection);
    });
    prefsDialog_->open();
}

void Program::closeStartupDialog()
{
    if (prefsDialog_ != nullptr) {
        prefsDialog_->disconnect(this);
        delete prefsDialog_;
        prefsDialog_ = nullptr;
    }
    prefsLogic_.reset();
}

void Program::openUserSettings()
{
    if (userPrefsDialog_ != nullptr) {
        userPrefsDialog_->raise();
        userPrefsDialog_->activateWindow();
        return;
    }
    Parts& p = *parts_;
    userPrefsLogic_ =
        std::make_unique<UserPrefsViewController>(p.userSettings, p.alerter, controller_->clientManager());
    userPrefsDialog_ = new UserPrefsDialog(*userPrefsLogic_, window_.get());
    userPrefsDialog_->setObjectName(QStringLiteral("userSettingsDialog"));
    connect(userPrefsDialog_, &QDialog::finished, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { closeUserSettings(); }, Qt::QueuedConnection);
    });
    userPrefsDialog_->open();
}

void Program::closeUserSettings()
{
    if (userPrefsDialog_ != nullptr) {
        userPrefsDialog_->disconnect(this);
        delete userPrefsDialog_;
        userPrefsDialog_ = nullptr;
    }
    userPrefsLogic_.reset();
}

void Program::openReceiverList()
{
    if (receiverListDialog_ != nullptr) {
        receiverListDialog_->raise();
        receiverListDialog_->activateWindow();
        return;
    }
    Parts& p = *parts_;
    receiverListLogic_ = std::make_unique<WirelessListViewController>(WirelessManager::sharedInstance(), p.defaults,
                                                                      p.receiverListPanels, p.alerter);
    receiverListDialog_ = new WirelessListDialog(*receiverListLogic_, window_.get());
    receiverListDialog_->setObjectName(QStringLiteral("receiverListDialog"));
    p.receiverListPanels.setParent(receiverListDialog_);
    // The logic closes the dialog from inside its own click handlers: tear down later.
    connect(receiverListDialog_, &QDialog::finished, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { closeReceiverList(); }, Qt::QueuedConnection);
    });
    // Window-modal to the main window only: the scheduler's timers, and so discovery, go on.
    receiverListDialog_->open();
}

void Program::closeReceiverList()
{
    if (receiverListDialog_ != nullptr) {
        parts_->receiverListPanels.setParent(window_.get());
        receiverListDialog_->disconnect(this);
        delete receiverListDialog_;
        receiverListDialog_ = nullptr;
    }
    receiverListLogic_.reset();
}
