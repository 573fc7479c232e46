/*
 * Checks two ways into the log: logLine and logf reach the installed sink at once, while
 * logFromAudioThread queues its message until drainAudioLog passes it on and returns how many it
 * took. The sink and the queue outlive a single test, so CapturedLog swaps the sink for its own
 * lifetime and puts the old one back.
 */
#include "base/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct CapturedLog {
    std::vector<std::string> lines;
    LogSink previous;
    CapturedLog()
    {
        // Drained before the swap, so messages left by an earlier test go to the old sink and do
        // not appear in lines.
        drainAudioLog();
        previous = setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~CapturedLog() { setLogSink(previous); }
};

TEST(Log, MainThreadLinesGoStraightToTheSink)
{
    CapturedLog log;
    logLine("hello");
    logf("n=%d", 5);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"hello", "n=5"}));
}

TEST(Log, AudioThreadLinesWaitForTheDrainAndKeepTheirOrder)
{
    CapturedLog log;
    logFromAudioThread("first");
    logFromAudioThread("second");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(drainAudioLog(), 2);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(drainAudioLog(), 0);
}

TEST(Log, LongAudioMessagesAreCutNotOverrun)
{
    CapturedLog log;
    std::string big(5000, 'x');
    logFromAudioThread(big.c_str());
    logFromAudioThread(nullptr);
    drainAudioLog();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_GT(log.lines[0].size(), 100u);
    EXPECT_LT(log.lines[0].size(), 5000u);
    EXPECT_EQ(log.lines[1], "");
}

TEST(Log, AFullQueueDropsAndReportsTheCount)
{
    CapturedLog log;
    for (int i = 0; i < 300; ++i) logFromAudioThread("m");
    // The queue holds 256 messages, so 300 - 256 = 44 are lost. The drain's result leaves out the
    // extra report line.
    EXPECT_EQ(droppedAudioLogMessages(), 44u);
    EXPECT_EQ(drainAudioLog(), 256);
    EXPECT_EQ(log.lines.back(), "audio log: 44 messages dropped");
    EXPECT_EQ(droppedAudioLogMessages(), 0u);
}

TEST(Log, ManyWritersLoseNothingThatFits)
{
    CapturedLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i) logFromAudioThread(("w" + std::to_string(t)).c_str());
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(drainAudioLog(), 200);
}

}  // namespace
