#pragma once
// A Sennheiser EM receiver with two channels, on UDP address:8137, written from the request
// and reply tables: a 364-byte name request (bytes 0-1 06 06 or 01 06) gets the channel's
// name reply (02 06 or 07 06, the name at bytes 328-333); a 44-byte meter request (01 07 or
// 01 10) gets the channel's meter reply (05 06 or 10 06: battery code at 55, levels A and B
// little-endian at 56-59), followed by an 09 06 datagram the monitor must ignore. Replies go
// back to the sender's address and port.

#include "support/wireless/FakeReceivers.h"

#include <atomic>
#include <cstdint>
#include <string>

class FakeEMReceiver : public FakeReceiverBase {
public:
    FakeEMReceiver(std::string address, std::string name1, std::string name2);
    ~FakeEMReceiver() override;
    // Levels A and B (0-65535) and the battery code of a channel (1 or 2).
    void setMeter(int channel, unsigned levelA, unsigned levelB, std::uint8_t batteryCode);
    int nameRequestsHeard() const { return nameRequests_; }
    int meterRequestsHeard() const { return meterRequests_; }

private:
    struct Channel {
        std::string name;
        unsigned levelA = 0, levelB = 0;
        std::uint8_t battery = 0;
    };
    void handle(int fd, const std::string& data, const std::string& fromHost, std::uint16_t fromPort) override;
    std::string address_;
    int fd_ = -1;
    Channel channels_[2];
    std::atomic<int> nameRequests_{0}, meterRequests_{0};
};
