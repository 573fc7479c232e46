// libFuzzer target for the Wisycom frame codec, which sees every byte a receiver network
// sends. The input is a received byte stream: it is cut into frames at each 0xC1 as the
// handler does, and each frame is unstuffed, checked and decoded as a status reply.
// Properties: no crash, no read or write outside the buffers, and
//   - unstuffing never grows a frame, and stuffing what it gives round-trips;
//   - a frame that checks clean is exactly as long as its length byte says;
//   - decoded percentages stay in their ranges.
//
// Build and run: see tests/fuzz/run.sh.

#include "base/Log.h"
#include "wireless/WisycomCodec.h"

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

static void oneFrame(const std::uint8_t* stuffed, int length)
{
    // Exact-size copies, so any read past a frame is reported.
    auto frame = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
    const int n = mrk_unescape(stuffed, frame.get(), length);
    if (n < 0 || n > length) std::abort();
    auto exact = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(n) + (n == 0));
    std::memcpy(exact.get(), frame.get(), static_cast<std::size_t>(n));

    auto again = std::make_unique<std::uint8_t[]>(2 * static_cast<std::size_t>(n) + 1);
    auto back = std::make_unique<std::uint8_t[]>(2 * static_cast<std::size_t>(n) + 1);
    const int s = mrk_escape(exact.get(), again.get(), n);
    if (mrk_unescape(again.get(), back.get(), s) != n ||
        std::memcmp(back.get(), exact.get(), static_cast<std::size_t>(n)))
        std::abort();

    (void)mrk_get_command(exact.get(), n);
    mrk_reply_info info;
    const std::uint32_t mask = mrk_check_reply(exact.get(), n, &info);
    if (mask == 0 && n != kMrkMinFrame + exact[4]) std::abort();
    if (std::strlen(info.name) > 12) std::abort();
    std::uint8_t seq = 0;
    if (mrk_check_reply_seq(exact.get(), n, &seq) != mask) std::abort();

    mrk_status status;
    mrk_percentages p;
    if (mrk_decode_status(exact.get(), n, &status, &p)) {
        const bool batteryOk = p.battery == -1 || p.battery == 0 || (p.battery >= 25 && p.battery <= 100);
        if (!batteryOk || p.rssi_a < 0 || p.rssi_a > 100 || p.rssi_b < 0 || p.rssi_b > 100 || status.battery_bars > 7)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == kMrkEnd) {
            oneFrame(data + start, static_cast<int>(i + 1 - start));
            start = i + 1;
        }
    }
    if (start < size) oneFrame(data + start, static_cast<int>(size - start));
    return 0;
}
