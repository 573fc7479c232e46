/*
 * Turns a pushed channel list into the fake engine's state and looks up strips that a test has
 * registered.
 */
#include "support/app/AppFakes.h"

void FakeEngine::updateEnabledChannels(const Value::List& chanList)
{
    note("engine.updateEnabledChannels");
    pushes.push_back(chanList);
    enabled.clear();
    soloed.clear();
    for (const Value& e : chanList) {
        // The list counts channels from 1, the engine from 0: channelNumber 3 becomes channel 2.
        const int c = e.get("channelNumber").intValue() - 1;
        // Solo alone is enough to enable a channel.
        if (e.get("channelEnabled").boolValue() || e.get("channelSoloed").boolValue()) enabled.push_back(c);
        if (e.get("channelSoloed").boolValue()) soloed.push_back(c);
    }
    listening = true;
}

ChannelStrip* FakeStripManager::stripForChannel(std::int32_t c)
{
    auto it = strips.find(c);
    return it == strips.end() ? nullptr : it->second;
}
