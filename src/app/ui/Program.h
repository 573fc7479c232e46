#pragma once
// The running program: installs the platform services (Qt timers and clocks, Qt sockets,
// the JACK audio server), makes the main window with its controller and the application
// delegate, and hands the controller the real subsystems: the strip manager with its grid,
// the receiver registry, the engine with its analysis and senders, and the client server.
// It also opens the start-up device dialog at each appearance of the window, and the user
// settings dialog and the receiver IP list dialog from the menu.
//
// Make it after the QApplication; run() shows the window and runs the event loop.

#include <QObject>

#include <memory>

class Alerter;
class AppDelegate;
class MainWindow;
class PreferencesDialog;
class PreferencesViewController;
class UserPrefsDialog;
class UserPrefsViewController;
class ViewController;
class WirelessListDialog;
class WirelessListViewController;

class Program : public QObject {
public:
    // What the main window says while the audio server is away.
    static constexpr const char* kAudioServerStoppedText = "Audio server stopped — waiting for it to return";

    // `alerter`: where alerts go instead of Qt message boxes (tests record them); it must
    // outlive the program.
    explicit Program(Alerter* alerter = nullptr);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Whether the audio server can be reached. Without one the audio units end the process
    // at the first use, so main() asks first and says so in one line.
    static bool audioServerAvailable();

    // Shows the main window (which opens the start-up dialog) and runs the event loop until
    // the application quits (last window closed, Quit, SIGTERM or SIGINT). Returns the
    // loop's exit code.
    int run();
    // What run() does around the event loop, for tests that drive the loop themselves:
    // show() shows the window; finish() closes the dialogs, lets the window go (its
    // controller keeps the show) and stops the audio. finish() runs once.
    void show();
    void finish();

    MainWindow& window() { return *window_; }
    ViewController& controller() { return *controller_; }

    // The start-up device dialog; at most one at a time. The controller asks for it at each
    // appearance of the main window.
    void openStartupDialog();
    // The user settings dialog; at most one at a time.
    void openUserSettings();
    // The receiver IP list dialog over the registry's live list; at most one at a time.
    void openReceiverList();

    // The open dialogs, or null.
    PreferencesDialog* startupDialog() const { return prefsDialog_; }
    UserPrefsDialog* userSettingsDialog() const { return userPrefsDialog_; }
    WirelessListDialog* receiverListDialog() const { return receiverListDialog_; }

private:
    struct Parts;
    void installQuitOnSignals();
    // The engine's news of the audio server (a KALAudioEngine::AudioServerState).
    void audioServerStateChanged(int state);
    void attachStripGrid();
    void closeStartupDialog();
    void closeUserSettings();
    void closeReceiverList();

    std::unique_ptr<Parts> parts_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ViewController> controller_;
    std::unique_ptr<AppDelegate> appDelegate_;

    std::unique_ptr<PreferencesViewController> prefsLogic_;
    PreferencesDialog* prefsDialog_ = nullptr;
    bool finished_ = false;
    std::unique_ptr<UserPrefsViewController> userPrefsLogic_;
    UserPrefsDialog* userPrefsDialog_ = nullptr;
    std::unique_ptr<WirelessListViewController> receiverListLogic_;
    WirelessListDialog* receiverListDialog_ = nullptr;
};
