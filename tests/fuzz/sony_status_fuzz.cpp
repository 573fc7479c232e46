// libFuzzer target for the Sony DWX driver's packet reader, which sees every byte a
// receiver sends. The input is split into packets at the offsets its first byte gives and
// each is handed to the driver on an exact-size copy.
// Properties: no crash and no read outside a packet; names of at most 16 bytes; batteries
// from 100 down to -55 in steps of 5; antenna 1, 2 or -1; levels within a byte; requests
// that keep their check after any packet.
//
// Build and run: see tests/fuzz/run.sh.

#include "sony_dwx/sony_dwx.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
struct Checker : WMAPICallbacks {
    void callback_battery(int channel, int percent) override
    {
        if (channel < 1 || channel > 2 || percent > 100 || percent < -55 || percent % 5 != 0) std::abort();
    }
    void callback_rf_level(int channel, int a, int b, int antenna) override
    {
        if (channel < 1 || channel > 2 || a < 0 || a > 255 || b < 0 || b > 255 ||
            (antenna != 1 && antenna != 2 && antenna != -1))
            std::abort();
    }
    void callback_name(int channel, const std::string& name) override
    {
        if (channel < 0 || channel > 2 || name.size() > 16 || name.find('\0') != std::string::npos) std::abort();
    }
};

void hand(WMAPI& api, const std::uint8_t* data, std::size_t size)
{
    auto copy = std::make_unique<std::uint8_t[]>(size + (size == 0));
    if (size) std::memcpy(copy.get(), data, size);
    if (api.set(copy.get(), size) != 0) std::abort();
    std::uint8_t request[kSonyRequestLength];
    if (api.get(request, sizeof request) != kSonyRequestLength) std::abort();
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += request[i];
    if ((sum + (unsigned(request[8]) << 8 | request[9])) % 0x10000 != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto api = sony_dwx_init("127.0.0.1");
    Checker checker;
    api->setCallbacks(&checker);
    if (size == 0) {
        hand(*api, data, 0);
        return 0;
    }
    // The first byte picks where the input is cut into two packets (scaled to the input).
    const std::size_t cut = 1 + (size - 1) * data[0] / 255;
    hand(*api, data + 1, cut - 1);
    hand(*api, data + cut, size - cut);
    const int type = api->get_connection_type();
    if (type != kWMConnectionDatagram && type != kWMConnectionStream) std::abort();
    return 0;
}
