#pragma once
// Framing of the client link: an 8-byte header (tag, then body length, both signed 32-bit
// little-endian), then exactly body-length bytes of keyed archive. Nothing else: no
// terminator, no checksum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ClientMessageHeader {
    std::int32_t tag = 0;
    std::int32_t length = 0;
};

inline constexpr std::int32_t kClientMessageTag = 123;  // on every frame we send
inline constexpr std::size_t kClientMessageHeaderSize = 8;
// Bodies above this are refused: the length comes from the peer, and buffering whatever it
// claims would let one client make the server hold gigabytes.
inline constexpr std::int32_t kMaxClientMessageBody = 1 << 20;

// The header for a body of `bodyLength` bytes (the low 32 bits of the length).
std::string encodeClientHeader(std::size_t bodyLength, std::int32_t tag = kClientMessageTag);
ClientMessageHeader decodeClientHeader(const std::uint8_t* eightBytes);

// Splits a byte stream into frame bodies, whatever the pieces the bytes arrive in.
class ClientFrameDecoder {
public:
    enum class Result { NeedMore, Frame, BadLength };

    explicit ClientFrameDecoder(std::int32_t maxBody = kMaxClientMessageBody) : maxBody_(maxBody) {}

    void append(std::string_view bytes);
    // Takes the next whole body. A header whose length is 0 or less, or above the limit,
    // gives BadLength, and every later call gives it too: the stream cannot be resynchronised.
    Result next(std::vector<std::uint8_t>& body, ClientMessageHeader* header = nullptr);
    std::size_t buffered() const { return buffer_.size() - start_; }
    void reset();

private:
    std::int32_t maxBody_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};
