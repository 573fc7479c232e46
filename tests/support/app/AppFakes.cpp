#include "support/app/AppFakes.h"

void FakeEngine::updateEnabledChannels(const Value::List& chanList)
{
    note("engine.updateEnabledChannels");
    pushes.push_back(chanList);
    enabled.clear();
    soloed.clear();
    for (const Value& e : chanList) {
        const int c = e.get("channelNumber").intValue() - 1;
        if (e.get("channelEnabled").boolValue() || e.get("channelSoloed").boolValue())
            enabled.push_back(c);
        if (e.get("channelSoloed").boolValue())
            soloed.push_back(c);
    }
    listening = true;
}

ChannelStrip* FakeStripManager::stripForChannel(std::int32_t c)
{
    auto it = strips.find(c);
    return it == strips.end() ? nullptr : it->second;
}

std::vector<std::string> FakeClientManager::everyoneCommands() const
{
    std::vector<std::string> out;
    for (const auto& s : sent)
        if (s.to == nullptr)
            out.push_back(s.message.get("Command").stringValue());
    return out;
}

std::vector<Value> FakeClientManager::everyoneMessages(const std::string& command) const
{
    std::vector<Value> out;
    for (const auto& s : sent)
        if (s.to == nullptr && s.message.get("Command").stringValue() == command)
            out.push_back(s.message);
    return out;
}
