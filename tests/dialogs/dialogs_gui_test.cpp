// The dialog windows draw the logic's state and forward the operator's actions.
#include "dialogs/PreferencesViewController.h"
#include "dialogs/UserPrefsViewController.h"
#include "dialogs/ui/PreferencesDialog.h"
#include "dialogs/ui/UserPrefsDialog.h"

#include "base/Alerter.h"
#include "base/Defaults.h"
#include "base/UserSettingsManager.h"
#include "base/Value.h"
#include "support/HVAudio/FakeAudioBackend.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Keeps the alert texts in place of showing them, so no test has to dismiss a box and the wording
// can be compared.
class NoAlerts : public Alerter {
public:
    void showAlert(const std::string& m) override { messages.push_back(m); }
    std::vector<std::string> messages;
};

class Launches : public PreferencesViewControllerDelegate {
public:
    // Joins the two devices as "in|out" and drops the show file. An empty last therefore means
    // that no launch has happened.
    void devicesChanged(const std::string& in, const std::string& out, const std::optional<std::string>&) override
    {
        last = in + "|" + out;
    }
    std::string last;
};

// A shown dialog window over a fake device list, with its own defaults file.
struct WindowRig {
    // `countdown`: a previous show to launch after that many seconds.
    explicit WindowRig(const char* tag, int countdown = 0)
        : dir(std::filesystem::temp_directory_path() /
              (std::string("lumvara-dlg-gui-") + tag + "-" + std::to_string(::getpid())))
    {
        // The folder has to exist before anything is written into it. The tag and the process id
        // in its name keep the rigs of different tests and of parallel runs apart.
        std::filesystem::create_directories(dir);
        backend.addDevice("system", 16, 8);
        backend.addDevice("usb", 4, 2);
        defaults.emplace((dir / "d.plist").string());
        // The values are stored before the controller and the window are made, so that a countdown
        // is already running when the constructor returns. The show is a real file because the
        // controller is given no existence check of its own here.
        if (countdown > 0) {
            const auto show = dir / "show.lmf";
            std::ofstream(show) << "x";
            defaults->set("PreviousShowFile", Value(show.string()));
            defaults->set("InputDeviceUID", Value("usb"));
            defaults->set("OutputDeviceUID", Value("usb"));
            defaults->set("autoLaunch", Value(1));
            defaults->set("autoLaunchTime", Value(countdown));
        }
        logic.emplace(backend, *defaults, scheduler, alerts);
        logic->setDelegate(&launches);
        dialog.emplace(*logic);
        dialog->show();
    }
    ~WindowRig()
    {
        // Window first, then the controller it draws, then the folder. Left to the members' own
        // destruction, both would still be alive when the folder is removed, because members go
        // only after this body has run.
        dialog.reset();
        logic.reset();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    FakeAudioBackend backend;
    std::optional<Defaults> defaults;
    // Must stay above the scheduler, which is built on it.
    ManualClock clock;
    ManualScheduler scheduler{clock};
    NoAlerts alerts;
    Launches launches;
    std::optional<PreferencesViewController> logic;
    std::optional<PreferencesDialog> dialog;
};

TEST(PreferencesDialogWindow, ShowsDevicesAndConfirmsTheSelectedOnes)
{
    WindowRig rig("confirm");
    auto& dialog = *rig.dialog;
    auto& logic = *rig.logic;
    auto& launches = rig.launches;
    ASSERT_EQ(dialog.inputDevices()->count(), 2);
    EXPECT_EQ(dialog.inputDevices()->itemText(1), "usb");
    EXPECT_FALSE(dialog.previousButton()->isEnabled());
    // Only the output is changed. The input stays on the first entry, "system", which is why the
    // launch reads "system|usb".
    dialog.outputDevices()->setCurrentIndex(1);
    dialog.confirmButton()->click();
    EXPECT_EQ(launches.last, "system|usb");
    EXPECT_TRUE(logic.isClosed());
    EXPECT_FALSE(dialog.isVisible());

    // The seconds field clamps as the operator leaves it.
    dialog.launchTime()->setText("3");
    // setText does not emit editingFinished, so the test emits it in place of the operator leaving
    // the field. 3 is below the lowest allowed value and becomes 5.
    emit dialog.launchTime()->editingFinished();
    EXPECT_EQ(dialog.launchTime()->text(), "5");
}

TEST(PreferencesDialogWindow, ReturnInTheSecondsFieldStoresThemWithoutConfirmingAndEscapeCancelsOnce)
{
    WindowRig rig("return");
    auto& dialog = *rig.dialog;
    auto& logic = *rig.logic;
    auto& launches = rig.launches;
    auto& defaults = *rig.defaults;
    dialog.launchTime()->setText("60");
    // Qt has separate key codes for the main Return key and the keypad's Enter. QDialog answers
    // either one by clicking its default button if the field lets the key through, which here
    // would confirm the devices and launch.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(dialog.launchTime(), &press);
    }
    EXPECT_EQ(defaults.object("autoLaunchTime").intValue(), 60);
    EXPECT_EQ(launches.last, "");
    EXPECT_FALSE(logic.isClosed());
    EXPECT_TRUE(dialog.isVisible());

    // Escape is Cancel: the dialog ends once, without a launch.
    int endings = 0;
    // QDialog itself rejects on Escape. Counting finished shows that this and the controller's own
    // closing do not end the dialog twice.
    QObject::connect(&dialog, &QDialog::finished, [&] { ++endings; });
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(logic.isClosed());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(launches.last, "");
}

TEST(PreferencesDialogWindow, CountdownTicksLeaveWhatTheOperatorIsTypingAlone)
{
    WindowRig rig("typing", 10);
    auto& dialog = *rig.dialog;
    ASSERT_TRUE(rig.logic->countdownRunning());
    EXPECT_EQ(dialog.launchTime()->text(), "10");
    dialog.inputDevices()->setCurrentIndex(0);
    // With the old text selected, the typed 3 replaces "10" and is not added to it.
    dialog.launchTime()->selectAll();
    QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    QApplication::sendEvent(dialog.launchTime(), &three);
    ASSERT_EQ(dialog.launchTime()->text(), "3");

    // Two ticks take the countdown from 10 to 8. Each tick may redraw the status, but must not put
    // the stored values back: the half-typed "3" and the input chosen by hand, index 0 where "usb"
    // was preselected, both stay.
    rig.scheduler.advance(2.0);
    EXPECT_EQ(dialog.statusLabel()->text(), "Launching automatically in 8 seconds...");
    EXPECT_EQ(dialog.launchTime()->text(), "3");
    EXPECT_EQ(dialog.inputDevices()->currentIndex(), 0);

    // Once entered, the field shows what the dialog made of it.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog.launchTime(), &enter);
    EXPECT_EQ(dialog.launchTime()->text(), "5");
    EXPECT_FALSE(rig.logic->countdownRunning());
    // The same entry again is clamped again.
    dialog.launchTime()->selectAll();
    // The outcome is the same "5" as the first time. A redraw made only when the controller's text
    // differs from its last one would leave the typed "3" standing.
    QApplication::sendEvent(dialog.launchTime(), &three);
    QApplication::sendEvent(dialog.launchTime(), &enter);
    EXPECT_EQ(dialog.launchTime()->text(), "5");
}

// Finds a button by its exact text, at any depth in the window. It returns null when there is
// none, so a title needs checking before its button is used.
QPushButton* buttonTitled(QWidget& window, const QString& title)
{
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

TEST(UserPrefsDialogWindow, ShowsTheStoreAndSavesWhatTheControlsHold)
{
    auto dir = std::filesystem::temp_directory_path() / ("lumvara-dlg-gui-user-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner block ends the lives of the window, the controller and the defaults before
        // their folder is deleted.
        Defaults defaults((dir / "d.plist").string());
        UserSettingsManager settings(defaults);
        NoAlerts alerts;
        RecordingClientManager clients;
        UserPrefsViewController logic(settings, alerts, &clients);
        UserPrefsDialog dialog(logic);
        dialog.show();

        // The two threshold fields, in the order they were made: RF, then battery.
        const auto fields = dialog.findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        EXPECT_EQ(fields[0]->text(), "50");
        EXPECT_EQ(fields[1]->text(), "30");
        ASSERT_NE(buttonTitled(dialog, "Medium"), nullptr);
        EXPECT_TRUE(buttonTitled(dialog, "Medium")->isChecked());  // sensitivity 1
        EXPECT_TRUE(buttonTitled(dialog, "Mono")->isChecked());

        fields[0]->setText("45");
        fields[1]->setText("0");
        buttonTitled(dialog, "Save")->click();
        EXPECT_EQ(alerts.messages, (std::vector<std::string>{"Battery threshold must be between 1 % and 99 %"}));
        // The battery value stops the save, but the RF threshold was taken before that check and
        // already holds 45, while the window stays open for a correction.
        EXPECT_EQ(settings.rfThreshold(), 45);
        EXPECT_TRUE(dialog.isVisible());

        fields[1]->setText("25");
        buttonTitled(dialog, "Stereo")->click();
        buttonTitled(dialog, "Save")->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(settings.batThreshold(), 25);
        EXPECT_EQ(settings.streamingMode(), 1);
        ASSERT_EQ(clients.toEveryone().size(), 1u);
        // "Stereo" is stored as mode 1 and sent to the clients as 2 channels, the mode plus one.
        EXPECT_EQ(clients.toEveryone()[0].get("Value"), Value(2));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
