#pragma once
// Every operation of the audio engine that higher subsystems (the controller, the strips,
// the dialogs) call. KALAudioEngine implements it; their tests use stand-ins.
//
// Channel sets are ordered sets of 0-based input channel indices, kept as vectors in
// order without duplicates. The display position of a channel is its index in
// enabledChannels (at most 64).
//
// Everything here is called on the main thread.

#include "base/Value.h"

#include <cstdint>
#include <string>
#include <vector>

class ClientManagerInterface;
class EngineStripAccess;
class EngineTickTarget;
class KALAudioEngineDelegate;

using ChannelSet = std::vector<int>;

class KALAudioEngineInterface {
public:
    static constexpr int kMaxEnabledChannels = 64;

    virtual ~KALAudioEngineInterface() = default;

    // --- Devices -------------------------------------------------------------------------
    // UIDs of the chosen input and output devices (the engine keeps its own copies). They
    // start as the system default devices.
    virtual std::string currentInputDeviceUID() const = 0;
    virtual void setCurrentInputDeviceUID(const std::string& uid) = 0;
    virtual std::string currentOutputDeviceUID() const = 0;
    virtual void setCurrentOutputDeviceUID(const std::string& uid) = 0;

    // Binds the current devices (falling back to the system defaults for an unknown UID),
    // maps input channel 0 alone, makes the monitor output anew and returns the input
    // device's channel count. Call it with the engine stopped; a listening engine is
    // stopped first.
    virtual std::int32_t initializeEngineWithCurrentDevices() = 0;
    // enabledChannels {0}, activeChannels empty, soloedChannels unchanged.
    virtual void resetChannels() = 0;

    // Input channels of the input device, output channels of the output device, and the
    // input device's sample rate (0 before initialisation).
    virtual std::int32_t availableChannels() const = 0;
    virtual std::int32_t outputChannels() const = 0;
    virtual float sampleRate() const = 0;

    // True when `show` names an input device UID ("inputDeviceUID") and an output device
    // UID ("outputDeviceUID") that are both present.
    virtual bool areDevicesAvailable(const Value& show) const = 0;

    // --- Channel set-up ------------------------------------------------------------------
    // The push of the channel set-up: stops, rebuilds the enabled, soloed, gain, pan and
    // detection-disabled lists from the channel entries (in chanList order), maps the
    // input channels and starts again.
    virtual void updateEnabledChannels(const Value::List& chanList) = 0;

    virtual void startListening() = 0;
    virtual void stopListening() = 0;
    virtual bool isListening() const = 0;

    // 0-based first device output of the monitor pair.
    virtual std::int32_t outputChannel() const = 0;
    virtual void setOutputChannel(std::int32_t channel) = 0;

    // --- Channel sets --------------------------------------------------------------------
    // Copies of the current sets. A change is made by building a new set and assigning it
    // whole; the audio thread sees either the old or the new set, never a mix.
    virtual ChannelSet enabledChannels() const = 0;
    virtual ChannelSet activeChannels() const = 0;
    virtual void setActiveChannels(const ChannelSet& channels) = 0;
    virtual ChannelSet soloedChannels() const = 0;
    virtual void setSoloedChannels(const ChannelSet& channels) = 0;
    // Channel indices whose fault detection is off (from the last push).
    virtual ChannelSet channelDetectionDisableds() const = 0;

    // --- Output --------------------------------------------------------------------------
    virtual bool mute() const = 0;
    virtual void setMute(bool mute) = 0;

    // --- Wiring --------------------------------------------------------------------------
    // The controller; not owned.
    virtual KALAudioEngineDelegate* delegate() const = 0;
    virtual void setDelegate(KALAudioEngineDelegate* delegate) = 0;
    // The strips' view for the analysis and the level sender; not owned. May be null until
    // the strips exist.
    virtual EngineStripAccess* stripAccess() const = 0;
    virtual void setStripAccess(EngineStripAccess* strips) = 0;
    // The client server the senders send through; not owned. May be null before the
    // first device confirmation.
    virtual ClientManagerInterface* clientManager() const = 0;
    virtual void setClientManager(ClientManagerInterface* clients) = 0;
    // The analysis pass and the senders, driven by the engine's timers; not owned.
    virtual void addTickTarget(EngineTickTarget* target) = 0;
    virtual void removeTickTarget(EngineTickTarget* target) = 0;
};
