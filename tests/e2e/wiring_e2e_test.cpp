// The program's wiring in this process, on the JACK server of the test environment: the
// start-up dialog opens at each appearance of the main window, a confirmation starts the
// engine on the chosen device and the client server, and a later Cancel leaves the engine
// running on the devices it had; an edit confirmed in the channel I/O table reaches a
// connected client. Alerts go to a recorder, so nothing waits on a modal.

#include "app/ViewController.h"
#include "app/ui/MainWindow.h"
#include "app/ui/Program.h"
#include "base/Alerter.h"
#include "client/ClientManagerInterface.h"
#include "dialogs/ui/PreferencesDialog.h"
#include "dialogs/ui/SettingsDialog.h"
#include "dialogs/ui/UserPrefsDialog.h"
#include "engine/KALAudioEngine.h"
#include "strips/ui/LVButton.h"
#include "support/dialogs/TableInput.h"
#include "support/e2e/ProgramHarness.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RecordingAlerter : public Alerter {
public:
    void showAlert(const std::string& message) override { alerts.push_back(message); }
    std::vector<std::string> alerts;
};

// Runs the event loop until `done` holds or the (generous) bound passes.
bool spinUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool clientServerAccepts()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 57576);
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { connected = true; });
    const bool ok = spinUntil([&] { return connected || socket.state() == QAbstractSocket::UnconnectedState; },
                              std::chrono::seconds(10));
    return ok && connected;
}

bool dialogShowing(Program& program)
{
    return program.startupDialog() != nullptr && program.startupDialog()->isVisible();
}

class ProgramWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!e2e::jackServerRunning()) GTEST_SKIP() << "no JACK server (run inside scripts/in-testenv)";
        char tmpl[] = "/tmp/lumvara-wiring.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        // Fresh user defaults: no previous show, so no countdown.
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    }

    void TearDown() override
    {
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    fs::path home_;
    RecordingAlerter alerts_;
};

TEST_F(ProgramWiring, DialogAtEachAppearanceConfirmRunsAndCancelKeepsTheEngineRunning)
{
    Program program(&alerts_);
    KALAudioEngine& engine = KALAudioEngine::sharedInstance();
    EXPECT_EQ(program.controller().audioEngine(), &engine);
    EXPECT_EQ(program.controller().clientManager(), nullptr) << "no client server before a confirmation";

    program.show();
    ASSERT_TRUE(spinUntil([&] { return dialogShowing(program); })) << "no start-up dialog at the first appearance";
    EXPECT_FALSE(program.window().openAction()->isVisible());
    EXPECT_FALSE(engine.isListening());

    // The dummy server's device is "system"; confirm it for input and output.
    PreferencesDialog* dialog = program.startupDialog();
    ASSERT_GE(dialog->inputDevices()->findText("system"), 0);
    dialog->inputDevices()->setCurrentIndex(dialog->inputDevices()->findText("system"));
    dialog->outputDevices()->setCurrentIndex(dialog->outputDevices()->findText("system"));
    dialog->confirmButton()->click();
    ASSERT_TRUE(spinUntil([&] { return program.startupDialog() == nullptr; }));
    EXPECT_TRUE(alerts_.alerts.empty()) << alerts_.alerts.front();

    EXPECT_TRUE(engine.isListening());
    EXPECT_EQ(engine.currentInputDeviceUID(), "system");
    EXPECT_EQ(engine.currentOutputDeviceUID(), "system");
    ASSERT_GT(program.controller().channels(), 0);
    EXPECT_NE(program.controller().clientManager(), nullptr);
    EXPECT_EQ(engine.clientManager(), program.controller().clientManager());
    EXPECT_TRUE(program.window().openAction()->isVisible());
    EXPECT_EQ(program.window().rightLabel()->text().toStdString(),
              std::to_string(program.controller().channels()) + " channels / 48000.00 Hz");
    EXPECT_TRUE(clientServerAccepts());

    // The window appears again: the dialog again, preselected with the engine's devices;
    // the engine keeps running while it is up and after Cancel.
    program.window().hide();
    program.window().show();
    ASSERT_TRUE(spinUntil([&] { return dialogShowing(program); })) << "no start-up dialog at the second appearance";
    dialog = program.startupDialog();
    EXPECT_EQ(dialog->inputDevices()->currentText().toStdString(), "system");
    EXPECT_TRUE(engine.isListening());
    dialog->cancelButton()->click();
    ASSERT_TRUE(spinUntil([&] { return program.startupDialog() == nullptr; }));
    EXPECT_TRUE(engine.isListening());
    EXPECT_EQ(engine.currentInputDeviceUID(), "system");
    EXPECT_TRUE(clientServerAccepts());
    EXPECT_TRUE(alerts_.alerts.empty());

    program.finish();
    EXPECT_FALSE(engine.isListening());
}

TEST_F(ProgramWiring, UserSettingsDialogFromTheMenu)
{
    Program program(&alerts_);
    program.show();
    ASSERT_TRUE(spinUntil([&] { return dialogShowing(program); }));
    program.startupDialog()->cancelButton()->click();
    ASSERT_TRUE(spinUntil([&] { return program.startupDialog() == nullptr; }));

    auto* action = program.window().findChild<QAction*>(QStringLiteral("userSettingsAction"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    ASSERT_TRUE(spinUntil(
        [&] { return program.userSettingsDialog() != nullptr && program.userSettingsDialog()->isVisible(); }));
    // A second trigger keeps the one dialog.
    UserPrefsDialog* first = program.userSettingsDialog();
    action->trigger();
    EXPECT_EQ(program.userSettingsDialog(), first);
    first->reject();
    EXPECT_TRUE(spinUntil([&] { return program.userSettingsDialog() == nullptr; }));
}

TEST_F(ProgramWiring, ChannelIOTableConfirmationReachesAConnectedClient)
{
    Program program(&alerts_);
    program.show();
    ASSERT_TRUE(spinUntil([&] { return dialogShowing(program); }));
    PreferencesDialog* devices = program.startupDialog();
    devices->inputDevices()->setCurrentIndex(devices->inputDevices()->findText("system"));
    devices->outputDevices()->setCurrentIndex(devices->outputDevices()->findText("system"));
    devices->confirmButton()->click();
    ASSERT_TRUE(spinUntil([&] { return program.startupDialog() == nullptr; }));
    ASSERT_GE(program.controller().channels(), 2);

    // A client of the program's own server; it reads on a thread of its own while this one
    // runs the program's event loop.
    e2e::TestClient client;
    ASSERT_TRUE(client.connectOnce());
    ClientManagerInterface* server = program.controller().clientManager();
    ASSERT_TRUE(spinUntil([&] { return server->connectedSocketCount() == 1; }));
    std::mutex lock;
    std::vector<Value> received;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            std::optional<Value> m = client.readMessage(e2e::Clock::now() + std::chrono::seconds(1));
            if (m) {
                std::lock_guard<std::mutex> g(lock);
                received.push_back(*m);
            }
        }
    });
    auto channelsNamed = [&](const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        return std::any_of(received.begin(), received.end(), [&](const Value& m) {
            return e2e::commandOf(m) == "Channels" && m.get("Value").at(1).get("channelName") == Value(name);
        });
    };

    // "Ch I/O" in the main window; channel 2 renamed in the table; Confirm.
    LVButton* button = program.window().channelIOLVButton();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &e);
    }
    ASSERT_TRUE(spinUntil([&] { return program.window().channelIODialog() != nullptr; }));
    SettingsDialog* table = program.window().channelIODialog();
    QApplication::setActiveWindow(table);
    QApplication::processEvents();
    EXPECT_FALSE(program.window().openAction()->isEnabled());
    ASSERT_TRUE(
        tableinput::enterText(table->channelTable(), 1, SettingsDialog::NameColumn, QStringLiteral("Lead vox")));
    table->confirmButton()->click();
    EXPECT_TRUE(spinUntil([&] { return channelsNamed("Lead vox"); })) << "no \"Channels\" with the new name";
    EXPECT_TRUE(spinUntil([&] { return program.window().channelIODialog() == nullptr; }));
    EXPECT_TRUE(program.window().openAction()->isEnabled());
    EXPECT_TRUE(alerts_.alerts.empty());

    stop = true;
    reader.join();
    program.finish();
}

}  // namespace
