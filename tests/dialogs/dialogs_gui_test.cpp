// The dialog windows draw the logic's state and forward the operator's actions.
#include "dialogs/PreferencesViewController.h"
#include "dialogs/ui/PreferencesDialog.h"

#include "base/Alerter.h"
#include "base/Defaults.h"
#include "support/HVAudio/FakeAudioBackend.h"
#include "support/ManualScheduler.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

class NoAlerts : public Alerter {
public:
    void showAlert(const std::string& m) override { messages.push_back(m); }
    std::vector<std::string> messages;
};

class Launches : public PreferencesViewControllerDelegate {
public:
    void devicesChanged(const std::string& in, const std::string& out, const std::optional<std::string>&) override
    {
        last = in + "|" + out;
    }
    std::string last;
};

TEST(PreferencesDialogWindow, ShowsDevicesAndConfirmsTheSelectedOnes)
{
    auto dir = std::filesystem::temp_directory_path() / ("lumvara-dlg-gui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FakeAudioBackend backend;
    backend.addDevice("system", 16, 8);
    backend.addDevice("usb", 4, 2);
    Defaults defaults((dir / "d.plist").string());
    ManualClock clock;
    ManualScheduler scheduler(clock);
    NoAlerts alerts;
    Launches launches;
    PreferencesViewController logic(backend, defaults, scheduler, alerts);
    logic.setDelegate(&launches);
    PreferencesDialog dialog(logic);
    dialog.show();
    ASSERT_EQ(dialog.inputDevices()->count(), 2);
    EXPECT_EQ(dialog.inputDevices()->itemText(1), "usb");
    EXPECT_FALSE(dialog.previousButton()->isEnabled());
    dialog.outputDevices()->setCurrentIndex(1);
    dialog.confirmButton()->click();
    EXPECT_EQ(launches.last, "system|usb");
    EXPECT_TRUE(logic.isClosed());
    EXPECT_FALSE(dialog.isVisible());

    // The seconds field clamps as the operator leaves it.
    dialog.launchTime()->setText("3");
    emit dialog.launchTime()->editingFinished();
    EXPECT_EQ(dialog.launchTime()->text(), "5");
    std::filesystem::remove_all(dir);
}

TEST(PreferencesDialogWindow, ReturnInTheSecondsFieldStoresThemWithoutConfirmingAndEscapeCancelsOnce)
{
    auto dir = std::filesystem::temp_directory_path() / ("lumvara-dlg-gui-ret-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FakeAudioBackend backend;
    backend.addDevice("system", 2, 2);
    Defaults defaults((dir / "d.plist").string());
    ManualClock clock;
    ManualScheduler scheduler(clock);
    NoAlerts alerts;
    Launches launches;
    PreferencesViewController logic(backend, defaults, scheduler, alerts);
    logic.setDelegate(&launches);
    PreferencesDialog dialog(logic);
    dialog.show();
    dialog.launchTime()->setText("60");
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
    QObject::connect(&dialog, &QDialog::finished, [&] { ++endings; });
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(logic.isClosed());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(launches.last, "");
    std::filesystem::remove_all(dir);
}

}  // namespace
