/*
 * Drives the application delegate's launch, save, open, new and mute commands and checks what they
 * leave behind in files, defaults, alerts and the engine. A test scripts its rig first, giving
 * panel answers and file contents, because the command reads them while it runs; then it calls the
 * command and inspects what the rig recorded. Each test, and each case of a table, builds its own
 * rig, so recorded calls never carry over. The log sink is the exception: it is set through a free
 * function, so the two tests that replace it put the old one back.
 */
#include "support/app/ControllerRig.h"
#include "base/Log.h"

#include <gtest/gtest.h>

namespace {

// Builds the contents of a show file: enabled channels named "Mic 1" upward, the default groups
// and the output pair. showFile(4, 2) gives four chanList entries and an outputChannel of 2; a
// count above the rig's 16 channels makes a file that must be refused.
Value showFile(int entries, int pair = 0)
{
    Value::List list;
    // Counts from 1 because channel numbers are shown that way, while the engine's channel sets
    // count from 0. Four entries therefore turn up later as {0, 1, 2, 3}.
    for (int n = 1; n <= entries; ++n)
        list.push_back(Value::dictionary({{"channelNumber", Value(show::channelNumberText(n))},
                                          {"channelName", Value("Mic " + std::to_string(n))},
                                          {"channelEnabled", Value(true)}},
                                         true));
    return Value::dictionary({{"chanList", Value::array(list, true)},
                              {"groupList", show::defaultGroupList()},
                              {"outputChannel", Value(pair)}},
                             true);
}

}  // namespace

TEST(AppDelegate, LaunchStartsTheServicesInOrder)
{
    ControllerRig rig;
    rig.app->applicationDidFinishLaunching();
    // The whole list is compared, so the order and the repeated issueReporter call are both fixed;
    // an extra call would fail as well.
    EXPECT_EQ(rig.services.calls, (std::vector<std::string>{"usageReport", "issueReporter", "issueReporter"}));
    EXPECT_EQ(rig.defaults.values[AppDelegate::kUpdaterTestModeKey], Value(true));
    EXPECT_GE(rig.defaults.syncs, 1);
    rig.app->sendFeedback();
    EXPECT_EQ(rig.services.calls.back(), "feedback");
}

TEST(AppDelegate, SaveWithoutPathIsSaveAsAndAddsTheSuffix)
{
    ControllerRig rig;
    rig.start();
    // The answer has no suffix on purpose: the path kept, the file written and the remembered
    // default must all be "/shows/first.lmf".
    rig.panels.saveAnswers = {std::string("/shows/first")};
    rig.app->save();
    EXPECT_EQ(rig.panels.saves, 1);
    EXPECT_EQ(rig.panels.extensions, std::vector<std::string>{"lmf"});
    EXPECT_EQ(rig.panels.modalDepthSeen, 1);
    EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>("/shows/first.lmf"));
    EXPECT_EQ(rig.defaults.values["PreviousShowFile"], Value("/shows/first.lmf"));
    ASSERT_TRUE(rig.memoryFiles.files.count("/shows/first.lmf"));
    EXPECT_EQ(*rig.memoryFiles.files["/shows/first.lmf"], rig.vc->settingsDictionary());

    // Save over the current path: no panel, "PreviousShowFile" unchanged.
    rig.defaults.values["PreviousShowFile"] = Value("/elsewhere.lmf");
    // Changes the show between the two saves. Without a difference, a save that wrote nothing
    // would still leave matching contents; now entry 3 must be soloed in the file.
    rig.vc->longClicked(true, 3);
    rig.app->save();
    EXPECT_EQ(rig.panels.saves, 1);
    EXPECT_EQ(rig.defaults.values["PreviousShowFile"], Value("/elsewhere.lmf"));
    EXPECT_EQ(rig.memoryFiles.files["/shows/first.lmf"]->get("chanList").at(3).get("channelSoloed"), Value(true));

    // A name that already ends in the suffix keeps it once.
    rig.panels.saveAnswers = {std::string("/shows/second.lmf")};
    rig.app->saveAs();
    EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>("/shows/second.lmf"));
}

TEST(AppDelegate, CancelledSaveAsChangesNothing)
{
    ControllerRig rig;
    rig.start();
    rig.panels.saveAnswers = {std::nullopt};
    rig.app->saveAs();
    // Nothing was saved or opened before, so a path here could come only from the cancelled panel.
    EXPECT_FALSE(rig.app->currentPath().has_value());
    EXPECT_TRUE(rig.memoryFiles.files.empty());
    // Asked with count, since operator[] on a map would insert the missing key.
    EXPECT_FALSE(rig.defaults.values.count("PreviousShowFile"));
}

TEST(AppDelegate, FailedSavesAlertAndKeepPathAndPrevious)
{
    ControllerRig rig;
    rig.start();
    // Set before the save so that the write itself fails after the panel has given a name. The
    // path and the default may change only once a write has succeeded.
    rig.memoryFiles.failWrites = true;
    rig.panels.saveAnswers = {std::string("/ro/show.lmf")};
    rig.app->saveAs();
    EXPECT_EQ(rig.alerter.alerts, std::vector<std::string>{AppDelegate::saveFailedAlert("/ro/show.lmf")});
    EXPECT_FALSE(rig.app->currentPath().has_value());
    EXPECT_FALSE(rig.defaults.values.count("PreviousShowFile"));

    rig.memoryFiles.failWrites = false;
    rig.panels.saveAnswers = {std::string("/ok/show.lmf")};
    rig.app->saveAs();
    // Now a plain save fails over an established path. The alert count of 2 covers both failures,
    // and path and default still name the file from the good save in between.
    rig.memoryFiles.failWrites = true;
    rig.app->save();
    EXPECT_EQ(rig.alerter.alerts.size(), 2u);
    EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>("/ok/show.lmf"));
    EXPECT_EQ(rig.defaults.values["PreviousShowFile"], Value("/ok/show.lmf"));
}

TEST(AppDelegate, OpenAppliesPushesAndRemembers)
{
    ControllerRig rig;
    rig.start(16, 4);
    rig.memoryFiles.files["/shows/a.lmf"] = showFile(4, 2);
    rig.panels.openAnswers = {std::string("/shows/a.lmf")};
    // Drops the events of the start, so that front and back below belong to the open alone.
    rig.events.clear();
    const int syncs = rig.defaults.syncs;
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector, so the old sink must return before that
    // vector goes out of scope.
    LogSink old = setLogSink([&lines](const std::string& l) { lines.push_back(l); });
    rig.app->openDocument();
    setLogSink(old);
    EXPECT_EQ(lines, std::vector<std::string>{"file:///shows/a.lmf"});
    // First and last event are fixed, not those between: the engine has to be stopped before the
    // file is applied and started after it.
    EXPECT_EQ(rig.events.front(), "engine.stop");
    EXPECT_EQ(rig.events.back(), "engine.start");
    EXPECT_EQ(rig.panels.extensions, std::vector<std::string>{"lmf"});
    EXPECT_EQ(rig.vc->chanList().size(), 4u);
    EXPECT_EQ(rig.engine.pair, 2);
    EXPECT_EQ(rig.engine.enabled, (ChannelSet{0, 1, 2, 3}));
    EXPECT_EQ(rig.strips.layouts.back().size(), 4u);
    EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>("/shows/a.lmf"));
    EXPECT_EQ(rig.defaults.values["PreviousShowFile"], Value("/shows/a.lmf"));
    EXPECT_GT(rig.defaults.syncs, syncs);
    EXPECT_TRUE(rig.engine.listening);
}

TEST(AppDelegate, OpenLogsTheFileURL)
{
    // The log shows the path as a percent-encoded URL. A space becomes %20, a literal % becomes
    // %25, and ü becomes its two UTF-8 bytes, %C3%BC; slashes stay as they are.
    struct Case {
        std::string path, logged;
    };
    const std::vector<Case> cases = {
        {"/shows/My Show.lmf", "file:///shows/My%20Show.lmf"},
        {"/shows/50%/a#b?.lmf", "file:///shows/50%25/a%23b%3F.lmf"},
        {"/shows/Bühne.lmf", "file:///shows/B%C3%BChne.lmf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ControllerRig rig;
        rig.start(16, 4);
        rig.memoryFiles.files[c.path] = showFile(4, 2);
        rig.panels.openAnswers = {c.path};
        std::vector<std::string> lines;
        LogSink old = setLogSink([&lines](const std::string& l) { lines.push_back(l); });
        rig.app->openDocument();
        setLogSink(old);
        EXPECT_EQ(lines, std::vector<std::string>{c.logged});
        // Encoding is for the log line; the path that later saves use stays unencoded.
        EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>(c.path));
    }
}

TEST(AppDelegate, CancelledOrRefusedOpenKeepsEverythingAndRestartsTheEngine)
{
    // An empty answer means the panel was cancelled, an empty file means the path holds no
    // readable value, and an empty alert text means no alert may appear.
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        std::optional<Value> file;
        std::string alert;
    };
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, std::nullopt, ""},
        {"too many channels", std::string("/s/big.lmf"), showFile(17), show::channelAmountAlert(17, 16)},
        {"garbage", std::string("/s/garbage.lmf"), std::nullopt, show::unreadableFileAlert()},
        {"not a dictionary", std::string("/s/array.lmf"), Value::array({Value(1)}), show::unreadableFileAlert()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControllerRig rig;
        rig.start();
        // Gives the show a path and a remembered file first, so a refused open has something it
        // could wrongly replace.
        rig.panels.saveAnswers = {std::string("/s/current.lmf")};
        rig.app->saveAs();
        const Value before = rig.vc->settingsDictionary();
        if (c.answer) rig.memoryFiles.files[*c.answer] = c.file;
        rig.panels.openAnswers = {c.answer};
        rig.events.clear();
        rig.app->openDocument();
        EXPECT_EQ(rig.vc->settingsDictionary(), before);
        EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>("/s/current.lmf"));
        EXPECT_EQ(rig.defaults.values["PreviousShowFile"], Value("/s/current.lmf"));
        // Exactly one stop and one start, with nothing between: even a cancelled panel stops the
        // engine, so every way out has to start it again.
        EXPECT_EQ(rig.events, (std::vector<std::string>{"engine.stop", "engine.start"}));
        if (c.alert.empty())
            EXPECT_TRUE(rig.alerter.alerts.empty());
        else
            EXPECT_EQ(rig.alerter.alerts, std::vector<std::string>{c.alert});
    }
}

TEST(AppDelegate, OpenThenNewThenSaveAsksForAName)
{
    ControllerRig rig;
    rig.start();
    rig.memoryFiles.files["/shows/a.lmf"] = showFile(4);
    // A copy of the opened file, compared at the end to prove that saving after New did not write
    // over it.
    const Value original = *rig.memoryFiles.files["/shows/a.lmf"];
    rig.panels.openAnswers = {std::string("/shows/a.lmf")};
    rig.app->openDocument();
    // Erased so that New would be caught if it wrote the key again.
    rig.defaults.values.erase("PreviousShowFile");
    rig.app->newDocument();
    EXPECT_FALSE(rig.app->currentPath().has_value());
    EXPECT_EQ(rig.vc->chanList(), show::defaultChannelList(16));
    EXPECT_FALSE(rig.defaults.values.count("PreviousShowFile"));
    rig.panels.saveAnswers = {std::string("/shows/b.lmf")};
    rig.app->save();
    EXPECT_EQ(rig.panels.saves, 1);
    EXPECT_EQ(*rig.memoryFiles.files["/shows/a.lmf"], original);
}

TEST(AppDelegate, RefusedFileAtConfirmationLeavesNoPathSoSaveAsks)
{
    ControllerRig rig;
    // Must be in place before start, which is handed this path to open. Its 20 channels exceed the
    // 16 available, so the file is refused.
    rig.memoryFiles.files["/shows/big.lmf"] = showFile(20);
    rig.start(16, 2, std::string("/shows/big.lmf"));
    EXPECT_FALSE(rig.app->currentPath().has_value());
    // Cancelling is enough here, as the count of panels shown already proves that save asked for a
    // name.
    rig.panels.saveAnswers = {std::nullopt};
    rig.app->save();
    EXPECT_EQ(rig.panels.saves, 1);
}

TEST(AppDelegate, MuteTitles)
{
    ControllerRig rig;
    rig.start();
    // The returned title names what the next toggle will do, so muting gives "Unmute".
    EXPECT_EQ(rig.app->toggleMute(), "Unmute");
    EXPECT_TRUE(rig.engine.muted);
    EXPECT_EQ(rig.app->toggleMute(), "Mute");
    EXPECT_FALSE(rig.engine.muted);
}
