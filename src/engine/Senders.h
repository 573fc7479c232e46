#pragma once
// The level, RF and stream senders of the engine (main thread).
//
// LevelSender, every 0.1 s: "LevelData" with the level byte of every display position,
// then "RfLevelData" with the RF byte of every position, to every client; then the 64
// level bytes go to the strips' overlay, and the caller clears them.
//
// StreamSender, every tick: everything the stream ring holds goes as one "StreamData" to
// the clients on the stream host: "LeftValue" (the mono sum, or the left channel in
// stereo streaming) and, in stereo, "RightValue", both little-endian 32-bit floats.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ClientManagerInterface;
class EngineStripAccess;
class RingBuffer;
class WallClock;

inline constexpr int kSenderPositions = 64;

// The RF reading of the registry's record of that name, whatever its age, or none when
// the registry holds no such record.
using ReceiverRfLookup = std::function<std::optional<std::int32_t>(const std::string& name)>;

// The RF byte: the record's rf as a signed byte. Values outside the byte's range saturate
// (an rf of 133 is sent as 127, not wrapped to a negative byte that reads as no signal).
std::int8_t rfByte(std::int32_t rf);

class LevelSender {
public:
    // One send. `levels64` holds the 64 level bytes by display position; `enabledCount` is
    // the number of display positions (the bytes sent per message, 64 at most). Without
    // `clients` nothing is sent (the RF bytes are still worked out); without `strips` or
    // `rfOf` every RF byte is 0, and without `strips` the overlay gets nothing.
    void sendLevels(const std::int8_t* levels64, int enabledCount, EngineStripAccess* strips,
                    const ReceiverRfLookup& rfOf, ClientManagerInterface* clients);

    // The RF bytes of the last send, by display position.
    const std::array<std::int8_t, kSenderPositions>& rfLevels() const { return rfLevels_; }

private:
    std::array<std::int8_t, kSenderPositions> rfLevels_{};
};

class StreamSender {
public:
    // `maxFrames`: the most frames the stream ring can hold; the send arrays are that long.
    StreamSender(WallClock& wallClock, int maxFrames);

    // One send: nothing without a stream host (the ring is then left alone). Otherwise
    // takes every queued frame (two channels when streamingMode is 1, else one) and sends
    // it, also when there is none. Returns the frames sent, or -1 when nothing was sent.
    int sendStream(RingBuffer& streamRing, std::int32_t streamingMode, ClientManagerInterface* clients);

    std::int32_t sampleCounter() const { return sampleCounter_; }

private:
    WallClock& wallClock_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::int32_t sampleCounter_ = 0;
    std::int64_t lastSeconds_ = 0;
};
