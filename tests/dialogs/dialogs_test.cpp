/*
 * Tests the logic of the start-up device dialog and of the user settings dialog without any
 * windows. Small rigs wire each controller to a temporary defaults file and to recorders for
 * alerts, launches and client messages; for the device dialog a fake audio backend and a
 * hand-driven clock join them. The order matters: devices and stored values go in first, then the
 * dialog appears, which loads them and may start the countdown, and only then does a test act as
 * the operator. Bounds and rules are checked with tables of cases, including the values just
 * outside each limit.
 */
#include "dialogs/PreferencesViewController.h"
#include "dialogs/UserPrefsViewController.h"

#include "HVAudio/HVAudioDevice.h"
#include "base/Alerter.h"
#include "base/Defaults.h"
#include "base/UserSettingsManager.h"
#include "base/Value.h"
#include "support/HVAudio/FakeAudioBackend.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Collects the alert texts, so a test can check both the wording and that a refusal alerted once
// only.
class Alerts : public Alerter {
public:
    void showAlert(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

// One call to the delegate. The file is absent when devices were confirmed by hand and set when
// the previous show is launched.
struct Launch {
    std::string in, out;
    std::optional<std::string> file;
};

class DelegateLog : public PreferencesViewControllerDelegate {
public:
    void devicesChanged(const std::string& in, const std::string& out, const std::optional<std::string>& file) override
    {
        launches.push_back({in, out, file});
    }
    std::vector<Launch> launches;
};

// A folder that lives as long as its rig. The rigs declare it first, so it is destroyed last,
// after the objects that use the defaults file inside it.
class TempDir {
public:
    TempDir()
    {
        // The process id separates parallel test runs, the counter separates the folders within
        // one process.
        path = fs::temp_directory_path() /
               ("lumvara-dialogs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
    static inline int counter = 0;
};

// Holds the dialog as an optional so that a test can add devices and store a previous show before
// open() builds it. The rig starts with "system" at index 0 and "usb" at index 1 in both lists.
struct PrefsRig {
    TempDir dir;
    FakeAudioBackend backend;
    Defaults defaults{(dir.path / "defaults.plist").string()};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    Alerts alerts;
    DelegateLog delegate;
    // Only a path: the file is never created. Whether it counts as present is decided by
    // showExists, which the dialog's existence check reads each time it is called.
    std::string showFile = (dir.path / "show.lmf").string();
    bool showExists = true;
    std::optional<PreferencesViewController> dialog;

    PrefsRig()
    {
        backend.addDevice("system", 16, 8, 48000);
        backend.addDevice("usb", 4, 2, 48000);
    }
    // Has to be called before open(), since the dialog takes up the stored show when it appears.
    // Both devices are "usb", so a preselection from the store can be told from the "system" that
    // open() passes in.
    void storePrevious(int autoLaunch, int seconds)
    {
        defaults.set("PreviousShowFile", Value(showFile));
        defaults.set("InputDeviceUID", Value("usb"));
        defaults.set("OutputDeviceUID", Value("usb"));
        defaults.set("autoLaunch", Value(autoLaunch));
        defaults.set("autoLaunchTime", Value(seconds));
    }
    // Gives the dialog the current devices before viewDidAppear, which uses them for the
    // preselection unless a stored show overrides them. A callback in onChanged can only be set
    // afterwards, so it misses the changes made while opening.
    PreferencesViewController& open()
    {
        dialog.emplace(backend, defaults, scheduler, alerts, [this](const std::string&) { return showExists; });
        dialog->setDelegate(&delegate);
        dialog->setInDeviceUID("system");
        dialog->setOutDeviceUID("system");
        dialog->viewDidAppear();
        return *dialog;
    }
};

TEST(PreferencesDialog, ListsInputAndOutputDevicesAndPreselectsTheControllersOnes)
{
    PrefsRig rig;
    // One device without outputs and one without inputs. Each must be missing from the list of the
    // side it lacks, which also makes index 2 mean a different device in each list.
    rig.backend.addDevice("mic-only", 2, 0);
    rig.backend.addDevice("speakers", 0, 2);
    auto& d = rig.open();
    EXPECT_EQ(d.inputItems(), (std::vector<std::string>{"system", "usb", "mic-only"}));
    EXPECT_EQ(d.outputItems(), (std::vector<std::string>{"system", "usb", "speakers"}));
    EXPECT_EQ(d.selectedInput(), 0);
    EXPECT_FALSE(d.previousEnabled());
    EXPECT_FALSE(d.countdownRunning());
}

TEST(PreferencesDialog, ConfirmHandsTheChosenDevicesOnAndCloses)
{
    PrefsRig rig;
    auto& d = rig.open();
    d.selectInput(1);
    d.selectOutput(1);
    d.confirmClicked();
    ASSERT_EQ(rig.delegate.launches.size(), 1u);
    EXPECT_EQ(rig.delegate.launches[0].in, "usb");
    EXPECT_EQ(rig.delegate.launches[0].out, "usb");
    // Confirming hands over devices only; without a file the launch is not one of the previous
    // show.
    EXPECT_FALSE(rig.delegate.launches[0].file.has_value());
    EXPECT_TRUE(d.isClosed());
    EXPECT_TRUE(rig.alerts.messages.empty());
}

// A dialog opened on a backend holding just the given devices.
struct DeviceSpec {
    const char* uid;
    int inputs, outputs;
    double rate;
};

// Unlike PrefsRig, this starts with an empty backend, sets no current devices and stores no show,
// so the dialog has nothing but the given list to choose from.
struct DeviceRig {
    TempDir dir;
    FakeAudioBackend backend;
    Defaults defaults{(dir.path / "d.plist").string()};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    Alerts alerts;
    DelegateLog delegate;
    PreferencesViewController dialog{backend, defaults, scheduler, alerts};

    // The devices go in before viewDidAppear, because the lists are expected to be complete as
    // soon as the rig exists.
    explicit DeviceRig(const std::vector<DeviceSpec>& devices)
    {
        for (const auto& d : devices) backend.addDevice(d.uid, d.inputs, d.outputs, d.rate);
        dialog.setDelegate(&delegate);
        dialog.viewDidAppear();
    }
};

// The alert is null for a pair that passes; otherwise it is the full expected text, with both
// rates to two decimals.
struct RateCase {
    double in, out;
    bool passes;
    const char* alert;
};

class RateRule : public ::testing::TestWithParam<RateCase> {};

// One input-only and one output-only device, so that each side has its own rate. Equality alone is
// not enough (44100 twice is refused), nor are two supported rates that differ (48000 with 96000).
TEST_P(RateRule, InputAndOutputMustBeEqualAndFortyEightOrNinetySixKilohertz)
{
    const auto& c = GetParam();
    DeviceRig rig({{"in", 2, 0, c.in}, {"out", 0, 2, c.out}});
    rig.dialog.confirmClicked();
    EXPECT_EQ(rig.delegate.launches.size(), c.passes ? 1u : 0u);
    EXPECT_EQ(rig.dialog.isClosed(), c.passes);
    if (c.alert) {
        ASSERT_EQ(rig.alerts.messages.size(), 1u);
        EXPECT_EQ(rig.alerts.messages[0], c.alert);
    } else {
        EXPECT_TRUE(rig.alerts.messages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RateRule,
    ::testing::Values(
        RateCase{44100, 48000, false,
                 "Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are currently "
                 "supported. Now 44100.00 Hz for in and 48000.00 Hz for out"},
        RateCase{44100, 44100, false,
                 "Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are currently "
                 "supported. Now 44100.00 Hz for in and 44100.00 Hz for out"},
        RateCase{96000, 96000, true, nullptr}, RateCase{48000, 48000, true, nullptr},
        RateCase{48000, 96000, false,
                 "Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are currently "
                 "supported. Now 48000.00 Hz for in and 96000.00 Hz for out"}));

TEST(PreferencesDialog, TheRateCheckLeavesNoAudioClientOrConnectionBehind)
{
    // The engine keeps running on its own devices whatever the outcome: the check only
    // reads rates, and its output unit is never started and goes with the check.
    for (double outRate : {44100.0, 48000.0}) {
        // 44100 is refused and 48000 is launched, so the clean-up is checked on both ways out of
        // the rate check.
        DeviceRig rig({{"in", 2, 0, 48000}, {"out", 0, 2, outRate}});
        rig.dialog.confirmClicked();
        EXPECT_EQ(rig.delegate.launches.size(), outRate == 48000.0 ? 1u : 0u);
        EXPECT_TRUE(rig.backend.clients().empty()) << outRate;
        EXPECT_TRUE(rig.backend.connections().empty()) << outRate;
    }
}

TEST(PreferencesDialog, NoInputDeviceGivesTheRateAlertWithZero)
{
    DeviceRig rig({{"out", 0, 2, 48000}});
    EXPECT_TRUE(rig.dialog.inputItems().empty());
    rig.dialog.confirmClicked();
    ASSERT_EQ(rig.alerts.messages.size(), 1u);
    // A missing input has an empty name and a rate of 0, hence the two spaces after "for". As 0
    // never equals 48000, the ordinary rate alert covers this case.
    EXPECT_NE(rig.alerts.messages[0].find("Now 0.00 Hz for  and 48000.00 Hz for out"), std::string::npos);
}

TEST(PreferencesDialog, NoOutputDeviceGivesThePreviousDeviceAlert)
{
    DeviceRig rig({});
    rig.dialog.confirmClicked();
    ASSERT_EQ(rig.alerts.messages.size(), 1u);
    // rfind from position 0 tests for a prefix. With no devices at all there is this one alert and
    // no rate alert, so the missing output is dealt with ahead of the rates.
    EXPECT_EQ(rig.alerts.messages[0].rfind("Can't find previous device.", 0), 0u);
}

TEST(PreferencesDialog, ADeviceWithInputsAndOutputsIsConfirmedOnBothSides)
{
    DeviceRig rig({{"a", 2, 2, 48000}});
    EXPECT_EQ(rig.dialog.inputItems(), rig.dialog.outputItems());
    rig.dialog.confirmClicked();
    ASSERT_EQ(rig.delegate.launches.size(), 1u);
    EXPECT_EQ(rig.delegate.launches[0].in, "a");
    EXPECT_EQ(rig.delegate.launches[0].out, "a");
}

// A stored number of seconds and whether the countdown begins on its own with it.
struct CountdownCase {
    int seconds;
    bool starts;
};

class CountdownBounds : public ::testing::TestWithParam<CountdownCase> {};

// Both ends of the range count as inside: 5 and 100 start, 4 and 101 do not. Outside it only the
// automatic start is dropped: the previous show can still be launched by hand, and the field shows
// the stored number unclamped.
TEST_P(CountdownBounds, StartsOnlyFromFiveToAHundredSeconds)
{
    PrefsRig rig;
    rig.storePrevious(1, GetParam().seconds);
    auto& d = rig.open();
    EXPECT_TRUE(d.previousEnabled());
    EXPECT_EQ(d.countdownRunning(), GetParam().starts);
    EXPECT_EQ(d.launchTimeText(), std::to_string(GetParam().seconds));
    // The stored devices are preselected in place of the controller's.
    EXPECT_EQ(d.inputItems()[d.selectedInput()], "usb");
}

INSTANTIATE_TEST_SUITE_P(Table, CountdownBounds,
                         ::testing::Values(CountdownCase{4, false}, CountdownCase{5, true}, CountdownCase{100, true},
                                           CountdownCase{101, false}));

TEST(PreferencesDialog, CountdownLaunchesThePreviousShowAtTheLastTick)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    auto& d = rig.open();
    std::vector<std::string> labels;
    // Set after the dialog has opened, so the first label is the one of the first tick, "4
    // seconds", and the starting 5 is not recorded.
    d.onChanged = [&] { labels.push_back(d.statusText()); };
    rig.scheduler.advance(4.0);
    EXPECT_TRUE(rig.delegate.launches.empty());
    EXPECT_EQ(labels.back(), "Launching automatically in 1 seconds...");
    // The fifth second brings the count to 0, and the launch comes with that same tick, not one
    // later. It closes the dialog and ends the timer.
    rig.scheduler.advance(1.0);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Launching automatically in 4 seconds...", "Launching automatically in 3 seconds...",
                          "Launching automatically in 2 seconds...", "Launching automatically in 1 seconds...",
                          "Launching automatically in 0 seconds..."}));
    ASSERT_EQ(rig.delegate.launches.size(), 1u);
    EXPECT_EQ(rig.delegate.launches[0].file, rig.showFile);
    EXPECT_EQ(rig.delegate.launches[0].in, "usb");
    EXPECT_TRUE(d.isClosed());
    EXPECT_FALSE(d.countdownRunning());
}

TEST(PreferencesDialog, ASecondAppearanceRestartsTheCountdownInsteadOfAddingOne)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    auto& d = rig.open();
    rig.scheduler.advance(2.0);
    // After two seconds 3 are left, and appearing again sets the count back to 5. Four more
    // seconds leave 1, so nothing may have launched yet; a surviving first timer would have done
    // so after 3. The ten seconds that follow would show a second launch if two timers were
    // running.
    d.viewDidAppear();
    rig.scheduler.advance(4.0);
    EXPECT_TRUE(rig.delegate.launches.empty());
    rig.scheduler.advance(10.0);
    EXPECT_EQ(rig.delegate.launches.size(), 1u);
}

TEST(PreferencesDialog, CountdownRunsThroughAModalAlert)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    rig.open();
    // Stays in force until the end of the test, so all five ticks have to arrive while the
    // scheduler is in its modal state, as when an alert is open.
    ModalScope modal(rig.scheduler);
    rig.scheduler.advance(5.0);
    EXPECT_EQ(rig.delegate.launches.size(), 1u);
}

TEST(PreferencesDialog, DevicesGoneAtTheEndOfTheCountdownAlertAndStop)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    auto& d = rig.open();
    // Removed after the dialog has appeared, so the countdown started with both devices present
    // and has to look for them again at its end. Advancing 10 seconds for a countdown of 5 also
    // shows that the alert comes once and is not repeated by later ticks.
    rig.backend.removeDevice("usb");
    rig.scheduler.advance(10.0);
    EXPECT_TRUE(rig.delegate.launches.empty());
    EXPECT_EQ(rig.alerts.messages, (std::vector<std::string>{"Audio devices not yet available (usb - usb)!"}));
    EXPECT_FALSE(d.isClosed());
    EXPECT_FALSE(d.countdownRunning());
}

TEST(PreferencesDialog, CancelDuringTheCountdownNeverLaunches)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    auto& d = rig.open();
    rig.scheduler.advance(2.0);
    // Three seconds are still left here. The ten that follow would launch the show if closing the
    // dialog left its timer alive.
    d.cancelClicked();
    rig.scheduler.advance(10.0);
    EXPECT_TRUE(rig.delegate.launches.empty());
    EXPECT_TRUE(d.isClosed());
}

TEST(PreferencesDialog, ConfirmDuringTheCountdownStopsIt)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    // Added before open() so that it is listed, as the third entry, index 2.
    rig.backend.addDevice("odd", 2, 2, 44100);
    auto& d = rig.open();
    d.selectInput(2);  // "odd": fails the rate rule
    // The output is still "usb" at 48000 Hz, so 44100 Hz on the input is refused and the dialog
    // stays open. The countdown must end even though the confirmation failed, or the stored show
    // would start behind the operator's back. The single alert is the one about the rates.
    d.confirmClicked();
    rig.scheduler.advance(10.0);
    EXPECT_TRUE(rig.delegate.launches.empty());
    EXPECT_EQ(rig.alerts.messages.size(), 1u);
}

TEST(PreferencesDialog, MissingShowFileOrDeviceKeepsPreviousOff)
{
    PrefsRig rig;
    rig.storePrevious(1, 5);
    // The stored devices are present, so the missing file alone is enough to switch the previous
    // show off, both the button and the countdown.
    rig.showExists = false;
    auto& d = rig.open();
    EXPECT_FALSE(d.previousEnabled());
    EXPECT_FALSE(d.countdownRunning());
}

TEST(PreferencesDialog, PreviousAfterTheOutputDeviceWentGivesThePreviousDeviceAlert)
{
    PrefsRig rig;
    // Automatic launch is off, so no countdown interferes and the click is the only trigger. The
    // device goes after the button was enabled. A click gives a different alert from the one at
    // the end of a countdown, which says the devices are not yet available.
    rig.storePrevious(0, 5);
    auto& d = rig.open();
    rig.backend.removeDevice("usb");
    d.previousClicked();
    ASSERT_EQ(rig.alerts.messages.size(), 1u);
    EXPECT_EQ(rig.alerts.messages[0].rfind("Can't find previous device.", 0), 0u);
    EXPECT_TRUE(rig.delegate.launches.empty());
}

// What is typed, what the field shows afterwards and what is stored. No stored value means that
// the defaults keep the earlier 10.
struct SecondsCase {
    const char* typed;
    const char* shown;
    std::optional<int> stored;
};

class SecondsField : public ::testing::TestWithParam<SecondsCase> {};

// Numbers outside 5 to 100 are pulled to the nearer end in the field but not stored: 3 shows 5,
// 250 shows 100. Numbers inside are stored and the text is left as typed, so " 7s" is read as 7
// and still shows " 7s". "abc" holds no number and ends up at 5, also without being stored. Every
// case stops the running countdown.
TEST_P(SecondsField, ClampsWithoutStoringOrStores)
{
    PrefsRig rig;
    rig.storePrevious(1, 10);
    auto& d = rig.open();
    ASSERT_TRUE(d.countdownRunning());
    d.setLaunchTimeText(GetParam().typed);
    d.secondsChanged();
    EXPECT_EQ(d.launchTimeText(), GetParam().shown);
    EXPECT_EQ(rig.defaults.object("autoLaunchTime").intValue(), GetParam().stored.value_or(10));
    EXPECT_FALSE(d.countdownRunning());
}

INSTANTIATE_TEST_SUITE_P(Table, SecondsField,
                         ::testing::Values(SecondsCase{"3", "5", std::nullopt}, SecondsCase{"250", "100", std::nullopt},
                                           SecondsCase{"60", "60", 60}, SecondsCase{" 7s", " 7s", 7},
                                           SecondsCase{"abc", "5", std::nullopt}));

TEST(PreferencesDialog, CheckBoxIsStoredAndStopsTheCountdown)
{
    PrefsRig rig;
    rig.storePrevious(1, 10);
    auto& d = rig.open();
    d.launchChanged(0);
    EXPECT_FALSE(d.countdownRunning());
    EXPECT_EQ(rig.defaults.object("autoLaunch"), Value(0));
    // A second object on the same path reads the file afresh, which proves that the change reached
    // the disk and not just memory.
    Defaults reread(rig.defaults.path());
    EXPECT_EQ(reread.object("autoLaunch"), Value(0));
}

// --- User settings dialog ---

struct PrefsStoreRig {
    TempDir dir;
    Defaults defaults{(dir.path / "d.plist").string()};
    UserSettingsManager settings{defaults};
    Alerts alerts;
    RecordingClientManager clients;
    // Declared last because it is built from the settings, alerts and clients above.
    UserPrefsViewController dialog;
    // Without a server the dialog gets a null client manager, and clients stays unused.
    explicit PrefsStoreRig(bool withServer = true) : dialog(settings, alerts, withServer ? &clients : nullptr)
    {
        // Loads the stored settings into the dialog's fields. Tests that change a field do it
        // after this, or it would be overwritten.
        dialog.viewDidAppear();
    }
};

struct ThresholdCase {
    const char* rf;
    const char* bat;
    const char* alert;  // null: saved
};

class ThresholdBounds : public ::testing::TestWithParam<ThresholdCase> {};

// The limits themselves are accepted: 20 and 80 for RF, 1 and 99 for the battery. Text without a
// number, empty or "abc", is refused with the same alert as a number out of range. A refusal
// leaves the dialog open and sends nothing to the clients.
TEST_P(ThresholdBounds, RfTwentyToEightyBatteryOneToNinetyNine)
{
    PrefsStoreRig rig;
    rig.dialog.rfThreshold = GetParam().rf;
    rig.dialog.batThreshold = GetParam().bat;
    rig.dialog.saveAndClose();
    if (GetParam().alert) {
        EXPECT_EQ(rig.alerts.messages, (std::vector<std::string>{GetParam().alert}));
        EXPECT_FALSE(rig.dialog.isClosed());
        EXPECT_TRUE(rig.clients.toEveryone().empty());
    } else {
        EXPECT_TRUE(rig.alerts.messages.empty());
        EXPECT_TRUE(rig.dialog.isClosed());
        // Converted from the same text the dialog was given, so the table needs no extra column
        // for the expected numbers.
        EXPECT_EQ(rig.settings.rfThreshold(), textnum::intValue(GetParam().rf));
        EXPECT_EQ(rig.settings.batThreshold(), textnum::intValue(GetParam().bat));
    }
}

constexpr const char* kRfAlert = "RF alert must be between 20 % and 80 %";
constexpr const char* kBatAlert = "Battery threshold must be between 1 % and 99 %";

INSTANTIATE_TEST_SUITE_P(Table, ThresholdBounds,
                         ::testing::Values(ThresholdCase{"20", "30", nullptr}, ThresholdCase{"80", "30", nullptr},
                                           ThresholdCase{"19", "30", kRfAlert}, ThresholdCase{"81", "30", kRfAlert},
                                           ThresholdCase{"", "30", kRfAlert}, ThresholdCase{"abc", "30", kRfAlert},
                                           ThresholdCase{"50", "1", nullptr}, ThresholdCase{"50", "99", nullptr},
                                           ThresholdCase{"50", "0", kBatAlert}, ThresholdCase{"50", "100", kBatAlert}));

// The thresholds are checked one after the other, and a good RF value goes into the settings at
// once. When the battery then fails, 45 stays in memory, and Cancel does not take it back. The
// defaults have no such key because the save was never reached.
TEST(UserPrefsDialog, RfThresholdIsTakenBeforeTheBatteryCheckButNotSaved)
{
    PrefsStoreRig rig;
    rig.dialog.rfThreshold = "45";
    rig.dialog.batThreshold = "0";
    rig.dialog.saveAndClose();
    EXPECT_EQ(rig.settings.rfThreshold(), 45);
    rig.dialog.cancel();
    EXPECT_EQ(rig.settings.rfThreshold(), 45);
    EXPECT_FALSE(rig.defaults.object("UserSettings").contains("rfThreshold"));
}

TEST(UserPrefsDialog, SaveWritesEverySettingSavesAndSendsStreamChannels)
{
    PrefsStoreRig rig;
    rig.dialog.soloOn = -1;  // mixed counts as off
    rig.dialog.streamingMode = 1;
    rig.dialog.sensitivity = 2;
    rig.dialog.lowSensitivity = 3;
    rig.dialog.disableAllWarnings = 1;
    rig.dialog.recoverFromRF = 0;
    rig.dialog.saveAndClose();
    // -1 is not zero, so a plain conversion to bool would have made this true.
    EXPECT_FALSE(rig.settings.soloOn());
    EXPECT_EQ(rig.settings.streamingMode(), 1);
    EXPECT_EQ(rig.settings.warningSensitivity(), 2);
    EXPECT_EQ(rig.settings.lowSensitivity(), 3);
    EXPECT_TRUE(rig.settings.disableAllWarnings());
    EXPECT_FALSE(rig.settings.rfRecover());
    const Value stored = rig.defaults.object("UserSettings");
    EXPECT_EQ(stored.get("streamingMode"), Value(1));
    EXPECT_EQ(stored.get("soloOn"), Value(false));
    ASSERT_EQ(rig.clients.toEveryone().size(), 1u);
    EXPECT_EQ(rig.clients.toEveryone()[0].get("Command"), Value("StreamChannels"));
    // Mode 1 is sent as 2: the message carries the number of channels, one more than the mode.
    EXPECT_EQ(rig.clients.toEveryone()[0].get("Value"), Value(2));
}

// Nothing has been stored in the fresh folder, so these are the values the settings fall back to.
TEST(UserPrefsDialog, OpeningShowsTheStore)
{
    PrefsStoreRig rig;
    EXPECT_EQ(rig.dialog.soloOn, 1);
    EXPECT_EQ(rig.dialog.sensitivity, 1);
    EXPECT_EQ(rig.dialog.rfThreshold, "50");
    EXPECT_EQ(rig.dialog.batThreshold, "30");
    EXPECT_EQ(rig.dialog.recoverFromRF, 1);
}

TEST(UserPrefsDialog, ASaveThatChangesNothingStillSavesAndSends)
{
    PrefsStoreRig rig;
    // Opening the dialog writes nothing, so the entry found after the save must come from the save
    // itself.
    ASSERT_TRUE(rig.defaults.object("UserSettings").isNull());
    rig.dialog.saveAndClose();
    EXPECT_EQ(rig.defaults.object("UserSettings").get("rfThreshold"), Value(50));
    ASSERT_EQ(rig.clients.toEveryone().size(), 1u);
    EXPECT_EQ(rig.clients.toEveryone()[0].get("Command"), Value("StreamChannels"));
    // The untouched mode is 0, sent as one channel.
    EXPECT_EQ(rig.clients.toEveryone()[0].get("Value"), Value(1));
}

TEST(UserPrefsDialog, StreamChannelsOfTheLargestStoredModeDoesNotOverflow)
{
    PrefsStoreRig rig;
    // Adding one to the largest 32-bit number would overflow, which is undefined for a signed int.
    // The value sent stays at that largest number.
    rig.dialog.streamingMode = std::numeric_limits<std::int32_t>::max();
    rig.dialog.saveAndClose();
    ASSERT_EQ(rig.clients.toEveryone().size(), 1u);
    EXPECT_EQ(rig.clients.toEveryone()[0].get("Value"), Value(std::numeric_limits<std::int32_t>::max()));
}

// The defaults file cannot be written (here a plain file stands where its folder should be):
// the operator is told which file, and otherwise the save goes on as usual.
TEST(UserPrefsDialog, AFailedWriteAlertsWithTheFileAndStillAppliesAndSends)
{
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the plain file is in place
    // before a path below it is used. No folder can be made under a file, so the write fails
    // whatever rights the test runs with.
    std::ofstream(dir.path / "blocker") << "x";
    const std::string path = (dir.path / "blocker" / "d.plist").string();
    Defaults defaults{path};
    UserSettingsManager settings{defaults};
    Alerts alerts;
    RecordingClientManager clients;
    UserPrefsViewController dialog(settings, alerts, &clients);
    // Called by hand because this test builds its own objects: the rig's defaults file lies in a
    // writable folder.
    dialog.viewDidAppear();
    dialog.rfThreshold = "60";
    dialog.saveAndClose();

    EXPECT_EQ(alerts.messages, std::vector<std::string>{UserPrefsViewController::saveFailedAlert(path)});
    // The expected text above comes from the dialog's own function, so this checks separately that
    // it really names the file.
    EXPECT_NE(alerts.messages.at(0).find(path), std::string::npos);
    EXPECT_EQ(settings.rfThreshold(), 60);
    EXPECT_TRUE(dialog.isClosed());
    ASSERT_EQ(clients.toEveryone().size(), 1u);
    EXPECT_EQ(clients.toEveryone()[0].get("Command"), Value("StreamChannels"));
}

TEST(UserPrefsDialog, WithoutAServerTheSaveStillCompletes)
{
    // False passes a null client manager, so the save has nobody to tell about the channels and
    // must still run to the end and close.
    PrefsStoreRig rig(false);
    rig.dialog.saveAndClose();
    EXPECT_TRUE(rig.dialog.isClosed());
}

}  // namespace
