/*
 * Turns a body length and a tag into the header bytes of a frame, and cuts a received byte stream
 * back into bodies. append() collects bytes behind a read offset, start_, and next() hands out one
 * body per call, so a caller loops for as long as it gets Frame. A bad length sets failed_, which
 * makes append() ignore input until reset().
 */
#include "client/ClientFrame.h"

namespace {
void putLE32(std::string& out, std::uint32_t v)
{
    // Shifting fixes the byte order on any host: tag 123 gives 7B 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::int32_t getLE32(const std::uint8_t* p)
{
    // Widened to unsigned first, as a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}
}  // namespace

std::string encodeClientHeader(std::size_t bodyLength, std::int32_t tag)
{
    std::string out;
    out.reserve(kClientMessageHeaderSize);
    putLE32(out, static_cast<std::uint32_t>(tag));
    putLE32(out, static_cast<std::uint32_t>(bodyLength & 0xFFFFFFFFu));
    return out;
}

ClientMessageHeader decodeClientHeader(const std::uint8_t* p) { return {getLE32(p), getLE32(p + 4)}; }

void ClientFrameDecoder::append(std::string_view bytes)
{
    if (failed_) return;
    // Drop what was consumed before the buffer grows, so it never holds more than one frame
    // and the latest piece.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

ClientFrameDecoder::Result ClientFrameDecoder::next(std::vector<std::uint8_t>& body, ClientMessageHeader* header)
{
    if (failed_) return Result::BadLength;
    if (buffered() < kClientMessageHeaderSize) return Result::NeedMore;
    auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data()) + start_;
    ClientMessageHeader h = decodeClientHeader(p);
    if (h.length <= 0 || h.length > maxBody_) {
        failed_ = true;
        buffer_.clear();
        start_ = 0;
        if (header) *header = h;
        return Result::BadLength;
    }
    auto length = static_cast<std::size_t>(h.length);
    // start_ has not moved yet, so the next call decodes the same header again.
    if (buffered() < kClientMessageHeaderSize + length) return Result::NeedMore;
    body.assign(p + kClientMessageHeaderSize, p + kClientMessageHeaderSize + length);
    start_ += kClientMessageHeaderSize + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    if (header) *header = h;
    return Result::Frame;
}

void ClientFrameDecoder::reset()
{
    buffer_.clear();
    start_ = 0;
    failed_ = false;
}
