/*
 * Answers the engine's questions from public members and writes its commands into others, so a
 * test sets the first kind before a call and reads the second after it. The input channel count
 * and sample rate come from the device last passed to setInputDevice, not from the lists or the
 * defaults. Starting and stopping only change flags and counters: no thread runs and no callback
 * is made from here. The delegate and source pointers are kept without ownership, for a test to
 * call through.
 */
#pragma once
// A scripted stand-in for the engine's audio units: device lists the test sets, and a
// record of what the engine asked of the input unit and the monitor output. Audio is fed
// by calling the engine's callbacks directly.

#include "engine/EngineAudioUnits.h"

#include <string>
#include <vector>

HVAudioDevice makeFakeDevice(const std::string& uid, std::int64_t inputs, std::int64_t outputs, double rate = 48000);

class FakeEngineAudioUnits : public EngineAudioUnits {
public:
    FakeEngineAudioUnits();

    std::vector<HVAudioDevice> inputs;
    std::vector<HVAudioDevice> outputs;
    HVAudioDevice defaultInput;
    HVAudioDevice defaultOutput;

    // What the engine did.
    HVAudioDevice inputDevice;
    // Changing the input device does not clear this, so the last entry is the newest map.
    std::vector<std::vector<std::int32_t>> channelMaps;  // every map, in order
    HVMicrophoneDelegate* inputDelegate = nullptr;
    bool inputRunning = false;
    // Repeated starts count too: two in a row give 2 while inputRunning just stays true.
    int inputStarts = 0;
    int inputStops = 0;
    HVOutputDataSource* monitorSource = nullptr;
    HVAudioDevice monitorDevice;
    float monitorRate = 0;
    int monitorsMade = 0;
    bool monitorRunning = false;
    // -1 until a channel is set on the current monitor.
    std::int32_t monitorChannel = -1;

    std::vector<HVAudioDevice> inputDevices() override { return inputs; }
    std::vector<HVAudioDevice> outputDevices() override { return outputs; }
    HVAudioDevice defaultInputDevice() override { return defaultInput; }
    HVAudioDevice defaultOutputDevice() override { return defaultOutput; }
    void setInputDevice(const HVAudioDevice& device) override { inputDevice = device; }
    void mapInputChannels(const std::vector<std::int32_t>& channels) override { channelMaps.push_back(channels); }
    std::int32_t inputDeviceChannelCount() override
    {
        return static_cast<std::int32_t>(inputDevice.inputChannelCount());
    }
    // Without a UID no device counts as chosen, and the rate is 0 whatever the device object
    // holds.
    double inputSampleRate() override { return inputDevice.UID().empty() ? 0 : inputDevice.sampleRate(); }
    void setInputDelegate(HVMicrophoneDelegate* delegate) override { inputDelegate = delegate; }
    void startInput() override
    {
        inputRunning = true;
        ++inputStarts;
    }
    void stopInput() override
    {
        inputRunning = false;
        ++inputStops;
    }
    void makeMonitorOutput(HVOutputDataSource* source, float sampleRate, const HVAudioDevice& device) override;
    std::int32_t monitorOutputChannelCount() override
    {
        return static_cast<std::int32_t>(monitorDevice.outputChannelCount());
    }
    void setMonitorOutputChannel(std::int32_t ch) override { monitorChannel = ch; }
    void startMonitor() override { monitorRunning = true; }
    void stopMonitor() override { monitorRunning = false; }
};
