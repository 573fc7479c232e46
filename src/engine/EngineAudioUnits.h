#pragma once
// The audio units the engine drives: the shared input unit, the device lists and the
// monitor output. The program uses HVAudioEngineUnits (the audio package's HVMicrophone
// and HVOutput); engine tests use a scripted stand-in. Main thread only.

#include "HVAudio/HVAudioDevice.h"

#include <cstdint>
#include <vector>

class HVMicrophoneDelegate;
class HVOutputDataSource;

class EngineAudioUnits {
public:
    virtual ~EngineAudioUnits() = default;

    // Device lists, in the server's order, and the system defaults.
    virtual std::vector<HVAudioDevice> inputDevices() = 0;
    virtual std::vector<HVAudioDevice> outputDevices() = 0;
    virtual HVAudioDevice defaultInputDevice() = 0;
    virtual HVAudioDevice defaultOutputDevice() = 0;

    // The input unit.
    virtual void setInputDevice(const HVAudioDevice& device) = 0;
    virtual void mapInputChannels(const std::vector<std::int32_t>& channels) = 0;
    // Input channels of the unit's device.
    virtual std::int32_t inputDeviceChannelCount() = 0;
    // Sample rate of the unit's stream format (0 without a device).
    virtual double inputSampleRate() = 0;
    virtual void setInputDelegate(HVMicrophoneDelegate* delegate) = 0;
    virtual void startInput() = 0;
    // Returns once the input callback no longer runs.
    virtual void stopInput() = 0;

    // The monitor output: made anew on `device` at `sampleRate`, pulling from `source`.
    virtual void makeMonitorOutput(HVOutputDataSource* source, float sampleRate, const HVAudioDevice& device) = 0;
    // Output channels of the monitor output's device (0 before one is made).
    virtual std::int32_t monitorOutputChannelCount() = 0;
    // Routes the pair to device outputs ch and ch + 1 (0-based).
    virtual void setMonitorOutputChannel(std::int32_t ch) = 0;
    virtual void startMonitor() = 0;
    // Returns once the output data source is no longer called.
    virtual void stopMonitor() = 0;

    // The audio server went away under the units.
    virtual bool serverGone() { return false; }
    // After that: attaches the units to the server again, with their ports, connections and
    // running state. Returns 0, or the failure status while the server is still away.
    virtual int reattachServer() { return 0; }
};
