#pragma once
// A Shure UHF-R receiver as a metering one behaves: it answers the channel-name requests on
// port 2202 and, once a channel has been asked for meter data, keeps sending that channel's
// samples to whoever asked, every half second, until it is destroyed. Plain BSD sockets on
// its own loopback address (127.0.0.0/8 only), its own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

class StreamingUHFRReceiver {
public:
    static constexpr std::uint16_t kPort = 2202;

    // `address` must be a loopback address; names are padded or cut to 12 characters.
    StreamingUHFRReceiver(std::string address, std::string name1, std::string name2,
                          std::chrono::milliseconds period = std::chrono::milliseconds(500));
    ~StreamingUHFRReceiver();
    StreamingUHFRReceiver(const StreamingUHFRReceiver&) = delete;
    StreamingUHFRReceiver& operator=(const StreamingUHFRReceiver&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // What the following samples of a channel (1 or 2) say: antenna code ("XX", "AX", "XB",
    // "AB"), levels A and B (counting down as the signal grows: 100 is no signal, 70 or less
    // full) and the battery field ("U" or bars 0 to 5).
    void setSample(int channel, std::string code, int levelA, int levelB, std::string battery);

    int nameRequestsHeard() const { return nameRequests_; }
    int meterRequestsHeard() const { return meterRequests_; }
    // Samples sent so far, over both channels.
    int samplesSent() const { return samples_; }

private:
    struct Channel {
        std::string name, code = "XX", battery = "U";
        int levelA = 100, levelB = 100;
        bool metering = false;
        std::string peerHost;
        std::uint16_t peerPort = 0;
    };

    void run();
    void handle(const std::string& text, const std::string& fromHost, std::uint16_t fromPort);
    void sendSamples();
    void sendTo(const std::string& text, const std::string& host, std::uint16_t port);

    std::string address_;
    std::chrono::milliseconds period_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    bool ok_ = true;
    std::string error_;
    std::mutex mutex_;
    Channel channels_[2];
    std::atomic<int> nameRequests_{0}, meterRequests_{0}, samples_{0};
    std::thread thread_;
};

}  // namespace e2e
