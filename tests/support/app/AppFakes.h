#pragma once
// Stand-ins for everything the application shell's controller talks to: a recording
// alerter, the main view with its buttons, the engine, the strip manager, the receiver
// registry, defaults, show files and panels. The client server is the shared
// RecordingClientManager, writing into the same event log.

#include "app/AppPorts.h"
#include "app/MainViewInterface.h"
#include "base/Alerter.h"
#include "support/PanelFakes.h"
#include "base/Scheduler.h"
#include "base/Value.h"
#include "client/ClientManagerInterface.h"
#include "support/client/RecordingClientManager.h"
#include "engine/KALAudioEngineInterface.h"
#include "strips/ChannelStripManagerInterface.h"
#include "strips/GroupButtonDelegate.h"
#include "strips/LVButtonDelegate.h"
#include "wireless/WirelessManagerInterface.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A button without a window: the code under test sets its look and delegate, and the test reads
// them back and calls click().
class FakeLVButton : public LVButtonInterface {
public:
    std::string title() const override { return title_; }
    void setTitle(const std::string& t) override { title_ = t; }
    void setAlarm(bool on) override { alarm_ = on; }
    bool alarm() const override { return alarm_; }
    void setOpacity(double o) override { opacity_ = o; }
    double opacity() const override { return opacity_; }
    void setDelegate(LVButtonDelegate* d) override { delegate_ = d; }
    LVButtonDelegate* delegate() const { return delegate_; }
    void click()
    {
        // Passes the button itself, so a delegate that serves several buttons can tell them apart
        // by address. Without a delegate a click does nothing.
        if (delegate_) delegate_->LVButtonClicked(this);
    }

private:
    std::string title_;
    bool alarm_ = false;
    double opacity_ = 1.0;
    LVButtonDelegate* delegate_ = nullptr;
};

// A group button whose state can change in two ways: setState() is silent, while press() also
// reports to the delegate. A test uses press() to act as the user.
class FakeGroupButton : public GroupButtonInterface {
public:
    // In the initializers the name in parentheses is the parameter, which hides the member, so the
    // member takes over the caller's string.
    FakeGroupButton(std::string name, std::int32_t group, show::Frame frame)
        : name(std::move(name)),
          frame(frame),
          group_(group)
    {
    }
    std::int32_t groupID() const override { return group_; }
    void setGroupID(std::int32_t g) override { group_ = g; }
    bool state() const override { return state_; }
    // Does not call the delegate, so code that sets the state from inside groupPressed() does not
    // call itself again.
    void setState(bool on) override { state_ = on; }
    void setDelegate(GroupButtonDelegate* d) override { delegate_ = d; }
    bool isHidden() const override { return hidden_; }
    void setHidden(bool h) override { hidden_ = h; }
    // A press as the widget makes it: switch, then tell the delegate.
    void press()
    {
        state_ = !state_;
        // The delegate gets the new state: a button that was off reports true. Keep this call
        // last, since a delegate that ends up in removeGroupButtons() destroys this button.
        if (delegate_) delegate_->groupPressed(group_, state_);
    }

    std::string name;
    show::Frame frame;

private:
    std::int32_t group_;
    bool state_ = false;
    bool hidden_ = false;
    GroupButtonDelegate* delegate_ = nullptr;
};

// The main window as data: labels, three fixed buttons, a list of group buttons it owns, and
// counters for the dialogs it was asked to open.
class FakeMainView : public MainViewInterface {
public:
    void setLeftLabel(const std::string& t) override { left = t; }
    void setMiddleLabel(const std::string& t) override { middle = t; }
    void setRightLabel(const std::string& t) override { right = t; }
    void setVersionLabel(const std::string& t) override { version = t; }
    LVButtonInterface& resetButton() override { return reset; }
    LVButtonInterface& soloClearButton() override { return soloClear; }
    LVButtonInterface& channelIOButton() override { return channelIO; }
    double groupViewWidth() const override { return width; }
    double groupViewHeight() const override { return height; }
    // Destroys the buttons, so pointers obtained from addGroupButton() or group() must not be used
    // afterwards.
    void removeGroupButtons() override { groups.clear(); }
    GroupButtonInterface* addGroupButton(const std::string& name, std::int32_t g, const show::Frame& f) override
    {
        // Each button has its own heap allocation, so the returned pointer stays valid when the
        // vector grows, until removeGroupButtons() or the end of the view.
        groups.push_back(std::make_unique<FakeGroupButton>(name, g, f));
        return groups.back().get();
    }
    void showOpenInMenu(bool s) override
    {
        openShown = s;
        // Repeated calls with the same value are kept too, so a test can tell one update from two,
        // which openShown alone cannot show.
        openToggles.push_back(s);
    }
    void openStartupDialog() override { ++startupDialogs; }
    void openChannelIOTable() override { ++channelIOTables; }

    // Compares the current group id, so a button is found under its new number after setGroupID().
    // With duplicates the first one added wins; an unknown number gives null.
    FakeGroupButton* group(std::int32_t g)
    {
        for (auto& b : groups)
            if (b->groupID() == g) return b.get();
        return nullptr;
    }

    std::string left, middle, right, version;
    FakeLVButton reset, soloClear, channelIO;
    // Read afresh at every query, so a test can change the size between two layouts.
    double width = 800, height = 50;
    std::vector<std::unique_ptr<FakeGroupButton>> groups;
    bool openShown = true;
    std::vector<bool> openToggles;
    int startupDialogs = 0;
    int channelIOTables = 0;
};

// Shared event log, so tests can check the order of calls across stand-ins.
using EventLog = std::vector<std::string>;

// An engine without audio: device, channel and listening state are plain members, and calls that
// matter for ordering are noted in the log. Channels in its sets count from 0. No levels or ticks
// are produced.
class FakeEngine : public KALAudioEngineInterface {
public:
    explicit FakeEngine(EventLog* log = nullptr) : log_(log) {}
    std::string currentInputDeviceUID() const override { return inUID; }
    void setCurrentInputDeviceUID(const std::string& u) override { inUID = u; }
    std::string currentOutputDeviceUID() const override { return outUID; }
    void setCurrentOutputDeviceUID(const std::string& u) override { outUID = u; }
    std::int32_t initializeEngineWithCurrentDevices() override
    {
        note("engine.init");
        // Initializing leaves the engine stopped; startListening() or updateEnabledChannels() sets
        // the flag again. The result is whatever channel count the test put in inputs.
        listening = false;
        return inputs;
    }
    void resetChannels() override
    {
        note("engine.resetChannels");
        // Back to the first channel alone, the same set a new FakeEngine starts with.
        enabled = {0};
        active.clear();
    }
    std::int32_t availableChannels() const override { return inputs; }
    std::int32_t outputChannels() const override { return outputs; }
    float sampleRate() const override { return rate; }
    // Says yes to any device description, so the path for missing devices is not reached through
    // this fake.
    bool areDevicesAvailable(const Value&) const override { return true; }
    void updateEnabledChannels(const Value::List& chanList) override;
    void startListening() override
    {
        note("engine.start");
        listening = true;
    }
    void stopListening() override
    {
        note("engine.stop");
        listening = false;
    }
    bool isListening() const override { return listening; }
    std::int32_t outputChannel() const override { return pair; }
    void setOutputChannel(std::int32_t c) override
    {
        // The number is part of the entry: channel 2 is logged as "engine.setOutputChannel 2", and
        // a test has to compare the whole text.
        note("engine.setOutputChannel " + std::to_string(c));
        pair = c;
    }
    ChannelSet enabledChannels() const override { return enabled; }
    ChannelSet activeChannels() const override { return active; }
    void setActiveChannels(const ChannelSet& c) override { active = c; }
    ChannelSet soloedChannels() const override { return soloed; }
    // Replaces the solo set only. updateEnabledChannels() is the call that derives the enabled and
    // soloed sets together from one list.
    void setSoloedChannels(const ChannelSet& c) override { soloed = c; }
    ChannelSet channelDetectionDisableds() const override { return {}; }
    bool mute() const override { return muted; }
    void setMute(bool m) override { muted = m; }
    KALAudioEngineDelegate* delegate() const override { return delegate_; }
    void setDelegate(KALAudioEngineDelegate* d) override { delegate_ = d; }
    // Stays null even after setStripAccess(), which drops its argument, so code using this engine
    // must cope without strip access.
    EngineStripAccess* stripAccess() const override { return nullptr; }
    void setStripAccess(EngineStripAccess*) override {}
    ClientManagerInterface* clientManager() const override { return clients_; }
    void setClientManager(ClientManagerInterface* c) override { clients_ = c; }
    // Targets are not remembered, so a test that needs ticks has to call its target directly.
    void addTickTarget(EngineTickTarget*) override {}
    void removeTickTarget(EngineTickTarget*) override {}

    std::string inUID = "system", outUID = "system";
    std::int32_t inputs = 16, outputs = 2;
    float rate = 48000.0f;
    bool listening = false;
    std::int32_t pair = 0;
    ChannelSet enabled{0}, active, soloed;
    bool muted = false;
    std::vector<Value::List> pushes;  // every chanList handed to updateEnabledChannels

private:
    void note(const std::string& e)
    {
        // The log is optional; without one the fake still updates its state.
        if (log_) log_->push_back(e);
    }
    // Not owned. The log must outlive the fake, which is why an owner such as ControllerRig
    // declares it first.
    EventLog* log_;
    KALAudioEngineDelegate* delegate_ = nullptr;
    ClientManagerInterface* clients_ = nullptr;
};

// Records what the strip side is asked to do without building strips. A test supplies the strips,
// the channel order and, through two callbacks, the answers to group switches and client clicks.
class FakeStripManager : public ChannelStripManagerInterface {
public:
    explicit FakeStripManager(EventLog* log = nullptr) : log_(log) {}
    void setDelegate(ChannelStripDelegate* d) override
    {
        delegate_ = d;
        note("strips.setDelegate");
    }
    ChannelStripDelegate* delegate() const override { return delegate_; }
    void updateChannels(const Value::List& chanList) override
    {
        layouts.push_back(chanList);
        note("strips.updateChannels");
    }
    const std::vector<std::int32_t>& channelOrder() const override { return order; }
    bool ready() const override { return true; }
    ChannelStrip* stripForChannel(std::int32_t c) override;
    void clientClickedChannel(std::int32_t c) override
    {
        clientClicks.push_back(c);
        // The click is stored before the handler runs, so the handler already finds it in
        // clientClicks.
        if (onClientClick) onClientClick(c);
    }
    void clientLongClickedChannel(std::int32_t c) override { clientLongClicks.push_back(c); }
    void activateChannels(const std::vector<std::int32_t>& c) override { activations.push_back(c); }
    std::vector<std::int32_t> setGroupState(bool state, std::int32_t g) override
    {
        // Stored with the group first, the reverse of the parameter order: setGroupState(true, 3)
        // is recorded as {3, true}.
        groupSwitches.push_back({g, state});
        // Without a groupResult callback the answer is an empty list, meaning that no channels are
        // returned for the group.
        return groupResult ? groupResult(state, g) : std::vector<std::int32_t>{};
    }
    bool arrowKeyPressed(ArrowKey) override { return false; }
    void updateWarnings() override { ++statusPasses; }
    bool isWarningOn() const override { return warningOn; }
    void reset() override { ++resets; }
    void updateLaunchpad() override
    {
        ++launchpadRepaints;
        note("strips.updateLaunchpad");
    }
    void scrollViewScrolled() override {}

    // The pointers are not owned; the test keeps the strips alive for as long as they are
    // registered here.
    std::map<std::int32_t, ChannelStrip*> strips;
    // channelOrder() hands out a reference to this vector, so a change made by the test is visible
    // at once to a caller that kept the reference.
    std::vector<std::int32_t> order;
    std::vector<Value::List> layouts;
    std::vector<std::int32_t> clientClicks, clientLongClicks;
    std::vector<std::vector<std::int32_t>> activations;
    std::vector<std::pair<std::int32_t, bool>> groupSwitches;
    std::function<std::vector<std::int32_t>(bool, std::int32_t)> groupResult;
    std::function<void(std::int32_t)> onClientClick;  // the strip side's answer to a client click
    int statusPasses = 0, resets = 0, launchpadRepaints = 0;
    bool warningOn = false;

private:
    void note(const std::string& e)
    {
        if (log_) log_->push_back(e);
    }
    EventLog* log_;
    ChannelStripDelegate* delegate_ = nullptr;
};

// A receiver registry that knows names only. The test fills names with the receivers that exist,
// then checks which were requested and which became active.
class FakeWireless : public WirelessManagerInterface {
public:
    explicit FakeWireless(EventLog* log = nullptr) : log_(log) {}
    void startDiscovery() override { ++discoveries; }
    // Null even for a name listed in names, so callers must handle a known name without a device
    // object.
    std::shared_ptr<WirelessDevice> deviceNamed(const std::string&) const override { return nullptr; }
    std::vector<std::string> deviceNames() const override { return names; }
    void setAllDevicesInactive() override { activeNames.clear(); }
    // Takes the name as it is, duplicates included; only activateDevices() checks it against
    // names.
    void setDeviceActive(const std::string& n) override { activeNames.push_back(n); }
    void setRequestedDeviceNames(const std::vector<std::string>& n) override { requested = n; }
    std::vector<std::string> requestedDeviceNames() const override { return requested; }
    void activateDevices(const std::vector<std::string>& n) override
    {
        if (log_) log_->push_back("wireless.activate");
        // The request is kept whole, while only known receivers become active, in the order
        // requested. With names {A, B} and a request for {B, C}, requested is {B, C} and
        // activeNames is {B}.
        requested = n;
        activeNames.clear();
        for (const auto& x : n)
            if (std::find(names.begin(), names.end(), x) != names.end()) activeNames.push_back(x);
    }
    // A mutable reference, so edits by the caller go straight into ips.
    std::vector<WirelessIPEntry>& deviceIPs() override { return ips; }

    std::vector<std::string> names, activeNames, requested;
    std::vector<WirelessIPEntry> ips;
    int discoveries = 0;

private:
    EventLog* log_;
};

// Defaults kept in a map for the life of the object; a test can fill values beforehand to act as
// settings from an earlier run.
class MemoryDefaults : public DefaultsStore {
public:
    Value object(const std::string& key) const override
    {
        auto it = values.find(key);
        // An unknown key gives a default Value rather than an error. A test that must tell it from
        // a stored default looks in values.
        return it == values.end() ? Value() : it->second;
    }
    void setObject(const std::string& key, const Value& v) override { values[key] = v; }
    bool synchronize() override
    {
        ++syncs;
        return true;
    }
    std::map<std::string, Value> values;
    int syncs = 0;
};

// Show files kept by path. Paths are compared as plain text, so two spellings of one location are
// two files.
class MemoryShowFiles : public ShowFileStore {
public:
    std::optional<Value> read(const std::string& path) override
    {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        // The stored value is itself optional: a path mapped to nullopt is present in the map but
        // reads as a failure, just like an absent path.
        return it->second;
    }
    bool write(const std::string& path, const Value& root) override
    {
        // A refused write leaves the earlier contents in place, so a test can check that nothing
        // was replaced.
        if (failWrites) return false;
        files[path] = root;
        return true;
    }
    std::map<std::string, std::optional<Value>> files;
    bool failWrites = false;
};

// Notes the calls in its own list, not in the shared event log, so their order relative to engine
// or strip calls is not recorded.
class RecordingAppServices : public ApplicationServices {
public:
    void sendUsageReport() override { calls.push_back("usageReport"); }
    void installIssueReporter() override { calls.push_back("issueReporter"); }
    void showFeedbackDialog() override { calls.push_back("feedback"); }
    std::vector<std::string> calls;
};
