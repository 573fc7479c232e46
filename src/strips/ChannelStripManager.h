#pragma once
// Owns the 256 channel strips (channel indices 0 to 255), keeps the display order, runs the
// strips' once-a-second warning evaluation and the status pass, and carries out the
// listening interaction on the strips, and drives the Launchpad control surface through the
// MIDI layer. Plain logic; the grid widget attaches as a StripGridView.

#include "engine/EngineStripAccess.h"
#include "strips/ChannelStrip.h"
#include "strips/ChannelStripManagerInterface.h"
#include "strips/StripPorts.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Clock;
class ClientManagerInterface;
class EAGLView;
class KALAudioEngineInterface;
class MidiPort;
struct MidiCommand;
class Scheduler;
class StripGridView;
class StripSettings;

class ChannelStripManager : public ChannelStripManagerInterface, public EngineStripAccess {
public:
    static constexpr std::int32_t kStripCount = 256;
    static constexpr std::size_t kMaxEnabledOrSoloed = 64;
    static constexpr double kEvaluationPeriod = 1.0;
    static constexpr double kRedrawPeriod = 0.05;
    static constexpr double kScrollPause = 0.5;
    static constexpr double kStaleRecordSeconds = 5.0;
    static constexpr double kLongPress = 0.5;
    static constexpr std::int32_t kPadCount = 64;
    // The history overlay shows the RF of a receiver not heard for longer as 0.
    static constexpr double kOverlayStaleSeconds = 3.0;

    // `clients` may be null (nothing is sent). Every reference must outlive the manager.
    // Looks for the Launchpad among `midi`'s ports at once.
    ChannelStripManager(Scheduler& scheduler, Clock& clock, const StripSettings& settings,
                        const ReceiverLookup& receivers, StripChannelSets& channelSets, ClientManagerInterface* clients,
                        MidiPort& midi);
    ~ChannelStripManager() override;

    // The program's manager: the installed scheduler and clock, the user settings store,
    // the receiver registry and the engine (found at each use), the engine's client server,
    // and the installed MIDI layer (none: no Launchpad). Made on first use, on the main
    // thread, never destroyed.
    static ChannelStripManager& sharedInstance();
    // The MIDI layer the shared manager takes; install it before the first use.
    static void installMidiPort(MidiPort* midi);

    // Where the status pass sends to, found at each pass (the client server is made anew
    // at each device confirmation). Replaces the pointer given to the constructor.
    void setClientManagerSource(std::function<ClientManagerInterface*()> source);
    // Makes this manager the engine's way to the strips (counters, receiver names, levels).
    void attachToEngine(KALAudioEngineInterface& engine);
    ChannelStripManager(const ChannelStripManager&) = delete;
    ChannelStripManager& operator=(const ChannelStripManager&) = delete;

    void setDelegate(ChannelStripDelegate* delegate) override;
    ChannelStripDelegate* delegate() const override { return delegate_; }

    // Attaches the grid widget (or detaches it with nullptr). The first call, like the first
    // layout, makes the 256 strips.
    void setGridView(StripGridView* view);
    StripGridView* gridView() const { return view_; }

    void updateChannels(const Value::List& chanList) override;
    // The layout proper.
    void setEnabledChannels(const std::vector<std::int32_t>& order);
    const std::vector<std::int32_t>& channelOrder() const override { return channelOrder_; }
    bool ready() const override { return ready_; }

    ChannelStrip* stripForChannel(std::int32_t c) override;
    // The strip of c whether a layout has finished or not (nullptr outside 0..255 or before
    // the strips exist); for the widgets and the passes over all strips.
    ChannelStrip* strip(std::int32_t c) const;
    bool hasStrips() const { return created_; }

    void clientClickedChannel(std::int32_t c) override;
    void clientLongClickedChannel(std::int32_t c) override;
    void activateChannels(const std::vector<std::int32_t>& channels) override;
    std::vector<std::int32_t> setGroupState(bool state, std::int32_t groupIndex) override;
    bool arrowKeyPressed(ArrowKey key) override;

    void updateWarnings() override;
    bool isWarningOn() const override;
    void reset() override;

    // Launchpad control surface. A repaint sends all 64 pads in one call; the repaints
    // asked for while the main thread is busy (one per strip at every layout) become one,
    // sent as soon as the main loop is free, so the pads never lag behind a flood.
    void updateLaunchpad() override;
    // Takes the last destination named "Launchpad" as the endpoint (painting each one
    // found) and listens to the sources named "Launchpad". At start and at every change of
    // the MIDI ports.
    void findEndpoint();
    // Every command of a received batch, in order.
    void midiEventHandler(const std::vector<MidiCommand>& commands);
    void handleMIDICommand(const MidiCommand& command);
    // A pad held for 0.5 s.
    void midiDeviceLongClick(std::int32_t channel);
    const std::optional<std::string>& launchpadEndpoint() const { return launchpadEndpoint_; }
    // Pad note of display position p (row p / 8 from the top, column p % 8) and back; a
    // note in column 8 acts as the first pad of the next row.
    static std::int32_t channelToLPChannel(std::int32_t p);
    static std::int32_t lpChannelToChannel(std::int32_t n);

    void scrollViewScrolled() override;
    bool scrolling() const { return scrolling_; }

    // Timer targets, public for the tests that drive them directly.
    void evaluateAll();
    void drawChannels();

    // What the engine's analysis and level sender use.
    bool hasStripForChannel(std::int32_t channel) const override;
    void raiseWarningCounter(std::int32_t channel, WarningCounter counter) override;
    std::int32_t displayPositionCount() const override;
    std::optional<std::string> deviceNameAtPosition(std::int32_t position) const override;
    // The level bytes go to the history overlay with the number of display positions and
    // the RF of each position's receiver (0 without one, or when not heard for 3 s).
    void updateLevels(const std::int8_t* levels64) override;
    // The history overlay: made with the strips, never remade; nullptr before.
    EAGLView* ekg() const { return ekg_.get(); }

    // Title background of a group: the group colour table, black outside 0 to 8.
    static std::uint32_t colorForGroup(std::int32_t g);

private:
    void createChannelStrips();
    void paintLaunchpad(const std::string& destination);

    Scheduler& scheduler_;
    Clock& clock_;
    const StripSettings& settings_;
    const ReceiverLookup& receivers_;
    StripChannelSets& channelSets_;
    std::function<ClientManagerInterface*()> clients_;
    MidiPort& midi_;
    std::optional<std::string> launchpadEndpoint_;
    std::array<TimerId, kStripCount> longClickTimer_{};
    std::array<double, kStripCount> downTime_{};  // 0: never pressed, long ago
    TimerId repaintTimer_ = 0;
    ChannelStripDelegate* delegate_ = nullptr;
    StripGridView* view_ = nullptr;

    std::array<std::unique_ptr<ChannelStrip>, kStripCount> strips_;
    bool created_ = false;
    std::vector<std::int32_t> channelOrder_;
    bool ready_ = false;
    bool scrolling_ = false;
    TimerId scrollTimer_ = 0;
    TimerId drawTimer_ = 0;
    TimerId evaluationTimer_ = 0;
    std::unique_ptr<EAGLView> ekg_;
};
