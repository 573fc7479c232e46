/*
 * Turns the backend's plain device entries into HVAudioDevice records. The three list functions
 * share one enumeration and differ only in the channel count they filter on, while the
 * current-device functions make their own query and pick one entry. The overloads without a
 * backend pass the shared one to the same code, so both forms follow the same rules.
 */
#include "HVAudio/HVAudioDevice.h"

#include "HVAudio/HVAudioUtilities.h"

#include <cstdio>

namespace {
HVAudioDevice defaultDevice(AudioBackend& backend, bool input)
{
    std::vector<AudioBackendDevice> list;
    int status = backend.listDevices(list);
    HVAudioUtilities::checkResult(status, "Failed to get device device on OSX");
    // Points into `list`, which stays unchanged during the scan; the entry is copied into the
    // result before the list goes away.
    const AudioBackendDevice* first = nullptr;
    for (const auto& d : list) {
        const std::int64_t count = input ? d.inputChannelCount : d.outputChannelCount;
        if (count <= 0) continue;
        // Ends the scan at once, even when an earlier device matched. With inputs on "a" and then
        // on "system", the input default is "system"; without "system" it is "a".
        if (d.uid == "system") return HVAudioDevice(d);
        if (!first) first = &d;
    }
    return first ? HVAudioDevice(*first) : HVAudioDevice();
}
}  // namespace

HVAudioDevice::HVAudioDevice(const AudioBackendDevice& d)
    : deviceID_(d.deviceID),
      name_(d.name),
      manufacturer_(d.manufacturer),
      inputChannelCount_(d.inputChannelCount),
      outputChannelCount_(d.outputChannelCount),
      uid_(d.uid),
      sampleRate_(d.sampleRate)
{
}

std::string HVAudioDevice::description() const
{
    char base[64];
    std::snprintf(base, sizeof base, "<HVAudioDevice: %p>", static_cast<const void*>(this));
    std::string s = base;
    // The cast makes the id print as signed: 4294967295 shows as -1.
    s += " { deviceID: " + std::to_string(static_cast<int>(deviceID_));
    s += ", manufacturer: " + manufacturer_;
    s += ", name: " + name_;
    s += ", UID: " + uid_;
    s += ", inputChannelCount: " + std::to_string(inputChannelCount_);
    s += ", outputChannelCount: " + std::to_string(outputChannelCount_);
    s += " }";
    return s;
}

void HVAudioDevice::enumerateDevicesUsingBlock(AudioBackend& backend, const Block& block)
{
    // Calling an empty std::function would throw, so an empty block returns before the server is
    // asked.
    if (!block) return;
    std::vector<AudioBackendDevice> list;
    const int status = backend.listDevices(list);
    HVAudioUtilities::checkResult(status, "Failed to get data size");
    // checkResult may come back after a failure, depending on the error policy; the block then
    // never runs and the list functions return empty vectors.
    if (status != 0) return;
    for (const auto& d : list) {
        bool stop = false;
        // The record is a temporary that lives only for this call, so a block that wants to keep
        // it must copy it. Setting *stop ends the loop after the current device.
        block(HVAudioDevice(d), &stop);
        if (stop) break;
    }
}

std::vector<HVAudioDevice> HVAudioDevice::devices(AudioBackend& backend)
{
    std::vector<HVAudioDevice> out;
    enumerateDevicesUsingBlock(backend, [&](const HVAudioDevice& d, bool*) { out.push_back(d); });
    return out;
}

std::vector<HVAudioDevice> HVAudioDevice::inputDevices(AudioBackend& backend)
{
    std::vector<HVAudioDevice> out;
    enumerateDevicesUsingBlock(backend, [&](const HVAudioDevice& d, bool*) {
        // A device with both inputs and outputs passes this filter and the output one, so it
        // appears in both lists.
        if (d.inputChannelCount() > 0) out.push_back(d);
    });
    return out;
}

std::vector<HVAudioDevice> HVAudioDevice::outputDevices(AudioBackend& backend)
{
    std::vector<HVAudioDevice> out;
    enumerateDevicesUsingBlock(backend, [&](const HVAudioDevice& d, bool*) {
        if (d.outputChannelCount() > 0) out.push_back(d);
    });
    return out;
}

HVAudioDevice HVAudioDevice::currentInputDevice(AudioBackend& backend) { return defaultDevice(backend, true); }
HVAudioDevice HVAudioDevice::currentOutputDevice(AudioBackend& backend) { return defaultDevice(backend, false); }

void HVAudioDevice::enumerateDevicesUsingBlock(const Block& block)
{
    enumerateDevicesUsingBlock(sharedAudioBackend(), block);
}
std::vector<HVAudioDevice> HVAudioDevice::devices() { return devices(sharedAudioBackend()); }
std::vector<HVAudioDevice> HVAudioDevice::inputDevices() { return inputDevices(sharedAudioBackend()); }
std::vector<HVAudioDevice> HVAudioDevice::outputDevices() { return outputDevices(sharedAudioBackend()); }
HVAudioDevice HVAudioDevice::currentInputDevice() { return currentInputDevice(sharedAudioBackend()); }
HVAudioDevice HVAudioDevice::currentOutputDevice() { return currentOutputDevice(sharedAudioBackend()); }
