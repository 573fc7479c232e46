/*
 * Checks the functions that build a default show, judge a show file and lay out the group buttons,
 * with no window, device or disk involved. The helpers below build the contents of a file as Value
 * trees, which go to checkShowFile together with the device's input and output counts. Its result
 * is either a refusal with one alert, or an accepted show with a sorted channel list and an output
 * pair. An output pair the device lacks is the case between: the show is accepted, the pair falls
 * back to 0 and an alert says so.
 */
#include "app/ShowModel.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

Value entry(const std::string& number, bool enabled = false, bool soloed = false)
{
    Value e = Value::dictionary(
        {{"channelNumber", Value(number)}, {"channelName", Value("x" + number)}, {"channelEnabled", Value(enabled)}});
    // The key is added only for a soloed channel, since default entries have no such key either.
    if (soloed) e.set("channelSoloed", Value(true));
    return e;
}

// `pair` is a Value and not an int, so a test can also pass one of the wrong kind. Without it the
// key is left out altogether, which is a case of its own.
Value showWith(Value::List entries, std::optional<Value> pair = std::nullopt)
{
    Value d =
        Value::dictionary({{"chanList", Value::array(std::move(entries))}, {"groupList", show::defaultGroupList()}});
    if (pair) d.set("outputChannel", *pair);
    return d;
}

// Numbers run from 1. The first `enabledCount` entries are enabled and the next `soloedExtra` are
// soloed without being enabled: numbered(65, 64, 1) enables 1 to 64 and only solos 65.
Value::List numbered(int count, int enabledCount, int soloedExtra = 0)
{
    Value::List out;
    for (int n = 1; n <= count; ++n)
        out.push_back(
            entry(show::channelNumberText(n), n <= enabledCount, n > enabledCount && n <= enabledCount + soloedExtra));
    return out;
}

}  // namespace

TEST(ShowModel, DefaultShowOfSixteenInputs)
{
    const Value groups = show::defaultGroupList();
    ASSERT_EQ(groups.size(), 9u);
    EXPECT_EQ(groups.at(0).get("groupName").string(), "None");
    for (int g = 1; g <= 8; ++g) EXPECT_EQ(groups.at(g).get("groupName").string(), "Gr " + std::to_string(g));

    const Value chans = show::defaultChannelList(16);
    ASSERT_EQ(chans.size(), 16u);
    const char* numbers[] = {"01", "02", "03", "04", "05", "06", "07", "08",
                             "09", "10", "11", "12", "13", "14", "15", "16"};
    for (int i = 0; i < 16; ++i) {
        const Value& e = chans.at(i);
        EXPECT_EQ(e.get("channelNumber"), Value(numbers[i]));
        EXPECT_EQ(e.get("channelName"), Value("Ch " + std::to_string(i + 1)));
        // Only the first channel starts enabled.
        EXPECT_EQ(e.get("channelEnabled"), Value(i == 0));
        EXPECT_EQ(e.get("detectionDisabled"), Value(false));
        EXPECT_EQ(e.get("rfDisabled"), Value(false));
        // Gain and pan start as text, not as numbers, and the comparison is by kind as well as
        // content.
        EXPECT_EQ(e.get("channelGain"), Value("0.0"));
        EXPECT_EQ(e.get("channelPan"), Value("0"));
        EXPECT_EQ(e.get("groupNames"), Value::array({Value("Gr 1"), Value("Gr 2"), Value("Gr 3"), Value("Gr 4")}));
        EXPECT_FALSE(e.contains("groupIndex"));
        EXPECT_FALSE(e.contains("deviceName"));
        EXPECT_FALSE(e.contains("channelSoloed"));
    }
    EXPECT_EQ(show::defaultChannelList(0).size(), 0u);
    // A negative count gives an empty list, just as 0 does.
    EXPECT_EQ(show::defaultChannelList(-3).size(), 0u);
    // None of the sixteen entries has a groupIndex; they count as group 0, which is listed once.
    EXPECT_TRUE(show::usedGroupNumbers(chans) == std::vector<std::int32_t>{0});
}

// Each row gives one file and the number of inputs, and expects either silence or exactly one
// alert, so a file with a fault must not collect further messages.
TEST(ShowModel, RefusalsAndAcceptance)
{
    struct Case {
        const char* what;
        std::optional<Value> file;
        int inputs;
        bool accepted;
        std::string alert;
    };
    Value::List bigNumbers;
    for (int n = 1; n <= 65; ++n) bigNumbers.push_back(entry(std::to_string(n), true));
    Value badEntryKind = showWith({entry("01", true)});
    // Changes the value inside the finished tree: the key is known but holds text where a bool
    // belongs.
    badEntryKind["chanList"][0].set("channelEnabled", Value("yes"));
    Value notArray = showWith({});
    notArray.set("chanList", Value::dictionary());
    Value groupNotDict = showWith({entry("01", true)});
    // One string among the dictionaries is enough to have the whole file refused.
    groupNotDict["groupList"].append(Value("Gr 9"));
    Value pairString = showWith({entry("01", true)}, Value("1"));
    // Replaces the default groups by `count` new ones. The entry at index 0 counts too, so 256
    // entries are the most that pass.
    auto withGroups = [](int count) {
        Value file = showWith({entry("01", true)});
        Value::List groups;
        for (int g = 0; g < count; ++g)
            groups.push_back(Value::dictionary({{"groupName", Value("G" + std::to_string(g))}}));
        file.set("groupList", Value::array(std::move(groups)));
        return file;
    };

    // The rows sit on both sides of each limit. The rows about 64 channels use 128 inputs, so that
    // the check of the channel amount does not refuse them first. A soloed channel counts like an
    // enabled one, so 64 + 1 makes 65, and "02" and "2" are the same number and clash.
    const std::vector<Case> cases = {
        {"17 entries on 16 inputs", showWith(numbered(17, 1)), 16, false, show::channelAmountAlert(17, 16)},
        {"16 entries on 16 inputs", showWith(numbered(16, 1)), 16, true, ""},
        {"65 enabled on 128 inputs", showWith(numbered(65, 65)), 128, false, show::tooManyEnabledAlert(65)},
        {"64 enabled and one soloed", showWith(numbered(65, 64, 1)), 128, false, show::tooManyEnabledAlert(65)},
        {"64 enabled", showWith(numbered(64, 64)), 128, true, ""},
        {"number 0", showWith({entry("00", true)}), 16, false, show::badChannelNumbersAlert(16)},
        {"number beyond inputs", showWith({entry("17", true)}), 16, false, show::badChannelNumbersAlert(16)},
        {"number not a number", showWith({entry("abc", true)}), 16, false, show::badChannelNumbersAlert(16)},
        {"repeated number", showWith({entry("02"), entry("2", true)}), 16, false, show::badChannelNumbersAlert(16)},
        {"not readable", std::nullopt, 16, false, show::unreadableFileAlert()},
        {"root is an array", Value::array({Value(1)}), 16, false, show::unreadableFileAlert()},
        {"chanList not an array", notArray, 16, false, show::unreadableFileAlert()},
        {"entry value of a wrong kind", badEntryKind, 16, false, show::unreadableFileAlert()},
        {"group entry not a dictionary", groupNotDict, 16, false, show::unreadableFileAlert()},
        {"outputChannel a string", pairString, 16, false, show::unreadableFileAlert()},
        {"no lists at all", Value::dictionary(), 16, true, ""},
        {"256 groups", withGroups(256), 16, true, ""},
        {"257 groups", withGroups(257), 16, false, show::tooManyGroupsAlert(257)},
        {"5,000 groups", withGroups(5000), 16, false, show::tooManyGroupsAlert(5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two outputs and, in the accepted rows, no stored pair, so no output alert can mix with
        // the one expected.
        const show::OpenResult r = show::checkShowFile(c.file, c.inputs, 2);
        EXPECT_EQ(r.accepted, c.accepted);
        if (c.alert.empty())
            EXPECT_TRUE(r.alerts.empty());
        else
            EXPECT_EQ(r.alerts, std::vector<std::string>{c.alert});
    }
}

TEST(ShowModel, AlertTexts)
{
    EXPECT_EQ(show::channelAmountAlert(17, 16),
              "Channel amount (17) in file doesn't match with the channels in current hardware (16)!");
    // The pair is the index of its first channel, counted from 0, while the text counts from 1:
    // pair 3 is shown as channels 4-5 and the fallback, pair 0, as 1-2.
    EXPECT_EQ(show::outputPairAlert(3, 4),
              "Output channels in file (4-5) are not available in current hardware (4 channels available)!. "
              "Output is now set to channels 1-2.");
    EXPECT_EQ(show::tooManyGroupsAlert(300), "Too many groups in file: 300, at most 256 may be!");
}

// A pair takes two neighbouring outputs, so it fits from 0 up to outputs - 2: on 4 outputs pair 2
// is the last that fits, and 3 would need a fifth output.
TEST(ShowModel, OutputPairAgainstDevice)
{
    struct Case {
        int outputs;
        std::optional<Value> pair;
        int expected;
        bool alert;
    };
    // Without a stored pair the result is 0 and there is no alert. The value 1LL << 40 has only
    // zeros in its low 32 bits, so cutting it to an int before the range check would turn it into
    // the valid pair 0.
    const std::vector<Case> cases = {
        {4, Value(2), 2, false},
        {4, Value(3), 0, true},
        {4, Value(-1), 0, true},
        {2, Value(0), 0, false},
        {2, Value(1), 0, true},
        {2, std::nullopt, 0, false},
        {8, Value(6), 6, false},
        {4, Value(1LL << 40), 0, true},
        // Pairs at the ends of the integer range: refused without overflow.
        {4, Value(std::numeric_limits<long long>::max()), 0, true},
        {4, Value(std::numeric_limits<long long>::max() - 1), 0, true},
        {4, Value(std::numeric_limits<long long>::min()), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs);
        const show::OpenResult r = show::checkShowFile(showWith(numbered(2, 1), c.pair), 16, c.outputs);
        // Even a pair that does not fit leaves the show accepted; only the pair is replaced.
        ASSERT_TRUE(r.accepted);
        EXPECT_EQ(r.outputChannel, c.expected);
        EXPECT_EQ(r.alerts.size(), c.alert ? 1u : 0u);
    }
    const show::OpenResult r = show::checkShowFile(showWith(numbered(2, 1), Value(3)), 16, 4);
    EXPECT_EQ(r.alerts, std::vector<std::string>{show::outputPairAlert(3, 4)});
}

// Mixes number texts with and without a leading zero and adds a key of its own to one entry, which
// must move along with that entry when the list is sorted.
TEST(ShowModel, OpenedEntriesAreSortedByNumberAndKeepEveryKey)
{
    Value a = entry("10");
    a.set("custom", Value(3.5));
    const show::OpenResult r = show::checkShowFile(showWith({a, entry("02"), entry("1", true)}), 16, 2);
    ASSERT_TRUE(r.accepted);
    ASSERT_EQ(r.chanList.size(), 3u);
    // The text stays as written in the file: "1" is sorted by its value but not rewritten to "01".
    EXPECT_EQ(r.chanList.at(0).get("channelNumber"), Value("1"));
    EXPECT_EQ(r.chanList.at(1).get("channelNumber"), Value("02"));
    EXPECT_EQ(r.chanList.at(2).get("channelNumber"), Value("10"));
    EXPECT_EQ(r.chanList.at(2).get("custom"), Value(3.5));
    // Both the list and its entries must be open to change, since an opened show goes on being
    // edited.
    EXPECT_TRUE(r.chanList.isMutable());
    EXPECT_TRUE(r.chanList.at(0).isMutable());
}

// "3", "03" and "003" have the same value, so they must keep the order they came in. Sorting by
// text would give 003, 03, 1, 12, 2, 3 instead.
TEST(ShowModel, SortIsStableByIntegerValue)
{
    Value::List xs;
    for (const char* n : {"3", "03", "1", "12", "2", "003"}) {
        Value e = entry(n);
        xs.push_back(e);
    }
    show::sortByChannelNumber(xs);
    std::vector<std::string> got;
    for (const auto& e : xs) got.push_back(e.get("channelNumber").string());
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "03", "003", "12"}));
}

TEST(ShowModel, GroupButtonFrames)
{
    // Nine groups: each of the eight buttons is an eighth of the view wide.
    for (int g = 1; g <= 8; ++g) {
        // The count includes the "None" group, which has no button: nine groups share 800 among
        // eight buttons, 100 each. In height 50 leaves 40 after 5 above and 5 below.
        const show::Frame f = show::groupButtonFrame(g, 9, 800, 50);
        EXPECT_DOUBLE_EQ(f.x, (g - 1) * 100.0);
        EXPECT_DOUBLE_EQ(f.y, 5.0);
        EXPECT_DOUBLE_EQ(f.w, 100.0);
        EXPECT_DOUBLE_EQ(f.h, 40.0);
    }
    // Widths are single precision.
    const show::Frame f = show::groupButtonFrame(2, 4, 100, 30);
    // Four groups make three buttons. The comparison is exact on purpose: a third of 100 in float
    // differs from the double in the sixth decimal place, so a width worked out in double would
    // fail here.
    EXPECT_EQ(f.w, static_cast<double>(100.0f / 3.0f));
    EXPECT_EQ(f.x, static_cast<double>(100.0f / 3.0f));
}

TEST(ShowModel, ShowDictionaryLeavesAbsentUidsOut)
{
    // The input device has no UID and the output device has one, so a single call shows both
    // outcomes.
    const Value d = show::showDictionary(show::defaultChannelList(2), show::defaultGroupList(), 2, std::nullopt,
                                         std::string("out"));
    // Comparing the whole key list shows that inputDeviceUID is missing, not stored as an empty
    // text, and that nothing else slipped in.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"chanList", "groupList", "outputChannel", "outputDeviceUID"}));
    EXPECT_EQ(d.get("outputChannel"), Value(2));
}
