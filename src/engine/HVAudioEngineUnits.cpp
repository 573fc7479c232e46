/*
 * Forwards the engine's device, input and monitor calls to the audio package and builds the
 * program's one engine on top of them. Captured audio goes from the input unit straight to the
 * delegate, and the monitor pulls its audio from the data source it was made with, so no samples
 * pass through here. The input unit is borrowed for the whole lifetime, while the monitor is owned
 * and replaced at each output choice. Until the first makeMonitorOutput there is no monitor, and
 * the calls on it do nothing or give 0.
 */
#include "engine/HVAudioEngineUnits.h"

#include "engine/KALAudioEngine.h"

#include "HVAudio/AudioClientGroup.h"
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"
#include "base/Services.h"
#include "base/UserSettingsManager.h"

HVAudioEngineUnits::HVAudioEngineUnits(AudioBackend& backend, HVMicrophone& microphone, HVOutput* sharedOutput,
                                       AudioClientGroup* group)
    : backend_(backend),
      microphone_(microphone),
      sharedOutput_(sharedOutput),
      group_(group)
{
}

// Defaulted here because the unique_ptr needs the full HVOutput type to delete it, and the header
// only declares that class.
HVAudioEngineUnits::~HVAudioEngineUnits() = default;

std::vector<HVAudioDevice> HVAudioEngineUnits::inputDevices() { return HVAudioDevice::inputDevices(backend_); }
std::vector<HVAudioDevice> HVAudioEngineUnits::outputDevices() { return HVAudioDevice::outputDevices(backend_); }
HVAudioDevice HVAudioEngineUnits::defaultInputDevice() { return HVAudioDevice::currentInputDevice(backend_); }
HVAudioDevice HVAudioEngineUnits::defaultOutputDevice() { return HVAudioDevice::currentOutputDevice(backend_); }

void HVAudioEngineUnits::setInputDevice(const HVAudioDevice& device) { microphone_.setDevice(device); }

void HVAudioEngineUnits::mapInputChannels(const std::vector<std::int32_t>& channels)
{
    microphone_.mapChannels(channels);
}

std::int32_t HVAudioEngineUnits::inputDeviceChannelCount()
{
    // Counts the channels of the device set on the input unit, so setInputDevice has to come
    // first.
    return static_cast<std::int32_t>(microphone_.device().inputChannelCount());
}

double HVAudioEngineUnits::inputSampleRate() { return microphone_.audioStreamBasicDescription().mSampleRate; }

void HVAudioEngineUnits::setInputDelegate(HVMicrophoneDelegate* delegate) { microphone_.setDelegate(delegate); }
void HVAudioEngineUnits::startInput() { microphone_.startFetchingAudio(); }
void HVAudioEngineUnits::stopInput() { microphone_.stopFetchingAudio(); }

void HVAudioEngineUnits::makeMonitorOutput(HVOutputDataSource* source, float sampleRate, const HVAudioDevice& device)
{
    if (sharedOutput_) {
        sharedOutput_->setSampleRate(sampleRate);
        sharedOutput_->setDevice(device);
    }
    // The old unit is still alive while its successor is made, so it is stopped first; the new one
    // stays silent until startMonitor.
    if (monitor_) monitor_->stopPlayback();
    monitor_ = HVOutput::outputWithDataSource(backend_, source, sampleRate);
    if (monitor_) monitor_->setDevice(device);
}

std::int32_t HVAudioEngineUnits::monitorOutputChannelCount()
{
    return monitor_ ? static_cast<std::int32_t>(monitor_->device().outputChannelCount()) : 0;
}

void HVAudioEngineUnits::setMonitorOutputChannel(std::int32_t ch)
{
    if (monitor_) monitor_->setOutputChannel(ch);
}

void HVAudioEngineUnits::startMonitor()
{
    if (monitor_) monitor_->startPlayback();
}

void HVAudioEngineUnits::stopMonitor()
{
    if (monitor_) monitor_->stopPlayback();
}

// Without a group only the input unit is asked, not the monitor.
bool HVAudioEngineUnits::serverGone() { return group_ ? group_->serverGone() : microphone_.serverGone(); }

// Any result but 0 makes the engine's watchAudioServer count the server as still away and try
// again later.
int HVAudioEngineUnits::reattachServer()
{
    // Units of their own clients cannot come back: the program always shares one.
    return group_ ? group_->reattach() : -1;
}

// The shared engine: on the program's backend, the shared input unit and the main scheduler.
KALAudioEngine& KALAudioEngine::sharedInstance()
{
    // The cast gives null when the backend is not a client group, and reattachServer then returns
    // -1. The units must exist before the engine, whose constructor already asks them for the
    // sample rate and default devices.
    static HVAudioEngineUnits units(sharedAudioBackend(), HVMicrophone::sharedMicrophone(), &HVOutput::sharedOutput(),
                                    dynamic_cast<AudioClientGroup*>(&sharedAudioBackend()));
    static KALAudioEngine* engine = [] {
        auto* e = new KALAudioEngine(units, services::scheduler());  // lives until exit
        e->setUserSettings(&UserSettingsManager::sharedInstance());
        return e;
    }();
    return *engine;
}
