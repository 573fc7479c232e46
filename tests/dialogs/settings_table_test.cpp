// The channel I/O table's rules: the checks of names, gains, pans and group names with
// their alerts and corrections, the enabled count, the selected-row rules of the check
// boxes and the group pop-up, the output pair list, and what confirmation and closing hand
// back.
#include "dialogs/SettingsViewController.h"

#include "base/Alerter.h"
#include "base/Value.h"
#include "support/dialogs/ChannelTableRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Only records, so the rules can be tested without a window or focus.
class Alerts : public Alerter {
public:
    void showAlert(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

// Keeps the calls in order, so a test can require that the channels are handed back before the
// close is reported.
class Handback : public SettingsViewControllerDelegate {
public:
    void channelsChanged(const Value& channels, const Value& groups, std::int32_t output) override
    {
        calls.push_back("channelsChanged");
        channelList = channels;
        groupList = groups;
        outputChannel = output;
    }
    void ioWindowClosed() override { calls.push_back("ioWindowClosed"); }
    std::vector<std::string> calls;
    Value channelList;
    Value groupList;
    // Empty until channelsChanged is called, which tells "nothing handed back" from a handed back
    // -1.
    std::optional<std::int32_t> outputChannel;
};

// Runs the logic without a dialog: tests store a value as a cell would, then call the action that
// follows it. The alerts and the delegate's records survive a second open(), so tests that loop
// over cases clear the alerts themselves.
class Table : public ::testing::Test {
protected:
    void open(int rows = 8, int outputs = 8, int previous = 0)
    {
        table.setChannelAmount(rows);
        table.setOutputChannelCount(outputs);
        table.setPrevOutputChannel(previous);
        // Both lists are replaced whole, so keys that an earlier case set or removed do not leak
        // into the next.
        table.channelList() = tablerows::channels(rows);
        table.groupList() = tablerows::groups();
        table.setDelegate(&handback);
        table.onChanged = [this] { ++redraws; };
        table.viewDidAppear();
    }
    // Gives a reference into the logic's own list, so writing through it bypasses setChannelValue.
    // It is looked up afresh at each call because open() replaces the list.
    Value& row(int r) { return table.channelList()[static_cast<std::size_t>(r)]; }
    bool enabled(int r) { return row(r).get("channelEnabled").boolValue(); }
    void setAllEnabled(int count)
    {
        for (int r = 0; r < static_cast<int>(table.channelList().size()); ++r)
            row(r).set("channelEnabled", Value(r < count));
    }

    Alerts alerts;
    Handback handback;
    // Is given the address of the alerter, so that must be declared first.
    SettingsViewController table{&alerts};
    int redraws = 0;
};

}  // namespace

TEST_F(Table, NamesAreCheckedInUtf16UnitsAndCutBeforeASurrogatePair)
{
    // The same character is four bytes in UTF-8, so neither a byte count nor a count of characters
    // gives the length the limit is measured in.
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, two UTF-16 units
    struct Case {
        const char* what;
        std::optional<std::string> typed;  // none: the key is missing
        std::string after;
        bool alert;
    };
    // The limit is 12 units. "Guitar left" has 11 and the clef needs two, so a cut at 12 would
    // split the pair and the name ends at 11. "Guitar lef" has 10, so the clef just fits and only
    // the "x" goes. The accented name is 24 bytes long but 12 units, and passes.
    const std::vector<Case> cases = {
        {"12 characters pass", "Lead Vocal12", "Lead Vocal12", false},
        {"13 are cut to 12", "Lead Vocal123", "Lead Vocal12", true},
        {"12 units with accents pass",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
        {"a pair across the limit is left out whole", "Guitar left" + clef, "Guitar left", true},
        {"a pair inside the limit stays", "Guitar " + clef + "abc", "Guitar " + clef + "abc", false},
        {"a pair ending at the limit stays", "Guitar lef" + clef + "x", "Guitar lef" + clef, true},
        {"a missing name becomes a space", std::nullopt, " ", false},
        {"an empty name stays", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(3);
        alerts.messages.clear();
        if (c.typed)
            table.setChannelValue(1, "channelName", Value(*c.typed));
        else
            row(1).remove("channelName");
        // The second argument says whether Return ended the edit; false keeps the selection rules
        // out of this test.
        table.textFieldCellDidChange(1, false);
        EXPECT_EQ(row(1).get("channelName"), Value(c.after));
        EXPECT_EQ(alerts.messages, c.alert ? std::vector<std::string>{"Max 12 chars"} : std::vector<std::string>{});
        // The check runs over the whole table, so a neighbour with a valid name must come through
        // unchanged.
        EXPECT_EQ(row(0).get("channelName"), Value("Ch 1"));
    }
}

TEST_F(Table, GainsAndPansOutsideTheirRangesAlertAndBecomeZero)
{
    // NaN compares false with everything, so a check that only asks "below the minimum or above
    // the maximum" would let it pass. The range check has to refuse it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        Value typed;
        // When unchanged, the value keeps its type as well: the text "-6.0" is accepted as a
        // number but stays text.
        std::optional<Value> after;  // none: unchanged
        bool alert;
    };
    // Both ends of each range are allowed: 12.0 and -48.0 pass, 12.1 and -48.5 do not. Text is
    // checked by its number, so "13" is refused like 13. What is refused becomes the number 0.0.
    const std::vector<Case> cases = {
        {"channelGain", Value(-48.0), std::nullopt, false},
        {"channelGain", Value(12.0), std::nullopt, false},
        {"channelGain", Value(12.1), Value(0.0), true},
        {"channelGain", Value(-48.5), Value(0.0), true},
        {"channelGain", Value("-6.0"), std::nullopt, false},
        {"channelGain", Value("13"), Value(0.0), true},
        {"channelGain", Value(nan), Value(0.0), true},
        {"channelGain", Value(std::numeric_limits<double>::infinity()), Value(0.0), true},
        {"channelGain", Value(), Value(0.0), false},  // missing: 0.0 without an alert
        {"channelPan", Value(-100), std::nullopt, false},
        {"channelPan", Value(100.0), std::nullopt, false},
        {"channelPan", Value(-101), Value(0.0), true},
        {"channelPan", Value("101"), Value(0.0), true},
        {"channelPan", Value(nan), Value(0.0), true},
        {"channelPan", Value(), Value(0.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.typed.debugString());
        open(2);
        alerts.messages.clear();
        // A null value in the case table stands for a missing key, which is filled with 0.0
        // without an alert since nobody typed anything wrong.
        if (c.typed.isNull())
            row(1).remove(c.key);
        else
            table.setChannelValue(1, c.key, c.typed);
        table.textFieldCellDidChange(1, false);
        EXPECT_EQ(row(1).get(c.key), c.after ? *c.after : c.typed);
        const std::string message = std::string(c.key) == "channelGain" ? "Allowed gain values from -48.0 to +12 dB"
                                                                        : "Allowed pan values from -100 to +100";
        EXPECT_EQ(alerts.messages, c.alert ? std::vector<std::string>{message} : std::vector<std::string>{});
    }
}

TEST_F(Table, EachBadValueAlertsInPassAndRowOrder)
{
    open(4);
    // The bad values are stored in mixed order, pans first and the name last, so the alerts can
    // only come out as expected if the names are checked first, then the gains, then the pans.
    table.setChannelValue(3, "channelPan", Value(-101));
    table.setChannelValue(0, "channelPan", Value(200));
    table.setChannelValue(2, "channelGain", Value(20.0));
    table.setChannelValue(1, "channelGain", Value(-60.0));
    table.setChannelValue(3, "channelName", Value("A name far too long"));
    // Row 0 is named as the edited one, yet the bad values in all four rows are found: one name,
    // two gains and two pans make five alerts.
    table.textFieldCellDidChange(0, false);
    EXPECT_EQ(alerts.messages, (std::vector<std::string>{"Max 12 chars", "Allowed gain values from -48.0 to +12 dB",
                                                         "Allowed gain values from -48.0 to +12 dB",
                                                         "Allowed pan values from -100 to +100",
                                                         "Allowed pan values from -100 to +100"}));
    for (int r = 0; r < 4; ++r) {
        // A corrected cell holds the number 0.0 and an untouched one still the text "0.0" it was
        // created with, so this also shows that valid cells are not rewritten.
        EXPECT_EQ(row(r).get("channelGain"), r == 1 || r == 2 ? Value(0.0) : Value("0.0")) << r;
        EXPECT_EQ(row(r).get("channelPan"), r == 0 || r == 3 ? Value(0.0) : Value("0")) << r;
    }
    // A second end of editing finds nothing more to say.
    alerts.messages.clear();
    // The first pass stored corrected values, and these must pass the same checks, or each further
    // edit would alert again.
    table.textFieldCellDidChange(0, false);
    EXPECT_TRUE(alerts.messages.empty());
}

TEST_F(Table, GroupNamesRowZeroStaysNoneOthersAreCutToSix)
{
    struct Case {
        int row;
        std::optional<std::string> typed;
        std::string after;
        bool alert;
    };
    // Row 0 always returns to "None", without an alert even for a long name. Elsewhere the limit
    // is six UTF-16 units: "Stri" and a two-unit character fill it exactly and only the "s" is
    // lost, while after "Strin" the pair would end at seven and is dropped whole.
    const std::vector<Case> cases = {
        {0, "Drummers!", "None", false},
        {3, "Drummers!", "Drumme", true},
        {3, "Brass!", "Brass!", false},
        {5, std::nullopt, " ", false},
        {2, "Stri" + std::string("\xF0\x9F\x8E\xBB") + "s", "Stri\xF0\x9F\x8E\xBB", true},
        {2, "Strin" + std::string("\xF0\x9F\x8E\xBB"), "Strin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        open(2);
        alerts.messages.clear();
        if (c.typed)
            table.setGroupName(c.row, *c.typed);
        else
            table.groupList()[static_cast<std::size_t>(c.row)].remove("groupName");
        // Takes no row: the group names are checked as a list, whichever was edited.
        table.groupTextFieldCellDidChange();
        EXPECT_EQ(table.groupList().at(static_cast<std::size_t>(c.row)).get("groupName"), Value(c.after));
        EXPECT_EQ(alerts.messages, c.alert ? std::vector<std::string>{"Max 6 chars"} : std::vector<std::string>{});
    }
}

TEST_F(Table, OutputPairList)
{
    struct Case {
        int outputs;
        int previous;
        std::vector<std::string> items;
        int selected;
    };
    // n outputs give n - 1 pairs, and none below two outputs. A previous index is kept only if it
    // names a pair: with eight outputs the last index is 6, so 7 selects nothing, as does -1.
    const std::vector<Case> cases = {
        {8, 2, {"1-2", "2-3", "3-4", "4-5", "5-6", "6-7", "7-8"}, 2},
        {8, 7, {"1-2", "2-3", "3-4", "4-5", "5-6", "6-7", "7-8"}, -1},
        {2, 0, {"1-2"}, 0},
        {2, -1, {"1-2"}, -1},
        {1, 0, {}, -1},
        {0, 0, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outputs) + " outputs, previous " + std::to_string(c.previous));
        open(2, c.outputs, c.previous);
        EXPECT_EQ(table.outputItems(), c.items);
        EXPECT_EQ(table.selectedOutput(), c.selected);
    }
    // With one output a confirmation hands back -1: no pair chosen.
    open(2, 1, 0);
    // Row 0 starts enabled, so the confirmation is accepted and reaches the delegate.
    table.Dismiss();
    ASSERT_TRUE(handback.outputChannel.has_value());
    EXPECT_EQ(*handback.outputChannel, -1);
}

TEST_F(Table, EnabledCountAndTheLimitOfConfirmation)
{
    struct Case {
        const char* what;
        int enabled;
        // These rows are left out of the label but count towards the limit on confirming.
        int soloedDisabled;  // further rows soloed but not enabled
        std::string label;
        bool red;
        bool closes;
    };
    // Confirming needs at least one enabled row and at most 64 rows that are enabled or soloed. So
    // 63 and one soloed make 64 and close, 64 and one soloed make 65 and are refused though the
    // label is not red, and one soloed row with none enabled is refused too.
    const std::vector<Case> cases = {
        {"none enabled", 0, 0, "0/64 channels enabled", true, false},
        {"one", 1, 0, "1/64 channels enabled", false, true},
        {"64", 64, 0, "64/64 channels enabled", false, true},
        {"65", 65, 0, "65/64 channels enabled", true, false},
        {"64 and one soloed", 64, 1, "64/64 channels enabled", false, false},
        {"63 and one soloed", 63, 1, "63/64 channels enabled", false, true},
        {"none enabled, one soloed", 0, 1, "0/64 channels enabled", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handback = Handback();
        alerts.messages.clear();
        // Each case builds its own logic, because one that has closed hands nothing back on a
        // later confirmation.
        SettingsViewController t(&alerts);
        // Seventy rows leave room for the case with 65 enabled.
        t.channelList() = tablerows::channels(70);
        t.groupList() = tablerows::groups();
        t.setOutputChannelCount(2);
        t.setDelegate(&handback);
        for (int r = 0; r < 70; ++r) {
            Value& e = t.channelList()[static_cast<std::size_t>(r)];
            // Written for each row, so the row that starts enabled does not disturb the count.
            e.set("channelEnabled", Value(r < c.enabled));
            // The soloed rows follow directly after the enabled ones: with 64 enabled, the soloed
            // one is row 64.
            if (r >= c.enabled && r < c.enabled + c.soloedDisabled) e.set("channelSoloed", Value(true));
        }
        t.viewDidAppear();
        EXPECT_EQ(t.channelAmountText(), c.label);
        EXPECT_EQ(t.channelAmountRed(), c.red);
        t.Dismiss();
        if (c.closes) {
            EXPECT_TRUE(alerts.messages.empty());
            EXPECT_EQ(handback.calls, (std::vector<std::string>{"channelsChanged", "ioWindowClosed"}));
            EXPECT_EQ(handback.channelList, t.channelList());
            EXPECT_EQ(*handback.outputChannel, 0);
            EXPECT_TRUE(t.isClosed());
        } else {
            // A refused confirmation alerts, calls no delegate method and leaves the table open
            // for correction.
            EXPECT_EQ(alerts.messages, std::vector<std::string>{"Please enable 1-64 channels"});
            EXPECT_TRUE(handback.calls.empty());
            EXPECT_FALSE(t.isClosed());
        }
    }
}

TEST_F(Table, EnableAndDisableSelectedRows)
{
    open(6);
    row(2).set("channelSoloed", Value(true));
    row(2).set("channelEnabled", Value(true));
    table.setSelectedRows({1, 2, 4});
    table.enableSelected();
    // Rows 1, 2 and 4 together with row 0, which was enabled from the start.
    EXPECT_EQ(table.channelAmountText(), "4/64 channels enabled");
    // The button ignores solo, unlike the enabled check box, which leaves a soloed row enabled.
    table.disableSelected();  // the soloed row too
    for (int r : {1, 2, 4}) EXPECT_FALSE(enabled(r)) << r;
    EXPECT_TRUE(enabled(0));
    EXPECT_EQ(table.channelAmountText(), "1/64 channels enabled");
}

TEST_F(Table, CheckBoxesGiveTheClickedValueToEverySelectedRow)
{
    // Three selected rows, the middle one soloed: clearing the enabled box of one of them
    // disables two; the soloed one stays enabled.
    for (int clicked : {0, 1, 2}) {
        SCOPED_TRACE(clicked);
        open(4);
        for (int r : {0, 1, 2}) row(r).set("channelEnabled", Value(true));
        row(1).set("channelSoloed", Value(true));
        table.setSelectedRows({0, 1, 2});
        table.setChannelValue(clicked, "channelEnabled", Value(false));  // the binding's own store
        // The action is given only the row, so the new value must already be stored there; it is
        // then copied to the other selected rows.
        table.enabledChanged(clicked);
        EXPECT_FALSE(enabled(0));
        EXPECT_TRUE(enabled(1));
        EXPECT_FALSE(enabled(2));
        // Only the soloed row 1 is left, as row 3 was never enabled.
        EXPECT_EQ(table.channelAmountText(), "1/64 channels enabled");
        table.disableSelected();
        EXPECT_FALSE(enabled(1));
    }

    // Soloing a disabled selected row enables it, and the count follows at once.
    open(4);
    table.setSelectedRows({2, 3});
    table.setChannelValue(3, "channelSoloed", Value(true));
    table.soloChanged(3);
    EXPECT_TRUE(row(2).get("channelSoloed").boolValue());
    EXPECT_TRUE(enabled(2));
    EXPECT_TRUE(enabled(3));
    // Row 0 and the two soloed rows.
    EXPECT_EQ(table.channelAmountText(), "3/64 channels enabled");
    // Clearing solo leaves the rows enabled.
    table.setChannelValue(2, "channelSoloed", Value(false));
    table.soloChanged(2);
    EXPECT_FALSE(row(3).get("channelSoloed").boolValue());
    EXPECT_TRUE(enabled(3));

    // The two warning switches copy with no further rule; unselected rows keep theirs.
    struct Case {
        const char* key;
        // A pointer to the method lets one loop run the same checks on both switches.
        void (SettingsViewController::*action)(int);
    };
    for (const Case& c : std::vector<Case>{{"detectionDisabled", &SettingsViewController::disableChanged},
                                           {"rfDisabled", &SettingsViewController::rfWarnChanged}}) {
        SCOPED_TRACE(c.key);
        open(4);
        // Rows 1 and 2 lie between the selected ones, so copying to a range instead of the
        // selection would show.
        table.setSelectedRows({0, 3});
        table.setChannelValue(3, c.key, Value(true));
        (table.*c.action)(3);
        EXPECT_TRUE(row(0).get(c.key).boolValue());
        EXPECT_FALSE(row(1).get(c.key).boolValue());
        EXPECT_FALSE(row(2).get(c.key).boolValue());
        EXPECT_TRUE(row(3).get(c.key).boolValue());
        // Only row 0 counts, as at the start: these switches do not enable a row the way solo
        // does.
        EXPECT_EQ(table.channelAmountText(), "1/64 channels enabled");
    }
}

TEST_F(Table, GroupPopUpGivesTheChangedGroupToTheSelectedRows)
{
    open(5);
    row(4).set("groupIndex", Value(1));
    // Notes the group of each row, with 0 where the key is missing, here 0, 0, 0, 0, 1. This must
    // come before the new choice is stored, since groupChanged() gets no row and finds the changed
    // one by comparing with these notes.
    table.fillGroupHelper();
    table.setSelectedRows({1, 3, 4});
    table.setChannelValue(3, "groupIndex", Value(2));
    // Row 3 now holds 2 where 0 was noted, so 2 goes to the selected rows 1, 3 and 4, replacing
    // the 1 in row 4. The notes are brought up to date for the next choice.
    table.groupChanged();
    EXPECT_EQ(row(1).get("groupIndex"), Value(2));
    EXPECT_EQ(row(3).get("groupIndex"), Value(2));
    EXPECT_EQ(row(4).get("groupIndex"), Value(2));
    EXPECT_FALSE(row(0).contains("groupIndex"));
    EXPECT_FALSE(row(2).contains("groupIndex"));
    EXPECT_EQ(table.groupHelper(), (std::vector<std::int32_t>{0, 2, 0, 2, 2}));

    // The same group chosen again changes no row.
    table.setSelectedRows({0, 3});
    table.setChannelValue(3, "groupIndex", Value(2));
    // Row 3 already had 2 noted, so no difference is found and the selected row 0 gets no group.
    table.groupChanged();
    EXPECT_FALSE(row(0).contains("groupIndex"));
    EXPECT_EQ(table.groupHelper(), (std::vector<std::int32_t>{0, 2, 0, 2, 2}));
}

TEST_F(Table, GroupNamesReachThePopUpsOnlyThroughClicked)
{
    open(3);
    table.setGroupName(2, "Horns");
    table.groupTextFieldCellDidChange();
    EXPECT_EQ(row(0).get("groupNames").at(2), Value("Gr 2"));
    // Copies the names from the group list into each channel row, which is where the pop-ups take
    // them from.
    table.clicked();
    for (int r = 0; r < 3; ++r) {
        const Value& names = row(r).get("groupNames");
        // "None" and eight groups, so the index of a name equals its group number.
        ASSERT_EQ(names.size(), 9u);
        EXPECT_EQ(names.at(0), Value("None"));
        EXPECT_EQ(names.at(2), Value("Horns"));
    }
}

TEST_F(Table, ReturnMovesToTheRowBelowExceptInTheLastRow)
{
    struct Case {
        int edited;
        bool returnPressed;
        std::vector<int> selectedAfter;
    };
    // With eight rows the last index is 7. Return in row 4 replaces the whole selection with row
    // 5, while in row 7 there is no row below to move to.
    const std::vector<Case> cases = {
        {4, true, {5}},
        {7, true, {2, 7}},   // the last row: the selection stays
        {4, false, {2, 7}},  // the edit ended otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edited);
        open(8);
        // Given out of order on purpose: selectedRows() returns them ascending.
        table.setSelectedRows({7, 2});
        table.textFieldCellDidChange(c.edited, c.returnPressed);
        EXPECT_EQ(table.selectedRows(), c.selectedAfter);
    }
}

TEST_F(Table, CancelHandsNothingBackAndClosingIsReportedOnce)
{
    open(3);
    table.setSelectedRows({1});
    table.enableSelected();
    int closes = 0;
    // Acts like a window whose closing reports back to the logic, so viewWillDisappear() runs
    // while cancel() is still at work. Neither this nested call nor the later ones may report the
    // close again.
    table.onClose = [&] {
        ++closes;
        table.viewWillDisappear();
    };
    table.cancel();
    table.cancel();
    table.viewWillDisappear();  // the window's own close after the logic's
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(handback.calls, std::vector<std::string>{"ioWindowClosed"});
    // A confirm after the close hands nothing back.
    table.Dismiss();
    EXPECT_EQ(handback.calls, std::vector<std::string>{"ioWindowClosed"});
}
