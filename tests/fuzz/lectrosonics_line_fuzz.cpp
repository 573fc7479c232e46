// libFuzzer target for the Lectrosonics Venue 2 reply handling, which sees every byte a
// receiver sends on its connection. The input is a received byte stream, handed over in
// pieces whose sizes come from the input itself; every whole reply is read as the handler
// reads it. Properties: no crash, no read outside the buffers, and
//   - a reply line is well-formed UTF-8, ends with its only line feed, holds no carriage
//     return and is at most the buffer's limit long;
//   - a name or status reply names one channel character; a well-shaped status has 9 fields;
//   - rf never exceeds 100, a battery kind is 15 or 90, and no conversion overflows.
//
// Build and run: see tests/fuzz/run.sh.

#include "base/Log.h"
#include "base/TextUtil.h"
#include "wireless/LectrosonicsParse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setLogSink([](const std::string&) {});
    return 0;
}

static void check(const std::string& line)
{
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        line.find('\r') != std::string::npos || line.size() > lectro::LineBuffer::kMaxLineBytes ||
        !textutil::isValidUtf8(line))
        std::abort();
    const lectro::Reply r = lectro::parseReply(line);
    switch (r.kind) {
    case lectro::Kind::None:
        return;
    case lectro::Kind::Name:
        if (r.channel.empty() || textutil::utf16Length(r.channel) != 1 || r.name.size() > line.size()) std::abort();
        return;
    case lectro::Kind::Status:
        if (r.channel.empty() || textutil::utf16Length(r.channel) != 1 || (!r.wrongShape && r.values.size() != 9))
            std::abort();
        if (!r.wrongShape && lectro::rfFromLevel(r.values[4]) > 100) std::abort();
        return;
    default:
        for (std::int32_t v : r.values) {
            const std::int32_t kind = lectro::batteryKind(v);
            if (lectro::rfFromLevel(v) > 100 || (kind != 15 && kind != 90)) std::abort();
            lectro::batteryPercent(v, 15);
            lectro::batteryPercent(v, 90);
        }
        return;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lectro::LineBuffer buffer;
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is.
        const std::size_t piece = std::min<std::size_t>(1 + data[at] % 64, size - at - 1);
        ++at;
        auto copy = std::make_unique<char[]>(piece + 1);
        std::memcpy(copy.get(), data + at, piece);
        for (const auto& line : buffer.feed(std::string_view(copy.get(), piece))) check(line);
        if (buffer.reply.size() > lectro::LineBuffer::kMaxLineBytes) std::abort();
        at += piece;
    }
    return 0;
}
