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
#include <optional>
#include <string>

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

// A shown dialog window over a fake device list, with its own defaults file.
struct WindowRig {
    explicit WindowRig(const char* tag)
        : dir(std::filesystem::temp_directory_path() /
              (std::string("lumvara-dlg-gui-") + tag + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir);
        backend.addDevice("system", 16, 8);
        backend.addDevice("usb", 4, 2);
        defaults.emplace((dir / "d.plist").string());
        logic.emplace(backend, *defaults, scheduler, alerts);
        logic->setDelegate(&launches);
        dialog.emplace(*logic);
        dialog->show();
    }
    ~WindowRig()
    {
        dialog.reset();
        logic.reset();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    FakeAudioBackend backend;
    std::optional<Defaults> defaults;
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
    dialog.outputDevices()->setCurrentIndex(1);
    dialog.confirmButton()->click();
    EXPECT_EQ(launches.last, "system|usb");
    EXPECT_TRUE(logic.isClosed());
    EXPECT_FALSE(dialog.isVisible());

    // The seconds field clamps as the operator leaves it.
    dialog.launchTime()->setText("3");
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
}

}  // namespace
