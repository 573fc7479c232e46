#pragma once
// The engine's audio units on the audio package: the shared input unit (HVMicrophone) and a
// monitor output (HVOutput) made anew at each device choice.

#include "engine/EngineAudioUnits.h"

#include <memory>

class AudioBackend;
class AudioClientGroup;
class HVMicrophone;
class HVOutput;

class HVAudioEngineUnits : public EngineAudioUnits {
public:
    // `sharedOutput`, when given, receives the rate and the output device at each choice as
    // the audio package's shared output always did; it is never started. `group`, when the
    // units share one server client (the program's case), is what reattaches them after the
    // server came back.
    HVAudioEngineUnits(AudioBackend& backend, HVMicrophone& microphone, HVOutput* sharedOutput = nullptr,
                       AudioClientGroup* group = nullptr);
    ~HVAudioEngineUnits() override;

    std::vector<HVAudioDevice> inputDevices() override;
    std::vector<HVAudioDevice> outputDevices() override;
    HVAudioDevice defaultInputDevice() override;
    HVAudioDevice defaultOutputDevice() override;
    void setInputDevice(const HVAudioDevice& device) override;
    void mapInputChannels(const std::vector<std::int32_t>& channels) override;
    std::int32_t inputDeviceChannelCount() override;
    double inputSampleRate() override;
    void setInputDelegate(HVMicrophoneDelegate* delegate) override;
    void startInput() override;
    void stopInput() override;
    void makeMonitorOutput(HVOutputDataSource* source, float sampleRate, const HVAudioDevice& device) override;
    std::int32_t monitorOutputChannelCount() override;
    void setMonitorOutputChannel(std::int32_t ch) override;
    void startMonitor() override;
    void stopMonitor() override;
    bool serverGone() override;
    int reattachServer() override;

    HVMicrophone& microphone() { return microphone_; }
    HVOutput* monitorOutput() { return monitor_.get(); }

private:
    AudioBackend& backend_;
    HVMicrophone& microphone_;
    HVOutput* sharedOutput_;
    AudioClientGroup* group_;
    std::unique_ptr<HVOutput> monitor_;
};
