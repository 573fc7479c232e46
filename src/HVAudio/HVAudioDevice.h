#pragma once
// One audio device and the listing of the devices present. Nothing is cached: every list
// or default-device call asks the server anew and returns new records.
//
// The default device of a direction is "system" when it has ports of that direction, else
// the first device that has such ports.

#include "HVAudio/AudioBackend.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HVAudioDevice {
public:
    HVAudioDevice() = default;
    explicit HVAudioDevice(const AudioBackendDevice& d);

    std::uint32_t deviceID() const { return deviceID_; }
    void setDeviceID(std::uint32_t v) { deviceID_ = v; }
    const std::string& name() const { return name_; }
    void setName(const std::string& v) { name_ = v; }
    const std::string& manufacturer() const { return manufacturer_; }
    void setManufacturer(const std::string& v) { manufacturer_ = v; }
    std::int64_t inputChannelCount() const { return inputChannelCount_; }
    void setInputChannelCount(std::int64_t v) { inputChannelCount_ = v; }
    std::int64_t outputChannelCount() const { return outputChannelCount_; }
    void setOutputChannelCount(std::int64_t v) { outputChannelCount_ = v; }
    const std::string& UID() const { return uid_; }
    void setUID(const std::string& v) { uid_ = v; }
    // The server's rate for this device (every device runs at the server's rate on JACK).
    double sampleRate() const { return sampleRate_; }
    void setSampleRate(double v) { sampleRate_ = v; }

    // Equal exactly when the UIDs are equal.
    bool isEqual(const HVAudioDevice& other) const { return uid_ == other.uid_; }
    bool operator==(const HVAudioDevice& other) const { return isEqual(other); }
    // "HVAudioDevice { deviceID: %i, manufacturer: %@, name: %@, UID: %@, inputChannelCount: %ld, outputChannelCount: %ld }"
    std::string description() const;

    // Listing through the shared backend. A failed query (no server) follows the error
    // policy with "Failed to get data size".
    using Block = std::function<void(const HVAudioDevice& device, bool* stop)>;
    static void enumerateDevicesUsingBlock(const Block& block);
    static std::vector<HVAudioDevice> devices();
    static std::vector<HVAudioDevice> inputDevices();
    static std::vector<HVAudioDevice> outputDevices();
    static HVAudioDevice currentInputDevice();
    static HVAudioDevice currentOutputDevice();

    // The same on a given backend (tests, and the units that were given one).
    static void enumerateDevicesUsingBlock(AudioBackend& backend, const Block& block);
    static std::vector<HVAudioDevice> devices(AudioBackend& backend);
    static std::vector<HVAudioDevice> inputDevices(AudioBackend& backend);
    static std::vector<HVAudioDevice> outputDevices(AudioBackend& backend);
    // When no device has ports of that direction, an empty record (UID "", counts 0).
    static HVAudioDevice currentInputDevice(AudioBackend& backend);
    static HVAudioDevice currentOutputDevice(AudioBackend& backend);

private:
    std::uint32_t deviceID_ = 0;
    std::string name_;
    std::string manufacturer_;
    std::int64_t inputChannelCount_ = 0;
    std::int64_t outputChannelCount_ = 0;
    std::string uid_;
    double sampleRate_ = 0;
};
