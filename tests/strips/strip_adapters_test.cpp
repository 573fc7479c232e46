/*
 * Checks that the adapters, given getters that return a null engine or registry, answer with empty
 * sets and no reading, and that a write through a missing engine is ignored.
 */
#include "strips/StripAdapters.h"

#include <gtest/gtest.h>

namespace {

TEST(StripAdapters, MissingEngineOrRegistryReadsAsNothing)
{
    EngineChannelSets sets(std::function<KALAudioEngineInterface*()>([] { return nullptr; }));
    EXPECT_TRUE(sets.enabledChannels().empty());
    EXPECT_TRUE(sets.activeChannels().empty());
    EXPECT_TRUE(sets.soloedChannels().empty());
    sets.setActiveChannels({1, 2});  // dropped, no crash
    WirelessReceiverLookup receivers(std::function<const WirelessManagerInterface*()>([] { return nullptr; }));
    EXPECT_FALSE(receivers.receiver("R1").has_value());
}

}  // namespace
