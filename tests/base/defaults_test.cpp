/*
 * Checks the defaults store by writing property lists to a temporary folder, saving through one
 * Defaults object and loading through another, so that what is compared has really passed through
 * the file. Changes stay in memory until synchronize, which reports success without writing when
 * nothing changed. The tests centre on not losing data: a file that cannot be read is moved or
 * copied to a ".bad" name before it is replaced, and a value the format cannot hold is refused
 * when it is set. Log lines are captured by the fixture, since several outcomes are told apart by
 * what was logged.
 */
#include "base/Defaults.h"
#include "base/Log.h"
#include "base/Plist.h"
#include "support/FifoGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps a private folder and a captured log for each test. The "lumvara" folder inside is
// deliberately not created here, so a first save has to make it.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = "/tmp/lumvara-defaults-XXXXXX";
        dir_ = ::mkdtemp(tmpl.data());
        path_ = dir_ + "/lumvara/defaults.plist";
        // The sink captures this fixture, so TearDown must put the previous one back before the
        // fixture is destroyed; a later log line would otherwise reach a dead object.
        previousSink_ = setLogSink([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override
    {
        setLogSink(previousSink_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Replaces the whole file with the given bytes. When the folder is already there, mkdir fails
    // and the result is ignored, which lets a loop call this repeatedly.
    void writeRaw(const std::string& bytes)
    {
        ::mkdir((dir_ + "/lumvara").c_str(), 0700);
        std::ofstream f(path_, std::ios::binary);
        f << bytes;
    }
    static std::string readRaw(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    bool logMentions(const std::string& text) const
    {
        // Searches everything logged since the last clear, so a test clears log_ first when the
        // message must come from one particular step.
        for (const auto& line : log_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::string dir_;
    std::string path_;
    std::vector<std::string> log_;
    LogSink previousSink_;
};

// Sets a variable, or unsets it when the value is null, and puts the earlier state back at the end
// of the scope. Nested objects for different variables can be combined freely.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadOld_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    // The old value is held as a copy, because changing the environment may invalidate what getenv
    // returned. hadOld_ separates a variable that was unset from one that was set but empty.
    std::string name_, old_;
    bool hadOld_ = false;
};

}  // namespace

TEST(DefaultsPath, FollowsXdgConfigHome)
{
    ScopedEnv home("HOME", "/home/operator");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(Defaults::defaultPath(), "/srv/conf/lumvara/defaults.plist");
    }
    // Unset, empty and relative values all fall back to .config under HOME. The cast gives the
    // list a single element type; a bare nullptr beside string literals would not let it be
    // deduced.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/conf"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(Defaults::defaultPath(), "/home/operator/.config/lumvara/defaults.plist");
    }
}

TEST_F(DefaultsTest, MissingFileReadsEmptyQuietlyAndSaveCreatesIt)
{
    Defaults d(path_);
    EXPECT_EQ(d.dictionaryRepresentation(), Value::dictionary());
    EXPECT_FALSE(d.loadFailed());
    // A missing file is a normal first run, unlike an unreadable one: no failure flag and no log
    // line.
    EXPECT_TRUE(log_.empty());

    ASSERT_TRUE(d.synchronize());
    EXPECT_FALSE(exists(path_)) << "nothing changed, nothing written";

    d.set("PreviousShowFile", Value("/shows/a.lmf"));
    d.set("autoLaunch", Value(true));
    d.set("autoLaunchTime", Value(10));
    d.set("UserIPS", Value::array({Value::array({Value("127.0.0.5"), Value(3)})}));
    // Set and removed before any save, so the key must not turn up in the file.
    d.set("Gone", Value(1));
    d.remove("Gone");
    EXPECT_EQ(d.object("autoLaunchTime"), Value(10));
    EXPECT_TRUE(d.object("absent").isNull());
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(log_.empty());

    Defaults again(path_);
    EXPECT_EQ(again.object("PreviousShowFile"), Value("/shows/a.lmf"));
    EXPECT_EQ(again.object("autoLaunch"), Value(true)) << "stays a boolean";
    EXPECT_EQ(again.object("autoLaunchTime"), Value(10)) << "stays an integer";
    EXPECT_EQ(again.object("UserIPS").at(0).at(1), Value(3));
    EXPECT_FALSE(again.contains("Gone"));
    // Keys come back in the order in which they were first set, not sorted.
    EXPECT_EQ(again.dictionaryRepresentation().keys(),
              (std::vector<std::string>{"PreviousShowFile", "autoLaunch", "autoLaunchTime", "UserIPS"}));

    again.remove("autoLaunch");
    again.set("autoLaunchTime", Value());  // null removes
    ASSERT_TRUE(again.synchronize());
    Defaults third(path_);
    EXPECT_FALSE(third.contains("autoLaunch"));
    EXPECT_FALSE(third.contains("autoLaunchTime"));
    EXPECT_TRUE(third.contains("PreviousShowFile"));
}

TEST_F(DefaultsTest, UnreadableFileReadsEmptyAndIsKeptBeforeItIsReplaced)
{
    // An empty file belongs here too: unlike a missing one it counts as a failed load.
    const std::string cases[] = {
        "",
        std::string("\x00\x01\x02garbage\xff", 11),
        "<?xml version=\"1.0\"?><plist><array><integer>1</integer></array></plist>",  // not a dictionary
        "<plist><dict><key>autoLaunchTime</key><integer>12x</integer></dict></plist>",
        "<plist><dict><key>autoLaunch</key></dict></plist>",
        "<plist><dict><key>UserSettings</key><dict>",  // cut short
    };
    for (const std::string& bad : cases) {
        log_.clear();
        // The copy left by the previous case is removed, so the check on ".bad" below can only be
        // met by this round's save.
        std::remove((path_ + ".bad").c_str());
        writeRaw(bad);

        Defaults d(path_);
        EXPECT_EQ(d.dictionaryRepresentation(), Value::dictionary()) << bad;
        EXPECT_TRUE(d.loadFailed()) << bad;
        EXPECT_TRUE(logMentions(path_)) << "a log line names the file: " << bad;

        // A synchronize with nothing to save leaves the file alone.
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(readRaw(path_), bad);

        // Clearing here makes sure that the ".bad" message comes from the save and not from the
        // load.
        log_.clear();
        d.set("PreviousShowFile", Value("/x.lmf"));
        ASSERT_TRUE(d.synchronize()) << bad;
        EXPECT_EQ(readRaw(path_ + ".bad"), bad) << "the old content is kept";
        EXPECT_TRUE(logMentions(".bad")) << "replacing it is logged";
        EXPECT_FALSE(d.loadFailed());

        Defaults after(path_);
        EXPECT_FALSE(after.loadFailed());
        EXPECT_EQ(after.object("PreviousShowFile"), Value("/x.lmf"));
    }
}

// A FIFO in the file's place: the store starts empty at once (no waiting for a writer), and
// the first save moves the FIFO aside as the ".bad" copy and writes a regular file.
TEST_F(DefaultsTest, FifoInPlaceOfTheFileIsNeitherWaitedOnNorLost)
{
    ASSERT_EQ(::mkdir((dir_ + "/lumvara").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);

    FifoGuard guard(path_);
    Defaults d(path_);
    EXPECT_TRUE(d.loadFailed());
    EXPECT_TRUE(logMentions("not a regular file"));

    d.set("autoLaunch", Value(true));
    ASSERT_TRUE(d.synchronize());
    // stat examines the FIFO without opening it; reading it back as the other tests do could wait
    // for a writer.
    struct stat st {};
    ASSERT_EQ(::stat((path_ + ".bad").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO itself is what is kept";
    Defaults after(path_);
    EXPECT_EQ(after.object("autoLaunch"), Value(true));
}

TEST_F(DefaultsTest, UnreadableFileIsNotReplacedWhenNoCopyCanBeKept)
{
    const std::string bad = "not a property list";
    writeRaw(bad);
    // A non-empty folder where the copy would go: neither a write nor a rename can replace it.
    ASSERT_EQ(::mkdir((path_ + ".bad").c_str(), 0700), 0);
    std::ofstream((path_ + ".bad/keep").c_str()) << "x";

    Defaults d(path_);
    d.set("PreviousShowFile", Value("/x.lmf"));
    log_.clear();
    // With no place for the copy, the save has to fail and leave the original bytes untouched,
    // rather than replace content that exists nowhere else.
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(readRaw(path_), bad);
    EXPECT_TRUE(logMentions("not saving"));
}

TEST_F(DefaultsTest, AValueTheFileCannotHoldIsRefusedAndTheRestStillSaves)
{
    Defaults d(path_);
    const Value good = Value::dictionary({{"name", Value("ok")}});
    d.set("Settings", good);
    ASSERT_TRUE(d.synchronize());

    struct Case {
        const char* name;
        std::string key;
        Value value;
    };
    Value deep = Value::array();
    // Starts from one array and wraps it kPlistMaxDepth times, so the value has one level more
    // than the limit: a limit of 3 would give 4 nested arrays. The root dictionary adds another
    // level in the file.
    for (int i = 0; i < kPlistMaxDepth; ++i) deep = Value::array({deep});
    const Case cases[] = {
        {"null inside an array", "Settings", Value::array({Value()})},
        {"null inside a dictionary", "Settings",
         Value::dictionary({{"chanList", Value::array({Value::dictionary({{"groupIndex", Value()}})})}})},
        {"control character in text", "Settings", Value::dictionary({{"name", Value("bell\x07")}})},
        {"text that is not UTF-8", "PreviousShowFile", Value("/shows/\xff.lmf")},
        {"key with a control character", std::string("Key\x01"), Value(1)},
        {"nested too deeply under the root", "Settings", deep},
    };
    for (const Case& c : cases) {
        log_.clear();
        // The refusal happens in set, not at the save, so one bad value cannot block the keys
        // around it. A refused value does not erase the key either: "Settings" still holds what
        // was saved before.
        d.set(c.key, c.value);
        EXPECT_FALSE(log_.empty()) << c.name;
        EXPECT_TRUE(logMentions("not storing")) << c.name;
        EXPECT_EQ(d.object("Settings"), good) << c.name << ": the key keeps what it held";
        EXPECT_FALSE(d.contains("PreviousShowFile")) << c.name;
    }

    // Other keys still reach the file.
    d.set("autoLaunch", Value(true));
    ASSERT_TRUE(d.synchronize());
    Defaults again(path_);
    EXPECT_EQ(again.object("Settings"), good);
    EXPECT_EQ(again.object("autoLaunch"), Value(true));
}

TEST(DefaultsShared, IsOneInstanceOnTheDefaultPath)
{
    Defaults& a = Defaults::standardUserDefaults();
    // Comparing addresses shows that both calls return the same object, not two stores that could
    // overwrite each other's file.
    EXPECT_EQ(&a, &Defaults::standardUserDefaults());
    EXPECT_EQ(a.path(), Defaults::defaultPath());
}
