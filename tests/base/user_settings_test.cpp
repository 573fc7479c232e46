/*
 * Checks how UserSettingsManager turns the record stored under "UserSettings" into nine settings
 * and how it writes them back. The fixture gives each of its tests a new directory, and data
 * passes between steps through the plist file there: one Defaults object writes and synchronizes,
 * goes out of scope, and a new one on the same path feeds the next manager. Results are compared
 * as a plain copy of all nine settings. The last test uses the shared instance instead of the
 * fixture.
 */
#include "base/Defaults.h"
#include "base/Log.h"
#include "base/Plist.h"
#include "base/UserSettingsManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

// The tables and snapshot() fill this by position, so the order of the fields is part of their
// meaning. Swapping two fields of the same type would still compile and silently exchange their
// expected values.
struct Settings {
    bool soloOn, debugTextOn, disableAllWarnings, rfRecover;
    int warningSensitivity, lowSensitivity, rfThreshold, batThreshold, streamingMode;
};

Settings snapshot(const UserSettingsManager& m)
{
    return {m.soloOn(),         m.debugTextOn(), m.disableAllWarnings(), m.rfRecover(),    m.warningSensitivity(),
            m.lowSensitivity(), m.rfThreshold(), m.batThreshold(),       m.streamingMode()};
}

// Each field has its own non-fatal check, so one run shows every setting that differs, and the
// context tells which table row or step it belongs to.
void expectSettings(const Settings& got, const Settings& want, const std::string& context)
{
    EXPECT_EQ(got.soloOn, want.soloOn) << context;
    EXPECT_EQ(got.debugTextOn, want.debugTextOn) << context;
    EXPECT_EQ(got.disableAllWarnings, want.disableAllWarnings) << context;
    EXPECT_EQ(got.rfRecover, want.rfRecover) << context;
    EXPECT_EQ(got.warningSensitivity, want.warningSensitivity) << context;
    EXPECT_EQ(got.lowSensitivity, want.lowSensitivity) << context;
    EXPECT_EQ(got.rfThreshold, want.rfThreshold) << context;
    EXPECT_EQ(got.batThreshold, want.batThreshold) << context;
    EXPECT_EQ(got.streamingMode, want.streamingMode) << context;
}

class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X characters, so it needs a writable
        // buffer and not a literal. The pointer it returns refers to that buffer; the assignment
        // to dir_ copies the text before the buffer goes away.
        std::string tmpl = "/tmp/lumvara-settings-XXXXXX";
        dir_ = ::mkdtemp(tmpl.data());
        path_ = dir_ + "/defaults.plist";
        // Log lines are dropped during the test. The sink that was in place is handed back here
        // and restored in TearDown, so that tests running later in the process keep it.
        previousSink_ = setLogSink([](const std::string&) {});
    }
    void TearDown() override
    {
        setLogSink(previousSink_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_, path_;
    LogSink previousSink_;
};

// These apply when no dictionary is stored at all. They are not the fallbacks for single missing
// keys: an empty record gives soloOn false and warningSensitivity 0, where these have true and 1.
const Settings kDefaults{true, false, false, true, 1, 0, 50, 30, 0};

}  // namespace

TEST_F(UserSettingsTest, LoadingFollowsTheAbsentKeyRules)
{
    struct Case {
        const char* name;
        Value stored;  // what "UserSettings" holds; null for nothing stored
        Settings expected;
    };
    // Once a dictionary exists, a missing soloOn reads as false and a missing sensitivity or
    // streaming mode as 0, while rfRecover, rfThreshold and batThreshold fall back to true, 50 and
    // 30. A stored debugTextOn is ignored and comes up false. Values of other kinds are converted:
    // " 4x" gives 4, 80.9 gives 80 and true gives 1. Numbers are not limited to a range, so -5 and
    // 7 come through as stored.
    const Case cases[] = {
        {"first start", Value(), kDefaults},
        {"not a dictionary", Value("junk"), kDefaults},
        {"empty record", Value::dictionary(), {false, false, false, true, 0, 0, 50, 30, 0}},
        {"only rfThreshold 70",
         Value::dictionary({{"rfThreshold", Value(70)}}),
         {false, false, false, true, 0, 0, 70, 30, 0}},
        {"debug text stored on",
         Value::dictionary({{"soloOn", Value(true)}, {"debugTextOn", Value(true)}}),
         {true, false, false, true, 0, 0, 50, 30, 0}},
        {"full record",
         Value::dictionary({{"soloOn", Value(false)},
                            {"debugTextOn", Value(false)},
                            {"warningSensitivity", Value(3)},
                            {"lowSensitivity", Value(2)},
                            {"streamingMode", Value(1)},
                            {"disableAllWarnings", Value(true)},
                            {"rfRecover", Value(false)},
                            {"rfThreshold", Value(-5)},
                            {"batThreshold", Value(0)}}),
         {false, false, true, false, 3, 2, -5, 0, 1}},
        {"readings of other kinds",
         Value::dictionary({{"soloOn", Value("YES")},
                            {"rfRecover", Value(0)},
                            {"warningSensitivity", Value(" 4x")},
                            {"rfThreshold", Value(80.9)},
                            {"batThreshold", Value(true)}}),
         {true, false, false, false, 4, 0, 80, 1, 0}},
        {"values the store keeps whatever they are",
         Value::dictionary({{"streamingMode", Value(7)}, {"lowSensitivity", Value(-1)}, {"soloOn", Value(true)}}),
         {true, false, false, true, 0, -1, 50, 30, 7}},
    };
    for (const Case& c : cases) {
        // All rows use one path; without this, a row that stores nothing would load the record of
        // the row before it.
        std::remove(path_.c_str());
        {
            Defaults d(path_);
            if (!c.stored.isNull()) d.set("UserSettings", c.stored);
            // An unrelated key puts something in the file even for the row without a record, so
            // that row tests a missing key and not just a missing file.
            d.set("Other", Value(1));
            ASSERT_TRUE(d.synchronize());
        }
        Defaults d(path_);
        UserSettingsManager m(d);
        expectSettings(snapshot(m), c.expected, c.name);
    }
}

TEST_F(UserSettingsTest, SettersChangeOnlyTheRunningProgram)
{
    {
        Defaults d(path_);
        UserSettingsManager m(d);
        m.setSoloOn(false);
        m.setRfThreshold(90);
        m.setStreamingMode(1);
        EXPECT_FALSE(m.soloOn());
        EXPECT_EQ(m.rfThreshold(), 90);
        EXPECT_EQ(m.streamingMode(), 1);
        // This writes what Defaults holds, which the setters have not touched. The next manager
        // therefore still starts from kDefaults, although a synchronize took place.
        d.synchronize();
    }
    Defaults d(path_);
    UserSettingsManager next(d);
    expectSettings(snapshot(next), kDefaults, "next start");
}

TEST_F(UserSettingsTest, SaveWritesAllNineKeysInOrderWithTheirKinds)
{
    {
        Defaults d(path_);
        // The old record has a key that must disappear, which shows that saving replaces the
        // record whole and does not merge into it. The separate "Settings" entry must survive.
        d.set("UserSettings", Value::dictionary({{"stale", Value("x")}, {"rfThreshold", Value(1)}}));
        d.set("Settings", Value("kept"));
        ASSERT_TRUE(d.synchronize());
    }
    {
        Defaults d(path_);
        // Loading that old record gives soloOn false, since the key is missing. The test never
        // sets it, so false is also what gets saved.
        UserSettingsManager m(d);
        m.setDebugTextOn(true);
        m.setWarningSensitivity(2);
        m.setLowSensitivity(3);
        m.setStreamingMode(1);
        m.setDisableAllWarnings(true);
        m.setRfRecover(false);
        m.setRfThreshold(65);
        m.setBatThreshold(-20);
        m.saveSettings();  // synchronizes by itself
    }
    // Reading the file directly leaves Defaults and the manager out of the check, so a mistake
    // made alike in saving and loading cannot hide.
    PlistResult file = readPlistDictionaryFile(path_);
    ASSERT_TRUE(file.ok()) << file.error;
    EXPECT_EQ(file.value.get("Settings"), Value("kept"));
    const Value& record = file.value.get("UserSettings");
    // Key order needs its own check, because dictionary equality ignores it. The comparison below
    // does tell a bool from an integer, so it covers the kinds.
    EXPECT_EQ(record.keys(), (std::vector<std::string>{"soloOn", "debugTextOn", "warningSensitivity", "lowSensitivity",
                                                       "streamingMode", "disableAllWarnings", "rfRecover",
                                                       "rfThreshold", "batThreshold"}));
    EXPECT_EQ(record, Value::dictionary({{"soloOn", Value(false)},
                                         {"debugTextOn", Value(true)},
                                         {"warningSensitivity", Value(2)},
                                         {"lowSensitivity", Value(3)},
                                         {"streamingMode", Value(1)},
                                         {"disableAllWarnings", Value(true)},
                                         {"rfRecover", Value(false)},
                                         {"rfThreshold", Value(65)},
                                         {"batThreshold", Value(-20)}}))
        << record.debugString();

    Defaults d(path_);
    UserSettingsManager next(d);
    expectSettings(snapshot(next), {false, false, true, false, 2, 3, 65, -20, 1}, "after save (debug text off again)");
}

TEST(UserSettingsShared, IsMadeOnceWhicheverThreadComesFirst)
{
    UserSettingsManager* seen[4] = {};
    std::thread threads[4];
    // Each thread takes its own copy of i, as the loop variable moves on, and writes a different
    // slot, so no lock is needed. The slots are read only after the joins.
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&seen, i] { seen[i] = &UserSettingsManager::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, &UserSettingsManager::sharedInstance());
    EXPECT_FALSE(UserSettingsManager::sharedInstance().debugTextOn());
}
