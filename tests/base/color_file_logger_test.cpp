/*
 * Checks the colour lookups against fixed tables and the file logger against real files in a
 * temporary folder. The colour tests keep no state, while the logger's state is process-wide: its
 * switch, its folder, its shared instance and the clock it reads. The fixture therefore gives each
 * logger test a fresh folder and puts that state back afterwards. Where logging is switched on, a
 * test calls switchOn first, then sharedInstance, which starts an empty log, then write, and
 * judges the result by reading the file back.
 */
#include "base/ColorHelper.h"
#include "base/FileLogger.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RGBAColor rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1.0}; }

// Gives an empty string for a missing file as well as for an empty one, so a test that must tell
// them apart also asks exists().
std::string readRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// getline drops the newline and adds no entry after a final one, so "a\nb\n" counts as two lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(ColorHelper, GroupTable)
{
    const RGBAColor expected[] = {rgb(0x76, 0x76, 0x76), rgb(238, 229, 78),     rgb(0x60, 0xA9, 0xF0),
                                  rgb(0xF6, 0x8F, 0x1D), rgb(0x2D, 0xFF, 0x72), rgb(0xF5, 0x00, 0xAF),
                                  rgb(0x2B, 0xEC, 0xF8), rgb(0xF5, 0x00, 0x5E), rgb(0xF7, 0xF6, 0xF6)};
    for (int g = 0; g <= 8; ++g) EXPECT_EQ(ColorHelper::colorForGroup(g), expected[g]) << "group " << g;

    const RGBAColor one = ColorHelper::colorForGroup(1);
    // Multiplying back by 255 can round in the last bits, so the channels use the tolerant
    // comparison; alpha is not scaled and must be exactly 1.
    EXPECT_DOUBLE_EQ(one.red * 255, 238);
    EXPECT_DOUBLE_EQ(one.green * 255, 229);
    EXPECT_DOUBLE_EQ(one.blue * 255, 78);
    EXPECT_EQ(one.alpha, 1.0);

    // Groups outside 0 to 8, the extremes of the 32-bit range included, are expected to be opaque
    // black.
    for (std::int32_t g :
         {9, -1, 100, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(ColorHelper::colorForGroup(g), rgb(0, 0, 0)) << "group " << g;
}

TEST(ColorHelper, HexStrings)
{
    struct Case {
        const char* text;
        RGBAColor expected;
    };
    // The digits form one number whose low 24 bits are the colour, so "#1" is 0x000001 and blue is
    // 1. The overlong case tells clamping from wrapping: the low 24 bits of FFFFFFFFFF00 alone
    // would be FFFF00, yellow, while the clamped 0xFFFFFFFF gives white.
    const Case cases[] = {
        {"#FF0000", rgb(255, 0, 0)},
        {"#00ff00", rgb(0, 255, 0)},
        {"X0000FF", rgb(0, 0, 255)},       // the first character is skipped whatever it is
        {"\u00e90000FF", rgb(0, 0, 255)},  // also when it is not ASCII
        {"\u20ac0000FF", rgb(0, 0, 255)},
        {"\U0001F600FF", rgb(0, 0, 0)},        // one UTF-16 unit of a pair is skipped: no digits follow
        {"#12345G99", rgb(0x01, 0x23, 0x45)},  // digits up to the first other character
        {"#1", rgb(0, 0, 1)},
        {"", rgb(0, 0, 0)},
        {"#", rgb(0, 0, 0)},
        {"#zz", rgb(0, 0, 0)},
        {"# FF", rgb(0, 0, 0)},
        {"#AB123456", rgb(0x12, 0x34, 0x56)},   // the top byte is not a colour
        {"#FFFFFFFFFF00", rgb(255, 255, 255)},  // more than 32 bits stays at the maximum
    };
    for (const Case& c : cases) EXPECT_EQ(ColorHelper::colorFromHexString(c.text), c.expected) << '"' << c.text << '"';
}

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so it needs a buffer it may change,
        // not a literal.
        std::string tmpl = "/tmp/lumvara-filelog-XXXXXX";
        dir_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override
    {
        fileLoggerTesting::restore();
        // A test may have installed a clock that lives on its own stack, so the pointer is dropped
        // before a later test can read the time through it.
        fileLoggerTesting::setWallClock(nullptr);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
};

TEST_F(FileLoggerTest, SwitchedOffItTouchesNothing)
{
    fileLoggerTesting::restore();
    EXPECT_FALSE(FileLogger::useLogger());

    char exe[4096];
    // readlink adds no terminating zero, so the path below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string exePath(exe, static_cast<std::size_t>(n));
    const std::string expected = exePath.substr(0, exePath.find_last_of('/')) + "/LVLogFile.txt";
    EXPECT_EQ(FileLogger::logFile(), expected);

    // A log may already lie beside the test binary, so the test compares presence and content
    // before and after instead of demanding that no file exists.
    const bool existed = exists(expected);
    const std::string before = existed ? readRaw(expected) : std::string();
    FileLogger::sharedInstance();
    FileLogger::write("should not appear");
    EXPECT_EQ(exists(expected), existed);
    if (existed) {
        EXPECT_EQ(readRaw(expected), before);
    }
}

TEST_F(FileLoggerTest, SwitchedOnEachRunStartsANewLogAndWriteAppendsOneLine)
{
    const std::string path = dir_ + "/LVLogFile.txt";
    std::ofstream(path) << "from an earlier run\n";

    fileLoggerTesting::switchOn(dir_);
    EXPECT_TRUE(FileLogger::useLogger());
    EXPECT_EQ(FileLogger::logFile(), path);
    EXPECT_EQ(readRaw(path), "from an earlier run\n") << "nothing happens before the instance is made";

    FileLogger& logger = FileLogger::sharedInstance();
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(readRaw(path), "");

    FileLogger::write("Input device: system");
    FileLogger::write("grüße: with a colon");
    EXPECT_EQ(&FileLogger::sharedInstance(), &logger);
    const auto got = lines(readRaw(path));
    ASSERT_EQ(got.size(), 2u);
    const std::regex stamp(R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}:)");
    EXPECT_TRUE(std::regex_search(got[0], stamp)) << got[0];
    // The stamp takes 19 characters and the colon after it one more, so the message starts at
    // index 20, whatever colons it holds itself.
    EXPECT_EQ(got[0].substr(20), "Input device: system");
    EXPECT_EQ(got[1].substr(20), "grüße: with a colon");
}

TEST_F(FileLoggerTest, TimeStampIsLocalTime)
{
    // The value is copied because setenv may invalidate the pointer from getenv; later the pointer
    // only tells whether TZ was set at all.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    ManualWallClock clock(1700000000.75);  // 2023-11-14 22:13:20.75 UTC
    fileLoggerTesting::setWallClock(&clock);

    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(FileLogger::timeNow(), "14-11-2023 22:13:20");
    ::setenv("TZ", "XST-2", 1);  // two hours east of UTC: past midnight
    ::tzset();
    EXPECT_EQ(FileLogger::timeNow(), "15-11-2023 00:13:20");
    clock.set(946684800.0);  // 2000-01-01 00:00:00 UTC
    EXPECT_EQ(FileLogger::timeNow(), "01-01-2000 02:00:00");

    fileLoggerTesting::switchOn(dir_);
    FileLogger::sharedInstance();
    FileLogger::write("x");
    EXPECT_EQ(readRaw(dir_ + "/LVLogFile.txt"), "01-01-2000 02:00:00:x\n");

    // A clock reading no calendar can show gives a fixed stamp, not an undefined conversion.
    for (double t : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300}) {
        clock.set(t);
        EXPECT_EQ(FileLogger::timeNow(), "00-00-0000 00:00:00") << t;
    }

    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(FileLoggerTest, MissingFileIsMadeAgainAndAnUnwritableOneLosesTheLine)
{
    fileLoggerTesting::switchOn(dir_);
    FileLogger::sharedInstance();
    const std::string path = dir_ + "/LVLogFile.txt";
    std::remove(path.c_str());
    FileLogger::write("after removal");
    EXPECT_EQ(lines(readRaw(path)).size(), 1u);

    fileLoggerTesting::switchOn(dir_ + "/no/such/folder");
    FileLogger::sharedInstance();
    FileLogger::write("lost");  // no crash, no file
    // Looking for the topmost missing folder also shows that the logger made no parent folders.
    EXPECT_FALSE(exists(dir_ + "/no"));
}
