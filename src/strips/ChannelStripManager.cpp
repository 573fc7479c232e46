/*
 * Owns the strips and joins them to the grid view, the engine's channel sets, receiver data,
 * clients and a Launchpad. setGridView, updateChannels and setEnabledChannels create the strips on
 * first need; the latter two then fill and order them. A repeating timer lets each strip weigh its
 * warnings, while updateWarnings feeds receiver readings into the labels and sends states to the
 * clients. Clicks from clients and pads end in the same two handlers, and pad lights are painted
 * from the channel sets. While ready_ is false, stripForChannel finds no strip.
 */
#include "strips/ChannelStripManager.h"

#include "base/Clock.h"
#include "base/ColorHelper.h"
#include "base/Scheduler.h"
#include "base/Services.h"
#include "base/UserSettingsManager.h"
#include "engine/KALAudioEngine.h"
#include "engine/Senders.h"
#include "strips/EAGLView.h"
#include "strips/StripAdapters.h"
#include "wireless/WirelessManager.h"
#include "client/ClientManagerInterface.h"
#include "client/ClientMessages.h"
#include "strips/ChannelStripDelegate.h"
#include "base/Log.h"
#include "strips/MidiPort.h"
#include "strips/StripGridView.h"
#include "strips/StripSettings.h"

#include <algorithm>
#include <set>

namespace {

bool contains(const std::vector<std::int32_t>& v, std::int32_t c)
{
    return std::find(v.begin(), v.end(), c) != v.end();
}

// A strip that is not displayed shows no receiver data: its battery warning reads the
// battery label, and nothing refreshes the label of a hidden strip.
void clearReceiverLabels(ChannelStrip& s)
{
    // -2 clears both text and icon, whereas -1 would show "?".
    if (s.batteryIconShown() || !s.batteryText().empty()) s.setBatteryPower(-2);
    if (!s.antennaText().empty()) s.setAntennaData("");
}

}  // namespace

ChannelStripManager::ChannelStripManager(Scheduler& scheduler, Clock& clock, const StripSettings& settings,
                                         const ReceiverLookup& receivers, StripChannelSets& channelSets,
                                         ClientManagerInterface* clients, MidiPort& midi)
    : scheduler_(scheduler),
      clock_(clock),
      settings_(settings),
      receivers_(receivers),
      channelSets_(channelSets),
      clients_([clients] { return clients; }),
      midi_(midi)
{
    drawTimer_ = scheduler_.scheduleRepeating(kRedrawPeriod, TimerMode::Default, [this] { drawChannels(); });
    midi_.setReceiveHandler([this](const std::vector<MidiCommand>& commands) { midiEventHandler(commands); });
    midi_.setDevicesChangedHandler([this] { findEndpoint(); });
    // Looks once for a Launchpad that is already connected; the handler set above covers later
    // changes. It may paint at once, which needs channelSets_ and midi_ in place.
    findEndpoint();
}

ChannelStripManager::~ChannelStripManager()
{
    // The handlers and timers all capture this, so every one of them is detached before the
    // members go away.
    midi_.setReceiveHandler(nullptr);
    midi_.setDevicesChangedHandler(nullptr);
    scheduler_.cancel(drawTimer_);
    scheduler_.cancel(evaluationTimer_);
    scheduler_.cancel(scrollTimer_);
    scheduler_.cancel(repaintTimer_);
    for (TimerId t : longClickTimer_) scheduler_.cancel(t);
}

std::uint32_t ChannelStripManager::colorForGroup(std::int32_t g)
{
    const RGBAColor c = ColorHelper::colorForGroup(g);
    auto byte = [](double v) {
        // Adding 0.5 rounds to the nearest step: 0.5 becomes 128, and 1.0 gives 255.5, which is
        // cut to 255.
        const double x = std::clamp(v, 0.0, 1.0) * 255.0 + 0.5;
        return static_cast<std::uint32_t>(x);
    };
    // Red 1.0, green 0.5 and blue 0.0 pack to 0xFF8000.
    return byte(c.red) << 16 | byte(c.green) << 8 | byte(c.blue);
}

namespace {
MidiPort* installedMidi = nullptr;
}  // namespace

// Must be called before the first sharedInstance, which picks its port once; a port installed
// later is not used. The port is not owned and has to live as long as the shared manager.
void ChannelStripManager::installMidiPort(MidiPort* midi) { installedMidi = midi; }

ChannelStripManager& ChannelStripManager::sharedInstance()
{
    // Built on the first call and never deleted, so the references it holds point to objects with
    // static lifetime.
    static ChannelStripManager* shared = [] {
        static UserSettingsStripSettings settings(UserSettingsManager::sharedInstance());
        static WirelessReceiverLookup receivers(
            std::function<const WirelessManagerInterface*()>([] { return &WirelessManager::sharedInstance(); }));
        static EngineChannelSets sets(
            std::function<KALAudioEngineInterface*()>([] { return &KALAudioEngine::sharedInstance(); }));
        static NoMidiPort noMidi;
        MidiPort& midi = installedMidi ? *installedMidi : noMidi;
        auto* m =
            new ChannelStripManager(services::scheduler(), services::clock(), settings, receivers, sets, nullptr, midi);
        // Replaces the null client manager given to the constructor. The source is asked again at
        // each status pass, so a client manager that appears or changes later is picked up.
        m->setClientManagerSource([] { return KALAudioEngine::sharedInstance().clientManager(); });
        return m;
    }();
    return *shared;
}

void ChannelStripManager::setClientManagerSource(std::function<ClientManagerInterface*()> source)
{
    clients_ = std::move(source);
}

void ChannelStripManager::attachToEngine(KALAudioEngineInterface& engine) { engine.setStripAccess(this); }

void ChannelStripManager::setDelegate(ChannelStripDelegate* delegate)
{
    delegate_ = delegate;
    // Every strip follows the manager's delegate, also one set after the strips were made.
    for (auto& s : strips_)
        if (s) s->setDelegate(delegate);
}

void ChannelStripManager::setGridView(StripGridView* view)
{
    view_ = view;
    createChannelStrips();
    // Before the first setEnabledChannels there is no order to lay out; that call then does the
    // layout itself.
    if (view_ && ready_) view_->layoutStrips(channelOrder_);
}

void ChannelStripManager::createChannelStrips()
{
    // Several entry points call this. Without the guard a second call would replace strips in use
    // and start a second evaluation timer, doubling the pace at which the shown states cycle.
    if (created_) return;
    for (std::int32_t c = 0; c < kStripCount; ++c) {
        strips_[c] = std::make_unique<ChannelStrip>(c, clock_, scheduler_, settings_, receivers_);
        // The delegate may still be null here; setDelegate passes a later one on to the existing
        // strips.
        strips_[c]->setDelegate(delegate_);
    }
    created_ = true;
    if (!ekg_) ekg_ = std::make_unique<EAGLView>();
    // One evaluation pass over all strips, displayed or not, every second from now on.
    evaluationTimer_ = scheduler_.scheduleRepeating(kEvaluationPeriod, TimerMode::Default, [this] { evaluateAll(); });
}

void ChannelStripManager::evaluateAll()
{
    for (auto& s : strips_)
        if (s) s->warningCallback();
}

void ChannelStripManager::drawChannels()
{
    // While the grid scrolls, both the history and the overlay stand still; the timer started in
    // scrollViewScrolled lets them go on.
    if (scrolling_) return;
    // The history moves on here, once per tick, and the widget only draws what this
    // computed: a transparent widget is also painted whenever a strip under it repaints.
    if (ekg_) ekg_->drawView();
    if (view_) view_->overlayNeedsDisplay();
}

void ChannelStripManager::updateChannels(const Value::List& chanList)
{
    createChannelStrips();
    // Order and solo marks are taken over first. This also clears the listening mark of each
    // displayed strip through setSoloed, so activateChannels has to set the marks again
    // afterwards.
    setEnabledChannels(channelSets_.enabledChannels());
    for (std::int32_t c = 0; c < kStripCount; ++c) {
        // Strips beyond the end of a short list keep their earlier names, groups and colours.
        if (static_cast<std::size_t>(c) >= chanList.size()) break;
        ChannelStrip& s = *strips_[c];
        const Value& entry = chanList[static_cast<std::size_t>(c)];
        // An entry that is not a dictionary is read as an empty one: no receiver, group 0 and a
        // single blank as title.
        const Value& name = entry.isDictionary() ? entry.get("deviceName") : Value::null();
        std::optional<std::string> device = name.isString() ? std::optional<std::string>(name.string()) : std::nullopt;
        // The labels belonged to the receiver named before.
        if (device != s.deviceName()) clearReceiverLabels(s);
        s.setDeviceName(std::move(device));
        const Value& group = entry.isDictionary() ? entry.get("groupIndex") : Value::null();
        // The group may be stored as a number or as text; anything else counts as group 0.
        const std::int32_t g = group.isNumber() || group.isString() ? group.intValue() : 0;
        s.setChannelColor(colorForGroup(g));
        const Value& title = entry.isDictionary() ? entry.get("channelName") : Value::null();
        s.setTitle(title.isString() ? title.string() : std::string(" "));
        s.setGroupIndex(g);
    }
}

void ChannelStripManager::setEnabledChannels(const std::vector<std::int32_t>& order)
{
    createChannelStrips();
    // Copied before the loop, since setSoloed calls the delegate, which may change the engine's
    // sets while the strips are still being gone through.
    const std::vector<std::int32_t> soloed = channelSets_.soloedChannels();
    channelOrder_ = order;
    // From here until the layout is done, stripForChannel returns none, so a call coming back from
    // the delegate does not work on a half-updated grid. Code in this method uses strip instead.
    ready_ = false;
    for (std::int32_t c = 0; c < kStripCount; ++c)
        if (strips_[c] && !contains(order, c)) clearReceiverLabels(*strips_[c]);
    for (std::int32_t c : order) {
        ChannelStrip* s = strip(c);
        if (!s) continue;  // no strip: its cell stays empty
        // Tells the controller once per displayed strip whether it is soloed.
        s->setSoloed(contains(soloed, c));
    }
    if (view_) view_->layoutStrips(channelOrder_);
    ready_ = true;
}

ChannelStrip* ChannelStripManager::strip(std::int32_t c) const
{
    // Channel numbers come from clients, pads and the engine's lists, so the range is checked
    // before indexing. Inside the range the result is still null until the strips are created.
    if (c < 0 || c >= kStripCount) return nullptr;
    return strips_[c].get();
}

ChannelStrip* ChannelStripManager::stripForChannel(std::int32_t c)
{
    // Differs from strip only in this test: callers that act for the outside see no strip until an
    // order has been applied in full.
    if (!ready_) return nullptr;
    return strip(c);
}

void ChannelStripManager::clientClickedChannel(std::int32_t c)
{
    ChannelStrip* s = stripForChannel(c);
    if (s) s->setActive(!s->isActive());
    // The delegate hears of the click even when there is no strip, then with false. A soloed strip
    // ignores setActive and so also reports false.
    if (delegate_) delegate_->setActive(s ? s->isActive() : false, c);
}

void ChannelStripManager::clientLongClickedChannel(std::int32_t c)
{
    ChannelStrip* s = stripForChannel(c);
    if (!s) return;
    // Only switching solo on is limited; switching it off always goes through.
    if (!s->isSoloed()) {
        const std::vector<std::int32_t> enabled = channelSets_.enabledChannels();
        const std::vector<std::int32_t> soloed = channelSets_.soloedChannels();
        if (!contains(enabled, c) && !contains(soloed, c)) {
            // A set, so that a channel both enabled and soloed counts once: enabled 1, 2, 3 with
            // soloed 3, 9 makes 4, not 5. A channel already in either list adds nothing and skips
            // this test.
            std::set<std::int32_t> counted(enabled.begin(), enabled.end());
            counted.insert(soloed.begin(), soloed.end());
            // A solo beyond the limit of enabled-or-soloed channels does not take effect.
            if (counted.size() >= kMaxEnabledOrSoloed) return;
        }
    }
    // setSoloed tells the delegate itself, so no separate call is made here.
    s->setSoloed(!s->isSoloed());
}

void ChannelStripManager::activateChannels(const std::vector<std::int32_t>& channels)
{
    // Goes over all strips and not just the listed ones, which is what switches the others off.
    // Soloed strips ignore the call.
    for (std::int32_t c = 0; c < kStripCount; ++c)
        if (strips_[c]) strips_[c]->setActive(contains(channels, c));
    if (settings_.soloOn() && view_) {
        for (std::int32_t c = 0; c < kStripCount; ++c)
            if (strips_[c] && strips_[c]->isActive()) view_->scrollStripIntoView(c);
    }
    // The pads are painted from channelSets_, not from the marks set here, so the caller has to
    // bring the engine's active set in line as well; arrowKeyPressed does so first.
    updateLaunchpad();
}

// Changes only the strips' marks and returns the channels now active, in ascending channel order
// and not display order. The engine's active set is not written here; the result is what the
// caller needs for that.
std::vector<std::int32_t> ChannelStripManager::setGroupState(bool state, std::int32_t groupIndex)
{
    const bool solo = settings_.soloOn();
    const std::vector<std::int32_t> enabled = channelSets_.enabledChannels();
    std::vector<std::int32_t> result;
    for (std::int32_t c = 0; c < kStripCount; ++c) {
        ChannelStrip* s = strips_[c].get();
        // Strips that are not enabled keep their mark and are left out of the result.
        if (!s || !contains(enabled, c)) continue;
        if (s->groupIndex() == groupIndex)
            s->setActive(state);
        else if (solo)
            s->setActive(false);
        // Asked of the strip instead of taken from state, because a soloed strip in the group
        // ignores setActive and stays inactive.
        if (s->isActive()) result.push_back(c);
    }
    return result;
}

bool ChannelStripManager::arrowKeyPressed(ArrowKey key)
{
    if (!settings_.soloOn()) return false;
    const std::vector<std::int32_t> enabled = channelSets_.enabledChannels();
    const std::vector<std::int32_t> active = channelSets_.activeChannels();
    // The position in the enabled list, with -1 for no active channel. From -1, Right leads to
    // position 0, while Left and Up stay negative and are refused. Only the first active channel
    // counts as the start.
    std::int64_t i = -1;
    if (!active.empty()) {
        auto it = std::find(enabled.begin(), enabled.end(), active.front());
        if (it != enabled.end()) i = it - enabled.begin();
    }
    std::int64_t n = -1;
    switch (key) {
    case ArrowKey::Up:
        // A grid row holds eight strips, so up and down move by 8: from position 10, Up leads to 2
        // and Down to 18.
        n = i - 8;
        break;
    case ArrowKey::Down:
        n = i + 8;
        break;
    case ArrowKey::Left:
        n = i - 1;
        break;
    case ArrowKey::Right:
        n = i + 1;
        break;
    case ArrowKey::Other:
        n = -1;
        break;
    }
    // There is no wrapping at the ends of the list; the key is reported as not handled and nothing
    // changes. Within the list, Left from position 8 goes to 7, the end of the row before.
    if (n < 0 || n >= static_cast<std::int64_t>(enabled.size())) return false;
    const std::int32_t c = enabled[static_cast<std::size_t>(n)];
    // The engine's set is written before the strips are marked, since the Launchpad repaint that
    // activateChannels asks for reads that set.
    channelSets_.setActiveChannels({c});
    activateChannels({c});
    return true;
}

void ChannelStripManager::updateWarnings()
{
    // With warnings disabled this pass does nothing at all: labels are not refreshed and clients
    // get no messages.
    if (settings_.disableAllWarnings()) return;
    const double t = clock_.now();
    std::vector<std::int32_t> states;
    std::vector<std::int32_t> batteries;
    std::vector<std::string> antennas;
    states.reserve(channelOrder_.size());
    batteries.reserve(channelOrder_.size());
    antennas.reserve(channelOrder_.size());

    std::array<bool, kStripCount> shown{};
    for (std::int32_t c : channelOrder_) {
        ChannelStrip* s = stripForChannel(c);
        // These defaults are also what a channel without a strip reports, so the three lists keep
        // one entry per position of channelOrder_ and clients can match them by index.
        std::int32_t battery = -2;
        std::string antenna;
        if (s) {
            shown[static_cast<std::size_t>(c)] = true;
            const auto& name = s->deviceName();
            std::optional<ReceiverReading> r;
            if (name) r = receivers_.receiver(*name);
            // A record exactly kStaleRecordSeconds old still counts as fresh; only an older one is
            // treated as missing.
            if (r && !(t - r->lastSeen > kStaleRecordSeconds)) {
                battery = r->battery;
                if (r->antennaA) antenna += "A";
                if (r->antennaB) antenna += "B";
            }
            // A strip without a fresh record shows no battery, so a battery it showed
            // earlier cannot keep its warning alight.
            s->setBatteryPower(battery);
            s->setAntennaData(antenna);
            // The placeholder of a channel without receiver never shows a battery, even if
            // a receiver happens to carry that name.
            if (name && *name == ChannelStrip::kNoDevice) s->setBatteryPower(-2);
        }
        // The state is the one chosen by the strip's last warningCallback, so a battery set just
        // above affects it only after the next evaluation.
        states.push_back(s ? static_cast<std::int32_t>(s->channelState()) : 0);
        batteries.push_back(battery);
        antennas.push_back(std::move(antenna));
    }
    // Hidden strips show no receiver data either.
    for (std::int32_t c = 0; c < kStripCount; ++c)
        if (strips_[c] && !shown[static_cast<std::size_t>(c)]) clearReceiverLabels(*strips_[c]);

    // Both an empty source and a source that returns null mean there is nobody to send to; the
    // labels have been updated by then either way.
    if (ClientManagerInterface* clients = clients_ ? clients_() : nullptr) {
        clients->sendDictionaryToEveryone(ClientMessage::channelWarnings(states));
        clients->sendDictionaryToEveryone(ClientMessage::batteryData(batteries));
        clients->sendDictionaryToEveryone(ClientMessage::antennaData(antennas));
    }
}

bool ChannelStripManager::isWarningOn() const
{
    // Looks at all strips, so a flag on a strip that is not displayed counts too.
    for (const auto& s : strips_)
        if (s && (s->warningOn() || s->rfWarningOn() || s->batWarningOn())) return true;
    return false;
}

void ChannelStripManager::reset()
{
    for (auto& s : strips_)
        if (s) s->resetWarnings();
}

// ---------------------------------------------------------------------------------------
// Launchpad control surface

std::int32_t ChannelStripManager::channelToLPChannel(std::int32_t p)
{
    // A pad row starts every 16 notes but uses 8 of them: position 10 is row 1, column 2, and
    // gives note 18.
    return 16 * static_cast<std::int32_t>(p * 0.125) + p % 8;
}

std::int32_t ChannelStripManager::lpChannelToChannel(std::int32_t n)
{
    // Undoes channelToLPChannel: note 18 gives 2 + 8 * 1 = 10.
    return n % 16 + 8 * static_cast<std::int32_t>(n * 0.0625);
}

void ChannelStripManager::findEndpoint()
{
    static const std::string kModel = "Launchpad";
    bool found = false;
    for (const std::string& destination : midi_.destinations()) {
        if (destination.find(kModel) == std::string::npos) continue;
        found = true;
        // With several matching destinations each is painted now, and the last one is kept for
        // later repaints.
        launchpadEndpoint_ = destination;
        logLine("Launchpad FOUND");
        paintLaunchpad(destination);
    }
    if (!found) {
        // Without an endpoint updateLaunchpad does nothing, and a repaint already waiting finds
        // none to send to.
        launchpadEndpoint_.reset();
        logLine("Launchpad NOT FOUND!");
    }
    // Only the Launchpad's own sources: another controller on the same computer must not
    // switch groups or channels with its own notes and controllers.
    std::vector<std::string> sources;
    for (const std::string& source : midi_.sources())
        if (source.find(kModel) != std::string::npos) sources.push_back(source);
    midi_.listenTo(sources);
}

void ChannelStripManager::updateLaunchpad()
{
    // A pending repaint stands for all requests made until it runs. Nothing is lost, as it reads
    // the channel sets only when it fires.
    if (!launchpadEndpoint_ || repaintTimer_ != 0) return;
    // Each repaint carries all 64 pads, so the last one asked for is all that counts. A
    // layout asks once per displayed strip, and 64 repaints at once overflow the MIDI
    // layer's buffers, which then drop messages of the last one too.
    repaintTimer_ = scheduler_.scheduleOnce(0.0, TimerMode::Common, [this] {
        // Cleared before painting, so that a new request can be scheduled again.
        repaintTimer_ = 0;
        // The Launchpad may have been unplugged between the request and this call.
        if (launchpadEndpoint_) paintLaunchpad(*launchpadEndpoint_);
    });
}

void ChannelStripManager::paintLaunchpad(const std::string& destination)
{
    const std::vector<std::int32_t> active = channelSets_.activeChannels();
    const std::vector<std::int32_t> soloed = channelSets_.soloedChannels();
    const std::vector<std::int32_t> enabled = channelSets_.enabledChannels();
    // Pads follow the order of the enabled list; channels beyond the last pad are not shown on the
    // device.
    const std::int32_t shown = static_cast<std::int32_t>(std::min<std::size_t>(enabled.size(), kPadCount));
    std::vector<MidiCommand> pads;
    pads.reserve(kPadCount);
    for (std::int32_t p = 0; p < shown; ++p) {
        const std::int32_t c = enabled[static_cast<std::size_t>(p)];
        // Solo is tested first, so a channel in both sets appears as soloed.
        const std::uint8_t velocity = contains(soloed, c) ? 63 : contains(active, c) ? 60 : 15;
        pads.push_back(MidiCommand::noteOn(static_cast<std::uint8_t>(channelToLPChannel(p)), velocity, 0));
    }
    // The remaining pads are sent as well, so that one lit for a channel no longer enabled does
    // not keep its old light.
    for (std::int32_t p = shown; p < kPadCount; ++p)
        pads.push_back(MidiCommand::noteOn(static_cast<std::uint8_t>(channelToLPChannel(p)), 12, 0));
    // A failed send is not retried: the next repaint sends every pad again.
    midi_.send(destination, pads);
}

void ChannelStripManager::midiEventHandler(const std::vector<MidiCommand>& commands)
{
    for (const MidiCommand& command : commands) handleMIDICommand(command);
}

void ChannelStripManager::handleMIDICommand(const MidiCommand& command)
{
    logLine("Received: " + command.description());
    // The low four bits hold the MIDI channel, which is ignored here.
    const std::int32_t type = command.status & 0xF0;
    const std::int32_t d1 = command.data1;
    const std::int32_t d2 = command.data2;
    // Only value 127, the press, switches a group. The same control sent with another value falls
    // through to the unknown-command log.
    if (type == 0xB0 && d2 == 127) {
        // Controller 104 stands for group 1, 105 for group 2 and so on.
        if (delegate_) delegate_->toggleGroup(d1 - 103);
        return;
    }
    if (type != 0x90) {
        logLine("Unknown MIDI command");
        return;
    }
    // The note leads to a position and the position to a channel in the enabled list, the same
    // mapping paintLaunchpad uses, so a press reaches the channel its pad shows.
    const std::int32_t p = lpChannelToChannel(d1);
    const std::vector<std::int32_t> enabled = channelSets_.enabledChannels();
    if (p < 0 || static_cast<std::size_t>(p) >= enabled.size()) {
        logLine("Channel not found!");
        return;
    }
    const std::int32_t c = enabled[static_cast<std::size_t>(p)];
    if (c < 0 || c >= kStripCount) return;  // no timer slot for it
    const auto slot = static_cast<std::size_t>(c);
    // A pad's release arrives as a note-on with velocity 0 and its press with 127; other
    // velocities are ignored.
    if (d2 == 0) {
        scheduler_.cancel(longClickTimer_[slot]);
        longClickTimer_[slot] = 0;
        const float e = static_cast<float>(clock_.now() - downTime_[slot]);
        logf("Tool %f chan %d", static_cast<double>(e), c);
        // A longer press has been handled by the timer, so its release must not toggle the
        // listening mark too.
        if (e < kLongPress) clientClickedChannel(c);
    } else if (d2 == 127) {
        downTime_[slot] = clock_.now();
        // A repeated press without a release starts the wait anew and leaves no second timer
        // behind for this channel.
        scheduler_.cancel(longClickTimer_[slot]);
        longClickTimer_[slot] = scheduler_.scheduleOnce(kLongPress, TimerMode::Default, [this, c] {
            // Cleared first so that the release which follows finds no stale timer id.
            longClickTimer_[static_cast<std::size_t>(c)] = 0;
            midiDeviceLongClick(c);
        });
    }
}

void ChannelStripManager::midiDeviceLongClick(std::int32_t channel) { clientLongClickedChannel(channel); }

void ChannelStripManager::scrollViewScrolled()
{
    scrolling_ = true;
    // Each scroll event restarts the pause, so drawing resumes only after kScrollPause without
    // scrolling.
    scheduler_.cancel(scrollTimer_);
    scrollTimer_ = scheduler_.scheduleOnce(kScrollPause, TimerMode::Default, [this] {
        scrollTimer_ = 0;
        scrolling_ = false;
    });
}

bool ChannelStripManager::hasStripForChannel(std::int32_t channel) const { return ready_ && strip(channel); }

void ChannelStripManager::raiseWarningCounter(std::int32_t channel, WarningCounter counter)
{
    // A fault on a channel without a strip, or one raised while the order is being applied, is
    // dropped.
    if (ChannelStrip* s = stripForChannel(channel)) s->raiseWarningCounter(counter);
}

std::int32_t ChannelStripManager::displayPositionCount() const
{
    return static_cast<std::int32_t>(channelOrder_.size());
}

std::optional<std::string> ChannelStripManager::deviceNameAtPosition(std::int32_t position) const
{
    // Takes a place in the display order, not a channel number. The result is none for a place out
    // of range, a missing strip or a strip without a receiver.
    if (position < 0 || static_cast<std::size_t>(position) >= channelOrder_.size()) return std::nullopt;
    const ChannelStrip* s = ready_ ? strip(channelOrder_[static_cast<std::size_t>(position)]) : nullptr;
    if (!s) return std::nullopt;
    return s->deviceName();
}

void ChannelStripManager::updateLevels(const std::int8_t* levels64)
{
    // The overlay exists only once the strips have been created; levels that arrive earlier are
    // dropped.
    if (!ekg_ || !levels64) return;
    ekg_->setLevels(levels64);
    ekg_->setLevelCount(static_cast<std::int32_t>(channelOrder_.size()));
    std::int8_t* rf = ekg_->rfLevels();
    // Every place starts at 0, so those skipped below, without strip, receiver name or record, do
    // not keep the level of an earlier call.
    std::fill(rf, rf + EAGLView::kPositions, std::int8_t{0});
    const double t = clock_.now();
    // The order may be longer than the overlay's array, so the smaller of the two limits the
    // writes to rf.
    const std::size_t positions = std::min<std::size_t>(channelOrder_.size(), EAGLView::kPositions);
    for (std::size_t p = 0; p < positions; ++p) {
        const ChannelStrip* s = stripForChannel(channelOrder_[p]);
        if (!s || !s->deviceName()) continue;
        const std::optional<ReceiverReading> r = receivers_.receiver(*s->deviceName());
        if (!r) continue;
        // Indexed by display place, as the overlay draws over the grid. A record that is too old
        // draws as 0 instead of freezing at its last level.
        rf[p] = t - r->lastSeen > kOverlayStaleSeconds ? std::int8_t{0} : rfByte(r->rf);
    }
}
