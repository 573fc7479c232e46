// The strip view's two forwarders to a waveform plot: buffers go through as they are, single
// values as the largest of each run of five.

#include "HVAudio/ui/HVAudioPlot.h"
#include "strips/ChannelStrip.h"
#include "strips/ui/ChannelStripView.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A plot that records what reaches it.
struct RecordingPlot : HVAudioPlot {
    std::vector<float> floats;
    std::vector<std::uint32_t> bufferSizes;
    void updateFloat(float v) override { floats.push_back(v); }
    // Keeps only the size; the samples behind the pointer are not looked at.
    void updateBuffer(const float*, std::uint32_t size) override { bufferSizes.push_back(size); }
};

// Members are built in the order declared, so each one exists before the later ones that take it
// as an argument.
struct StripPlotFixture : ::testing::Test {
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    FixedStripSettings settings;
    FakeReceivers receivers;
    ChannelStrip strip{2, clock, scheduler, settings, receivers};
    ChannelStripView view{strip};
    RecordingPlot plot;
};

TEST_F(StripPlotFixture, NoPlotIsAssignedAndForwardsGoNowhere)
{
    EXPECT_EQ(view.plot(), nullptr);
    EXPECT_EQ(view.plotCounter(), 0);
    EXPECT_EQ(view.maxPlotVal(), -1.0f);
    const float buf[4] = {};
    view.updateBuffer(buf, 4);
    // Calls are counted even while there is no plot to forward to.
    for (int i = 0; i < 7; ++i) view.updateFloat(0.5f);
    EXPECT_EQ(view.plotCounter(), 7);
    EXPECT_TRUE(plot.floats.empty());
}

TEST_F(StripPlotFixture, FirstCallAndEveryFifthAfterItForwardTheLargestSinceTheLast)
{
    view.setPlot(&plot);
    // Forwards fall on calls 1, 6 and 11. In the row of eleven, call 1 sends 0.1, calls 2 to 6
    // peak at 0.9 and calls 7 to 11 at 0.6. The running maximum starts from -1, so a first value
    // of -3 goes out as -1.
    struct Row {
        const char* name;
        std::vector<float> values;
        std::vector<float> forwarded;
        // The running maximum left after the last call; -1 when that call forwarded and so reset
        // it.
        float maxAfter;
    } rows[] = {
        {"one call forwards at once", {0.3f}, {0.3f}, -1.0f},
        {"five calls: only the first", {0.3f, 0.9f, 0.2f, 0.1f, 0.4f}, {0.3f}, 0.9f},
        {"six calls: the largest of calls 2 to 6", {0.3f, 0.5f, 0.2f, 0.9f, 0.4f, 0.1f}, {0.3f, 0.9f}, -1.0f},
        {"eleven calls",
         {0.1f, 0.5f, 0.2f, 0.3f, 0.4f, 0.9f, 0.1f, 0.2f, 0.3f, 0.05f, 0.6f},
         {0.1f, 0.9f, 0.6f},
         -1.0f},
        {"values below -1 leave -1", {-3.0f, -2.0f, -2.0f, -2.0f, -2.0f, -5.0f}, {-1.0f, -1.0f}, -1.0f},
    };
    for (const Row& r : rows) {
        // The counter and maximum carry over between calls, so each row needs its own view to
        // start at call 1.
        ChannelStripView fresh{strip};
        RecordingPlot target;
        fresh.setPlot(&target);
        for (float v : r.values) fresh.updateFloat(v);
        EXPECT_EQ(target.floats, r.forwarded) << r.name;
        EXPECT_EQ(fresh.maxPlotVal(), r.maxAfter) << r.name;
        // Forwarding does not reset the counter: eleven calls leave 11.
        EXPECT_EQ(fresh.plotCounter(), std::int32_t(r.values.size())) << r.name;
    }

    const std::vector<float> buf(256, 0.25f);
    view.updateBuffer(buf.data(), 256);
    // The second buffer goes through at once, with no thinning as for single values.
    view.updateBuffer(buf.data(), 17);
    EXPECT_EQ(plot.bufferSizes, (std::vector<std::uint32_t>{256, 17}));
}

}  // namespace
