// The receiver IP list dialog in the running program, on loopback: the main window's
// "Receivers…" command opens it over the registry's live list, a receiver entered there is
// searched by the next discovery cycle without a restart, and Close stores the list for the
// next start. "UserIPS" is seeded with a loopback entry, so Add never proposes an address
// outside this machine.

#include "app/ui/MainWindow.h"
#include "app/ui/Program.h"
#include "base/Defaults.h"
#include "base/Log.h"
#include "base/Services.h"
#include "base/Transport.h"
#include "dialogs/ui/PreferencesDialog.h"
#include "platform/IfaddrsInterfaceLister.h"
#include "support/PanelFakes.h"
#include "support/e2e/ProgramHarness.h"
#include "support/wireless/FakeReceivers.h"
#include "support/wireless/QtTestLoop.h"
#include "wireless/WirelessManager.h"
#include "wireless/ui/WirelessListDialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr double kBound = 40.0;                  // generous: a discovery cycle is 10 s
constexpr const char* kSeededIP = "127.0.0.61";  // nothing answers there
constexpr const char* kReceiverIP = "127.0.0.64";

using Entries = std::vector<WirelessIPEntry>;

class NoInterfaces : public InterfaceLister {
public:
    std::vector<NetworkInterfaceRecord> ipv4Interfaces() const override { return {}; }
};

class ReceiverListNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QApplication::instance() == nullptr) {
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "lumvara-receiver-list-test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        if (!e2e::jackServerRunning()) GTEST_SKIP() << "no JACK server (run inside scripts/in-testenv)";
        // Discovery probes every interface: only where all of them are loopback ones.
        for (const auto& i : IfaddrsInterfaceLister().ipv4Interfaces()) {
            const auto address = hosttext::parseIPv4(i.address);
            ASSERT_TRUE(address && (*address >> 24) == 127)
                << "needs a loopback-only network (scripts/in-testenv); found " << i.name << " " << i.address;
        }
        char tmpl[] = "/tmp/lumvara-receivers.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        Defaults seed(Defaults::defaultPath());
        seed.set("UserIPS", Value::array({Value::array({Value(kSeededIP), Value(3)})}));
        ASSERT_TRUE(seed.synchronize());
        previousSink_ = setLogSink([this](const std::string& l) { log_.push_back(l); });
        sinkSet_ = true;
    }

    void TearDown() override
    {
        if (sinkSet_) setLogSink(previousSink_);
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    // Shows the window, dismisses the start-up dialog and opens the receiver list with the
    // window's keyboard shortcut.
    WirelessListDialog* openWithShortcut(Program& program)
    {
        program.show();
        if (!runEventsUntil([&] { return program.startupDialog() != nullptr; }, kBound)) return nullptr;
        program.startupDialog()->cancelButton()->click();
        if (!runEventsUntil([&] { return program.startupDialog() == nullptr; }, kBound)) return nullptr;
        MainWindow& window = program.window();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return nullptr;
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        runEventsUntil([&] { return program.receiverListDialog() != nullptr; }, kBound);
        WirelessListDialog* dialog = program.receiverListDialog();
        if (dialog == nullptr || !QTest::qWaitForWindowActive(dialog)) return nullptr;
        return dialog;
    }

    static Entries stored()
    {
        Defaults reread(Defaults::defaultPath());
        return parseWirelessIPList(reread.object("UserIPS"));
    }

    long cycles() const { return std::count(log_.begin(), log_.end(), "Discover"); }

    fs::path home_;
    RecordingAlerter alerts_;
    std::vector<std::string> log_;

private:
    LogSink previousSink_;
    bool sinkSet_ = false;
};

}  // namespace

TEST_F(ReceiverListNet, ReceiversCommandOpensOneDialogOverTheLiveListThatPausesNoTimer)
{
    Program program(&alerts_);
    WirelessListDialog* dialog = openWithShortcut(program);
    ASSERT_NE(dialog, nullptr) << "Ctrl+R on the main window opened no receiver list";
    EXPECT_EQ(program.window().receiverListAction()->text(), "Receivers…");
    EXPECT_EQ(services::scheduler().modalDepth(), 0) << "the dialog would pause discovery";
    ASSERT_EQ(dialog->table()->model()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->model()->index(0, 0).data().toString(), kSeededIP);
    EXPECT_EQ(dialog->table()->model()->index(0, 1).data().toString(), "Sennheiser G3");

    program.window().receiverListAction()->trigger();  // a second request raises the same dialog
    EXPECT_EQ(program.receiverListDialog(), dialog);

    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    EXPECT_EQ(WirelessManager::sharedInstance().deviceIPs(), (Entries{{kSeededIP, 3}, {"127.0.0.62", 3}}));
    EXPECT_EQ(stored(), (Entries{{kSeededIP, 3}})) << "only Close stores the list";
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return program.receiverListDialog() == nullptr; }, kBound));
    EXPECT_EQ(stored(), (Entries{{kSeededIP, 3}, {"127.0.0.62", 3}}));
    EXPECT_TRUE(alerts_.alerts.empty());
    program.finish();
}

TEST_F(ReceiverListNet, ReceiverEnteredInTheDialogIsFoundByTheNextCycleAndStoredByClose)
{
    FakeUHFRReceiver receiver(kReceiverIP, "Added", "Spare");
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    receiver.setSample(1, "AB", 80, 90, "4");

    Program program(&alerts_);
    WirelessListDialog* dialog = openWithShortcut(program);
    ASSERT_NE(dialog, nullptr);
    WirelessManager& registry = WirelessManager::sharedInstance();
    auto found = [&] {
        const auto names = registry.deviceNames();
        return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("Added", 0) == 0; });
    };
    EXPECT_FALSE(found());

    // Add proposes the next address; the operator types the receiver's own and picks its kind.
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    IPListTable* table = dialog->table();
    ASSERT_EQ(table->model()->rowCount(), 2);
    table->setFocus();
    table->setCurrentIndex(table->model()->index(1, WirelessListDialog::kIPColumn));
    QTest::keyClick(table, Qt::Key_F2);
    ASSERT_NE(table->ipEditor(), nullptr);
    QTest::keyClick(table->ipEditor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(table->ipEditor(), kReceiverIP);
    QTest::keyClick(table->ipEditor(), Qt::Key_Return);
    QApplication::processEvents();  // the editor commits on the next pass of the loop
    ASSERT_EQ(table->ipEditor(), nullptr) << "the address was refused";
    auto* kind =
        qobject_cast<QComboBox*>(table->indexWidget(table->model()->index(1, WirelessListDialog::kKindColumn)));
    ASSERT_NE(kind, nullptr);
    kind->setFocus();
    QTest::keyClick(kind, Qt::Key_Up);  // Sennheiser G3 -> Shure UHF-R
    ASSERT_EQ(registry.deviceIPs(), (Entries{{kSeededIP, 3}, {kReceiverIP, 2}}));

    // Found by the first cycle after the change, with the dialog still open.
    const long cyclesBefore = cycles();
    long cyclesWhenFound = -1;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            if (!found()) return false;
            cyclesWhenFound = cycles();
            return true;
        },
        kBound))
        << "the receiver entered in the dialog was not found";
    EXPECT_LE(cyclesWhenFound - cyclesBefore, 1);
    EXPECT_NE(program.receiverListDialog(), nullptr);
    EXPECT_GE(receiver.nameRequestsHeard(), 1);

    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return program.receiverListDialog() == nullptr; }, kBound));
    EXPECT_TRUE(alerts_.alerts.empty());

    // A new registry made from the stored defaults starts with the receiver in its list.
    NoInterfaces none;
    WirelessManager next(services::scheduler(), services::clock(), transport::factory(), none, {}, false);
    next.loadDeviceIPs(Defaults(Defaults::defaultPath()).object("UserIPS"));
    EXPECT_EQ(next.deviceIPs(), (Entries{{kSeededIP, 3}, {kReceiverIP, 2}}));
    program.finish();
}
