#pragma once
// Stand-ins for what the strips talk to: the controller, the receiver registry, the
// engine's channel sets, the client server, the MIDI layer and the grid widget.

#include "support/client/RecordingClientManager.h"
#include "base/Value.h"
#include "strips/ChannelStripDelegate.h"
#include "strips/ChannelStripManager.h"
#include "strips/StripSettings.h"
#include "support/ManualScheduler.h"
#include "strips/MidiPort.h"
#include "strips/StripGridView.h"
#include "strips/StripPorts.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class RecordingStripDelegate : public ChannelStripDelegate {
public:
    struct Call {
        std::string what;  // "setActive", "longClicked", "toggleGroup"
        bool flag;
        std::int32_t number;
        bool operator==(const Call& o) const { return what == o.what && flag == o.flag && number == o.number; }
    };
    std::vector<Call> calls;
    std::set<std::int32_t> rfDisabled;
    // Runs inside longClicked, for tests of what the controller sees at that moment.
    std::function<void(std::int32_t)> onLongClicked;

    void setActive(bool active, std::int32_t channel) override { calls.push_back({"setActive", active, channel}); }
    void longClicked(bool soloed, std::int32_t channel) override
    {
        calls.push_back({"longClicked", soloed, channel});
        if (onLongClicked) onLongClicked(channel);
    }
    void toggleGroup(std::int32_t group) override { calls.push_back({"toggleGroup", false, group}); }
    bool isRfWarningDisabled(std::int32_t channel) override { return rfDisabled.count(channel) > 0; }
};

class FakeReceivers : public ReceiverLookup {
public:
    std::map<std::string, ReceiverReading> records;
    std::optional<ReceiverReading> receiver(const std::string& name) const override
    {
        auto it = records.find(name);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
};

class FakeChannelSets : public StripChannelSets {
public:
    std::vector<std::int32_t> enabled, active, soloed;
    std::vector<std::int32_t> enabledChannels() const override { return enabled; }
    std::vector<std::int32_t> activeChannels() const override { return active; }
    std::vector<std::int32_t> soloedChannels() const override { return soloed; }
    void setActiveChannels(std::vector<std::int32_t> c) override { active = std::move(c); }
};

// The MIDI system as a table of port names: tests plug and unplug ports, deliver received
// batches, and read what was sent where.
class FakeMidiPort : public MidiPort {
public:
    struct Sent {
        std::string destination;
        std::vector<MidiCommand> commands;
    };
    std::vector<std::string> destinationPorts, sourcePorts;
    std::vector<std::string> listened;  // the sources listened to since the last listenTo
    std::vector<Sent> sent;
    bool sendsFail = false;

    std::vector<std::string> destinations() override { return destinationPorts; }
    std::vector<std::string> sources() override { return sourcePorts; }
    void listenTo(const std::vector<std::string>& s) override { listened = s; }
    bool send(const std::string& destination, const std::vector<MidiCommand>& commands) override
    {
        sent.push_back({destination, commands});
        return !sendsFail;
    }
    void setReceiveHandler(std::function<void(const std::vector<MidiCommand>&)> h) override { receive_ = std::move(h); }
    void setDevicesChangedHandler(std::function<void()> h) override { changed_ = std::move(h); }

    // A device with these ports comes or goes; the handler hears of it as the poll would.
    void plug(const std::string& destination, const std::string& source);
    void unplug(const std::string& destination, const std::string& source);
    // A batch arrives from a source.
    void deliver(const std::vector<MidiCommand>& commands)
    {
        if (receive_) receive_(commands);
    }
    bool hasReceiveHandler() const { return static_cast<bool>(receive_); }

private:
    std::function<void(const std::vector<MidiCommand>&)> receive_;
    std::function<void()> changed_;
};

class RecordingGridView : public StripGridView {
public:
    std::vector<std::vector<std::int32_t>> layouts;
    std::vector<std::int32_t> scrolledTo;
    int overlayRedraws = 0;
    void layoutStrips(const std::vector<std::int32_t>& order) override { layouts.push_back(order); }
    void scrollStripIntoView(std::int32_t channel) override { scrolledTo.push_back(channel); }
    void overlayNeedsDisplay() override { ++overlayRedraws; }
};

// A strip manager on a manual clock and scheduler with every stand-in above.
struct StripRig {
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    FixedStripSettings settings;
    FakeReceivers receivers;
    FakeChannelSets sets;
    RecordingClientManager clients;
    FakeMidiPort midi;
    RecordingStripDelegate delegate;
    ChannelStripManager manager{scheduler, clock, settings, receivers, sets, &clients, midi};
};
