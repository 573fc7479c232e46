/*
 * Holds the current show and keeps the engine, channel strips, group buttons, receivers and
 * clients in step with it. viewDidLoad fetches the engine and managers, and devicesChanged then
 * starts the engine, loads a show and begins listening, so it needs viewDidLoad first. Changes to
 * the show go into chanList_ and groupList_ and are pushed out by updateChannelsAndGroups and
 * updateChannelStrips. Clicks from the window and commands from clients meet in the same listening
 * rules. The engine keeps the active and soloed sets; the controller changes them there and reads
 * them back before telling clients.
 */
#include "app/ViewController.h"

#include "app/MainViewInterface.h"
#include "base/Alerter.h"
#include "base/Log.h"
#include "client/ClientManagerInterface.h"
#include "client/ClientMessages.h"
#include "engine/KALAudioEngineInterface.h"
#include "strips/ChannelStrip.h"
#include "strips/ChannelStripManagerInterface.h"
#include "wireless/WirelessManagerInterface.h"

#include <algorithm>
#include <limits>
#include <cstdio>

namespace {

// The arguments pass straight to snprintf, so their types must match the conversions in fmt; a
// std::string cannot be passed. Text beyond 255 characters is cut.
std::string formatText(const char* fmt, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

bool containsChannel(const ChannelSet& set, int c) { return std::find(set.begin(), set.end(), c) != set.end(); }

std::vector<std::int32_t> toIndices(const ChannelSet& set) { return std::vector<std::int32_t>(set.begin(), set.end()); }

// Adds c to the end of the set (member) or takes it out (not a member); false when the set
// already was so, and stays unchanged.
bool withMember(ChannelSet& set, int c, bool member)
{
    const auto it = std::find(set.begin(), set.end(), c);
    // Nothing to do when the wish and the current state agree. With {3, 5}, adding 5 gives false,
    // adding 7 gives {3, 5, 7} and removing 3 gives {5}. Past this line a removal has a valid
    // iterator to erase.
    if (member == (it != set.end())) return false;
    if (member)
        set.push_back(c);
    else
        set.erase(it);
    return true;
}

ChannelSet toSet(const std::vector<std::int32_t>& list)
{
    // Repeats are dropped and first positions kept: {4, 2, 4} becomes {4, 2}. Each insertion
    // searches the set, so the cost grows with the square of the list.
    ChannelSet set;
    for (std::int32_t c : list)
        if (!containsChannel(set, c)) set.push_back(c);
    return set;
}

}  // namespace

// view_ is bound through deps_, since the parameter has been moved from. That needs deps_ declared
// before view_ in the class, and deps.view must not be null.
ViewController::ViewController(ViewControllerDeps deps) : deps_(std::move(deps)), view_(*deps_.view) {}

ViewController::~ViewController()
{
    // The timer's callback holds this, so it must not fire after the controller is gone. A timer_
    // of 0 means none was started.
    if (timer_ != 0 && deps_.scheduler != nullptr) deps_.scheduler->cancel(timer_);
}

void ViewController::setCurrentPathHandler(std::function<void(const std::optional<std::string>&)> handler)
{
    currentPathHandler_ = std::move(handler);
}

void ViewController::setCurrentPath(const std::optional<std::string>& path)
{
    if (currentPathHandler_) currentPathHandler_(path);
}

// ---------------------------------------------------------------------------------------
// Life cycle

void ViewController::viewDidLoad()
{
    // Each collaborator comes from an optional function; without one the pointer stays null, and
    // code that can run without it has to test for that.
    strips_ = deps_.stripManager ? deps_.stripManager() : nullptr;
    wireless_ = deps_.wirelessManager ? deps_.wirelessManager() : nullptr;
    if (wireless_ != nullptr) wireless_->startDiscovery();
    view_.setLeftLabel("0 clients connected");
    engine_ = deps_.engine ? deps_.engine() : nullptr;
    // From here on the engine's warnings arrive at this object.
    if (engine_ != nullptr) engine_->setDelegate(this);
    view_.setMiddleLabel("Streaming: OFF");
}

void ViewController::viewDidAppear()
{
    // The titles are more than display: LVButtonClicked tells the buttons apart by these exact
    // texts, so a change here must be made there too.
    view_.resetButton().setTitle("Reset");
    view_.soloClearButton().setTitle("Solo clear");
    view_.channelIOButton().setTitle("Ch I/O");
    view_.resetButton().setDelegate(this);
    view_.soloClearButton().setDelegate(this);
    view_.channelIOButton().setDelegate(this);
    view_.setVersionLabel("V" + deps_.version);
    // The start-up device dialog: the Open command stays hidden while it is up.
    showOpenInMenu(false);
    view_.openStartupDialog();
}

void ViewController::viewWillDisappear()
{
    // Without an engine there is no output pair or device UID to save, so the stored settings are
    // left as they were.
    if (deps_.defaults == nullptr || engine_ == nullptr) return;
    deps_.defaults->setObject("Settings", settingsDictionary());
    deps_.defaults->synchronize();
}

void ViewController::devicesChanged(const std::string& inputUID, const std::string& outputUID,
                                    const std::optional<std::string>& defaultFile)
{
    // The UIDs must be set before the engine is initialised below, which works with the current
    // devices. engine_ is used without a test, so viewDidLoad must have supplied it.
    engine_->setCurrentInputDeviceUID(inputUID);
    engine_->setCurrentOutputDeviceUID(outputUID);
    if (deps_.defaults != nullptr) {
        deps_.defaults->setObject("InputDeviceUID", Value(inputUID));
        deps_.defaults->setObject("OutputDeviceUID", Value(outputUID));
        deps_.defaults->synchronize();
    }

    // The default channel list below is sized by the engine's available channels, so
    // initialisation has to come first. The previous show is replaced by the defaults even when a
    // file is read afterwards.
    channels_ = engine_->initializeEngineWithCurrentDevices();
    engine_->resetChannels();

    initEmptyGroupList();
    initEmptyChannelList();
    engine_->setOutputChannel(0);

    // Set before the show is pushed further down; otherwise sendToEveryone would have no one to
    // send to on the first run.
    clients_ = deps_.clientManager ? deps_.clientManager() : nullptr;
    if (clients_ != nullptr) clients_->setDelegate(this);
    // The engine's level, RF and stream senders send through the same server.
    engine_->setClientManager(clients_);

    // One controller timer, however often the devices are confirmed.
    if (timer_ != 0) deps_.scheduler->cancel(timer_);
    // The callback runs until the timer is cancelled, here on the next confirmation or in the
    // destructor.
    timer_ = deps_.scheduler->scheduleRepeating(deps_.timerPeriod, TimerMode::Default, [this] { updateWarnings(); });

    updateStatusMessage();
    showOpenInMenu(true);

    if (defaultFile) {
        // With no file store the read counts as failed: updateWithSettings then raises the
        // unreadable-file alert and the default show set above stays in use.
        std::optional<Value> file = deps_.files != nullptr ? deps_.files->read(*defaultFile) : std::nullopt;
        if (updateWithSettings(file))
            setCurrentPath(*defaultFile);
        else
            setCurrentPath(std::nullopt);
    } else {
        setCurrentPath(std::nullopt);
    }

    // Runs whether the file was accepted, refused or not given, because updateWithSettings and the
    // defaults only change the lists and push nothing to the strips or clients.
    updateChannelsAndGroups();
    updateChannelStrips();

    // Listening starts last, so that neither sound nor a new client meets a show that is half set
    // up.
    engine_->startListening();
    if (clients_ != nullptr) clients_->startListening();
}

void ViewController::updateStatusMessage()
{
    view_.setRightLabel(formatText("%d channels / %.02f Hz", channels_, static_cast<double>(engine_->sampleRate())));
}

void ViewController::updateWarnings()
{
    // Read on each tick, so a changed setting shows at the next one. It only dims the Reset button
    // here; the strips are updated all the same.
    const bool allOff = deps_.settings != nullptr && deps_.settings->disableAllWarnings();
    view_.resetButton().setOpacity(allOff ? 0.3 : 1.0);
    if (strips_ == nullptr) return;
    strips_->updateWarnings();
    // Lit here, put out only by the Reset action.
    if (strips_->isWarningOn()) view_.resetButton().setAlarm(true);
}

void ViewController::showOpenInMenu(bool show) { view_.showOpenInMenu(show); }

void ViewController::startEngine() { engine_->startListening(); }

void ViewController::stopEngine() { engine_->stopListening(); }

void ViewController::updateChannelStrips()
{
    if (strips_ == nullptr) return;
    // The delegate first: new strips copy the manager's delegate.
    strips_->setDelegate(this);
    // Hands over the whole list as it stands, so chanList_ must be final before this call.
    strips_->updateChannels(chanList_.list());
}

// ---------------------------------------------------------------------------------------
// The show

void ViewController::initEmptyChannelList() { chanList_ = show::defaultChannelList(engine_->availableChannels()); }

void ViewController::initEmptyGroupList() { groupList_ = show::defaultGroupList(); }

bool ViewController::updateWithSettings(const std::optional<Value>& file)
{
    // Checked against the engine's counts, so the engine must already be initialised for the
    // devices in use.
    show::OpenResult r = show::checkShowFile(file, engine_->availableChannels(), engine_->outputChannels());
    for (const std::string& alert : r.alerts) {
        if (deps_.alerter != nullptr)
            deps_.alerter->showAlert(alert);
        else
            logLine(alert);
    }
    // A refused file leaves the current show untouched. Alerts do not mean refusal: an accepted
    // file can still bring the one about its output pair.
    if (!r.accepted) return false;
    groupList_ = std::move(r.groupList);
    chanList_ = std::move(r.chanList);
    engine_->setOutputChannel(r.outputChannel);
    return true;
}

Value ViewController::settingsDictionary() const
{
    // An empty UID means no device is chosen, and its key is then left out of the dictionary.
    auto uid = [](std::string s) -> std::optional<std::string> {
        if (s.empty()) return std::nullopt;
        return s;
    };
    return show::showDictionary(chanList_, groupList_, engine_->outputChannel(), uid(engine_->currentInputDeviceUID()),
                                uid(engine_->currentOutputDeviceUID()));
}

void ViewController::updateChannelsAndGroups(std::int32_t outputPair)
{
    // A null list asks for the default one; newDocument relies on this. An empty list is not null
    // and stays empty.
    if (chanList_.isNull()) initEmptyChannelList();
    if (groupList_.isNull()) initEmptyGroupList();

    updateChannelNames(chanList_);
    updateGroupButtons();

    // Clients get the channel count, then the groups, then the channels, the same relative order
    // as in connected.
    sendToEveryone(ClientMessage::channelCount(channels_));
    sendToEveryone(ClientMessage::groupNames(groupList_));
    sendToEveryone(ClientMessage::channels(chanList_));

    // A negative pair is taken as 0, the first two outputs.
    engine_->setOutputChannel(std::max<std::int32_t>(outputPair, 0));

    if (wireless_ != nullptr) {
        std::vector<std::string> names;
        for (const Value& e : chanList_.list()) {
            // "No device" is the text the channel table writes for a channel without a receiver,
            // so it must not be passed on as a receiver's name.
            const Value* name = e.find(showkeys::deviceName);
            if (name != nullptr && name->isString() && name->string() != "No device") names.push_back(name->string());
        }
        wireless_->activateDevices(names);
    }
}

// Pushes the show again while keeping the output pair the engine has now.
void ViewController::updateChannelsAndGroups() { updateChannelsAndGroups(engine_->outputChannel()); }

void ViewController::updateChannelNames(const Value& chanList) { engine_->updateEnabledChannels(chanList.list()); }

void ViewController::updateGroupButtons()
{
    const std::vector<std::int32_t> used = show::usedGroupNumbers(chanList_);
    // The view deletes the buttons here, so groupButtons_ must be emptied with it or it would hold
    // dangling pointers.
    view_.removeGroupButtons();
    groupButtons_.clear();
    const int count = static_cast<int>(groupList_.size());
    const double width = view_.groupViewWidth();
    const double height = view_.groupViewHeight();
    // Starts at 1 because group 0, "None", gets no button. An empty list or one with a single
    // group makes none.
    for (int g = 1; g < count; ++g) {
        const show::Frame frame = show::groupButtonFrame(g, count, width, height);
        const std::string name = groupList_.at(static_cast<std::size_t>(g)).get(showkeys::groupName).string();
        GroupButtonInterface* button = view_.addGroupButton(name, g, frame);
        if (button == nullptr) continue;
        button->setDelegate(this);
        // A hidden button keeps its place, so the visible ones do not move.
        button->setHidden(std::find(used.begin(), used.end(), g) == used.end());
        groupButtons_.push_back(button);
    }
}

void ViewController::newDocument()
{
    // Null lists make the push below build the defaults. The strips come after it, since they need
    // the new list.
    chanList_ = Value();
    groupList_ = Value();
    updateChannelsAndGroups(0);
    updateChannelStrips();
}

// ---------------------------------------------------------------------------------------
// Listening rules

void ViewController::setActive(bool active, std::int32_t c)
{
    const bool solo = deps_.settings != nullptr && deps_.settings->soloOn();
    if (!solo) {
        // Without solo, channels add up: a click adds or removes this one and leaves the others
        // active. The engine is called only when the set really changes.
        ChannelSet set = engine_->activeChannels();
        if (withMember(set, c, active)) engine_->setActiveChannels(set);
        strips_->updateLaunchpad();
        // Sends what the engine now holds, not the local set, so clients see the engine's answer.
        sendToEveryone(
            ClientMessage::activeChannels(toIndices(engine_->activeChannels()), ChannelListKind::OrderedSet));
        return;
    }

    // With solo on, at most one channel stays active and no group does. The group states have to
    // be read before they are cleared, as the next step depends on them.
    bool groupWasOn = false;
    for (GroupButtonInterface* b : groupButtons_) {
        groupWasOn = groupWasOn || b->state();
        b->setState(false);
    }
    // If a group was on, switching channel 3 off means picking it out of the group, so 3 alone
    // stays active. With no group on, switching it off leaves nothing active.
    if (groupWasOn || active) {
        engine_->setActiveChannels(ChannelSet{c});
        strips_->activateChannels({c});
    } else {
        // The clicked strip has already put its own mark out.
        engine_->setActiveChannels(ChannelSet{});
    }
    sendToEveryone(ClientMessage::activeChannels(toIndices(engine_->activeChannels()), ChannelListKind::OrderedSet));
    strips_->updateLaunchpad();
}

void ViewController::longClicked(bool soloed, std::int32_t c)
{
    ChannelSet set = engine_->soloedChannels();
    if (withMember(set, c, soloed)) engine_->setSoloedChannels(set);
    // Read back once, so that the clients and the entries below get the same set.
    const ChannelSet now = engine_->soloedChannels();
    sendToEveryone(ClientMessage::soloChannels(toIndices(now), ChannelListKind::OrderedSet));
    strips_->updateLaunchpad();
    // Each push rebuilds the engine's soloed set from the entries, so keep them in line.
    if (chanList_.isArray()) {
        // Entries are matched by channel number, not by position, so a show with fewer entries
        // than inputs still marks the right ones. The marks are also saved with the show.
        for (Value& e : chanList_.list())
            e.set(showkeys::channelSoloed, Value(containsChannel(now, show::channelIndexOf(e))));
    }
}

void ViewController::activateChannels(const std::vector<std::int32_t>& channels)
{
    // Replaces the active set; it does not add to it. The engine gets the list without repeats,
    // the strips get it as given. Clients are not told here, so that is up to the caller.
    engine_->setActiveChannels(toSet(channels));
    strips_->activateChannels(channels);
}

void ViewController::setGroupState(std::int32_t group, bool state)
{
    // The strips know which channels belong to the group, so their answer is the new active list,
    // and the engine and the clients are set from it.
    const std::vector<std::int32_t> active = strips_->setGroupState(state, group);
    engine_->setActiveChannels(toSet(active));
    sendToEveryone(ClientMessage::activeChannels(active, ChannelListKind::Array));
    strips_->updateLaunchpad();
}

GroupButtonInterface* ViewController::groupButton(std::int32_t group) const
{
    // Gives null for a group without a button, such as group 0 or a number a client made up, so
    // callers must test the result.
    for (GroupButtonInterface* b : groupButtons_)
        if (b->groupID() == group) return b;
    return nullptr;
}

void ViewController::groupPressed(std::int32_t group, bool state)
{
    // With solo on, one group plays at a time, so the other buttons go out. The pressed button is
    // left alone: its state must already be set by whoever calls this.
    if (deps_.settings != nullptr && deps_.settings->soloOn()) {
        for (GroupButtonInterface* b : groupButtons_)
            if (b->groupID() != group) b->setState(false);
    }
    setGroupState(group, state);
}

void ViewController::toggleGroup(std::int32_t group)
{
    GroupButtonInterface* b = groupButton(group);
    // A group without a button has no state to flip, so it is switched off.
    if (b == nullptr) {
        setGroupState(group, false);
        return;
    }
    // Unlike groupPressed, this leaves the other group buttons as they are, whatever the solo
    // setting.
    const bool state = !b->state();
    b->setState(state);
    setGroupState(group, state);
}

bool ViewController::isRfWarningDisabled(std::int32_t c)
{
    // A negative c has to be caught before the cast, which would turn it into a huge index.
    // Outside the list the answer is false, so the warning stays enabled.
    if (!chanList_.isArray() || c < 0 || static_cast<std::size_t>(c) >= chanList_.size()) return false;
    return chanList_.at(static_cast<std::size_t>(c)).get(showkeys::rfDisabled).boolValue();
}

void ViewController::LVButtonClicked(LVButtonInterface* button)
{
    if (button == nullptr) return;
    // Matched against the titles set in viewDidAppear; a button with some other title does
    // nothing.
    const std::string title = button->title();
    if (title == "Reset")
        resetClicked();
    else if (title == "Solo clear")
        soloClearClicked();
    else if (title == "Ch I/O")
        channelIOClicked();
}

void ViewController::resetClicked()
{
    if (strips_ != nullptr) strips_->reset();
    // The light goes out at once, but a warning the strips still report puts it on again at the
    // next tick of updateWarnings.
    view_.resetButton().setAlarm(false);
}

void ViewController::soloClearClicked()
{
    if (engine_ == nullptr || strips_ == nullptr) return;
    // Empties the active set; the soloed set and the group buttons keep their state.
    engine_->setActiveChannels(ChannelSet{});
    sendToEveryone(ClientMessage::activeChannels({}, ChannelListKind::OrderedSet));
    strips_->activateChannels({});
}

void ViewController::channelIOClicked()
{
    // Open stays hidden while the table is up, until ioWindowClosed shows it again, so no file can
    // replace the show through the menu during editing.
    showOpenInMenu(false);
    view_.openChannelIOTable();
}

ChannelTableCopies ViewController::channelTableCopies() const
{
    // The table works on these copies, so the show does not change until channelsChanged brings
    // the edited rows back.
    ChannelTableCopies t;
    t.channelAmount = channels_;
    t.outputChannelCount = engine_->outputChannels();
    t.previousOutputChannel = engine_->outputChannel();

    std::vector<std::string> receivers = wireless_ != nullptr ? wireless_->deviceNames() : std::vector<std::string>{};
    if (deps_.receiverNameLess) {
        // A supplied comparison decides the order. The fallback ignores case for A to Z only, and
        // names that differ only in case keep the order they came in.
        std::stable_sort(receivers.begin(), receivers.end(), deps_.receiverNameLess);
    } else {
        std::stable_sort(receivers.begin(), receivers.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; };
                return lower(x) < lower(y);
            });
        });
    }
    Value::List groupNames;
    for (const Value& g : groupList_.list()) groupNames.push_back(g.get(showkeys::groupName));
    // "No device" stands first, ahead of the sorted receivers, so there is a choice even when no
    // receiver is known.
    Value::List deviceNames{Value("No device")};
    for (const auto& r : receivers) deviceNames.emplace_back(r);

    Value::List rows;
    for (const Value& e : chanList_.list()) {
        // Gives at most one row per channel of the device, even if the list is longer.
        if (static_cast<std::int32_t>(rows.size()) >= channels_) break;
        Value row = e;
        row.setMutable(true);
        // The choices for groups and receivers are replaced with today's, since those stored with
        // the entry may be out of date. The chosen receiver is kept, and filled in only when
        // absent.
        row.set(showkeys::groupNames, Value::array(groupNames, true));
        row.set(showkeys::deviceNames, Value::array(deviceNames, true));
        if (!row.contains(showkeys::deviceName)) row.set(showkeys::deviceName, Value("No device"));
        rows.push_back(std::move(row));
    }
    t.channelList = Value::array(std::move(rows), true);
    Value::List groups;
    for (const Value& g : groupList_.list()) {
        Value copy = g;
        copy.setMutable(true);
        groups.push_back(std::move(copy));
    }
    t.groupList = Value::array(std::move(groups), true);
    return t;
}

void ViewController::prepareChannelIOTable(SettingsViewController& table)
{
    ChannelTableCopies t = channelTableCopies();
    table.setChannelAmount(t.channelAmount);
    table.setOutputChannelCount(t.outputChannelCount);
    // channelList() and groupList() give access to the table's own lists, so the copies are moved
    // straight into it.
    table.channelList() = std::move(t.channelList);
    table.groupList() = std::move(t.groupList);
    table.setPrevOutputChannel(t.previousOutputChannel);
    table.setDelegate(this);
}

void ViewController::channelsChanged(const Value& channelRows, const Value& groupRows, std::int32_t outputChannel)
{
    // The engine is stopped while the lists and strips are exchanged, and started again as the
    // last step.
    engine_->stopListening();

    Value::List rows;
    for (const Value& r : channelRows.list()) {
        // The limit applies before sorting, so rows are dropped by their place in the table, not
        // by their channel number.
        if (static_cast<std::int32_t>(rows.size()) >= channels_) break;
        rows.push_back(r);
    }
    // The rest of the system expects the entries in channel-number order.
    show::sortByChannelNumber(rows);
    chanList_ = Value::array(std::move(rows), true);
    groupList_ = Value::array(groupRows.list(), true);

    updateChannelsAndGroups(outputChannel);
    updateChannelStrips();

    // The strips have just been updated from the new rows, so the active set is put on them again
    // to keep their marks in line with the engine.
    const std::vector<std::int32_t> active = toIndices(engine_->activeChannels());
    activateChannels(active);
    sendToEveryone(ClientMessage::activeChannels(active, ChannelListKind::Array));

    engine_->startListening();
}

void ViewController::ioWindowClosed() { showOpenInMenu(true); }

// ---------------------------------------------------------------------------------------
// Engine warnings

void ViewController::raiseCounter(EngineStripAccess::WarningCounter which, std::int32_t channel)
{
    if (strips_ == nullptr) return;
    // A channel may have no strip; its warning is then dropped.
    if (ChannelStrip* s = strips_->stripForChannel(channel)) s->raiseWarningCounter(which);
}

void ViewController::clipWarning(std::int32_t c) { raiseCounter(EngineStripAccess::WarningCounter::Clip, c); }
void ViewController::symmetryWarning(std::int32_t c) { raiseCounter(EngineStripAccess::WarningCounter::Symmetry, c); }
void ViewController::meanWarning(std::int32_t c) { raiseCounter(EngineStripAccess::WarningCounter::Mean, c); }
void ViewController::hfWarning(std::int32_t c) { raiseCounter(EngineStripAccess::WarningCounter::HF, c); }
void ViewController::peakWarning(std::int32_t c) { raiseCounter(EngineStripAccess::WarningCounter::Peak, c); }

// ---------------------------------------------------------------------------------------
// Clients

void ViewController::sendToEveryone(const Value& message)
{
    // Does nothing before a client manager exists, so callers need no test of their own.
    if (clients_ != nullptr) clients_->sendDictionaryToEveryone(message);
}

std::string ViewController::clientCountText() const
{
    // The cast makes the argument match the %lu in the text.
    const unsigned long n = clients_ != nullptr ? static_cast<unsigned long>(clients_->connectedSocketCount()) : 0UL;
    return formatText("%lu client(s) connected", n);
}

void ViewController::connected(ClientSocket& k)
{
    if (clients_ == nullptr) return;
    // Stands in for a list that is still null, so that a new client gets an empty list and not a
    // null value.
    const Value emptyList = Value::array({}, true);
    clients_->sendDictionaryTo(k, ClientMessage::channelCount(channels_));
    clients_->sendDictionaryTo(k, ClientMessage::sampleRate(engine_->sampleRate()));
    const std::int32_t mode = deps_.settings != nullptr ? deps_.settings->streamingMode() : 0;
    // The message carries the mode plus one: mode 0 is sent as 1. Without a settings store the
    // mode counts as 0.
    clients_->sendDictionaryTo(k, ClientMessage::streamChannels(mode + 1));
    clients_->sendDictionaryTo(k, ClientMessage::groupNames(groupList_.isNull() ? emptyList : groupList_));
    clients_->sendDictionaryTo(k, ClientMessage::channels(chanList_.isNull() ? emptyList : chanList_));
    view_.setLeftLabel(clientCountText());
    // The two sets come last, after the channels they refer to. They go to this client alone, as
    // plain arrays, whereas a click sends ordered sets to everyone.
    clients_->sendDictionaryTo(
        k, ClientMessage::soloChannels(toIndices(engine_->soloedChannels()), ChannelListKind::Array));
    clients_->sendDictionaryTo(
        k, ClientMessage::activeChannels(toIndices(engine_->activeChannels()), ChannelListKind::Array));
}

void ViewController::disconnected(const std::optional<std::string>& /*error*/, ClientSocket& /*socket*/)
{
    // Counted anew from the manager, not reduced by one, so the label cannot drift from the real
    // number.
    view_.setLeftLabel(clientCountText());
}

void ViewController::messageReceived(const Value& message, ClientSocket& from) { parseDictionary(message, from); }

void ViewController::parseDictionary(const Value& message, ClientSocket& from)
{
    // Anything but a dictionary is dropped here and is not passed on to the clients either.
    if (!message.isDictionary()) return;
    const ClientCommand cmd = parseClientCommand(message);
    using K = ClientCommand::Kind;
    switch (cmd.kind) {
    case K::None:
        logLine("EMPTY DICTIONARY RECEIVED!");
        break;
    case K::Unknown:
        break;
    case K::ChannelClicked:
        // A client's click goes to the strip, so the strip's own state changes along with it, as
        // with a click in the window.
        strips_->clientClickedChannel(cmd.number);
        break;
    case K::ChannelLongClicked:
        strips_->clientLongClickedChannel(cmd.number);
        break;
    case K::GroupClicked:
        // The button is flipped before groupPressed, which leaves the pressed button's state to
        // its caller. A group without a button is switched off.
        if (GroupButtonInterface* b = groupButton(cmd.number)) {
            const bool state = !b->state();
            b->setState(state);
            groupPressed(cmd.number, state);
        } else {
            groupPressed(cmd.number, false);
        }
        break;
    case K::ActiveChannels: {
        // Only channels of the input device: a client's list is otherwise unbounded, and every
        // set it reaches is searched element by element.
        std::vector<std::int32_t> wanted;
        // With 8 channels, indices 0 to 7 are kept and -1 or 8 is dropped.
        for (std::int32_t c : cmd.channels)
            if (c >= 0 && c < channels_) wanted.push_back(c);
        activateChannels(wanted);
        break;
    }
    case K::StartStream:
        // A datagram has no connection to stream to.
        if (!from.isDatagramSocket() && clients_ != nullptr) {
            clients_->startStreamTo(from);
            // Names the client that asked last, even if another stream was started before.
            view_.setMiddleLabel("Streaming to: " + from.connectedHost());
        }
        break;
    case K::ResetWarnings:
        resetClicked();
        break;
    case K::Clear:
        soloClearClicked();
        break;
    case K::StopStream:
        if (!from.isDatagramSocket() && clients_ != nullptr) {
            clients_->stopStreamTo(from);
            view_.setMiddleLabel("Streaming: OFF");
        }
        break;
    }
    // Reached from every case, so a dictionary is passed on even when its command is empty or
    // unknown. For ActiveChannels this is what tells the clients, and they get the list as it was
    // sent, before filtering.
    sendToEveryone(message);
}

// ---------------------------------------------------------------------------------------
// Output

bool ViewController::toggleMute()
{
    engine_->setMute(!engine_->mute());
    // Asks the engine again, so the answer is the state it really has after the change.
    return engine_->mute();
}

std::string ViewController::mute()
{
    // The title names the next action, not the state: if the sound was muted, it is about to be
    // on, and the button then offers "Mute". It therefore has to be read before the toggle.
    const std::string title = engine_->mute() ? "Mute" : "Unmute";
    toggleMute();
    return title;
}
