// libFuzzer target for the Sennheiser EM reply decoding, which sees every datagram sent to
// port 8138. The input is one datagram. Properties: no crash, no read outside the datagram,
// and
//   - the kind follows bytes 0-1, and a name or meter reply is decoded only when it is long
//     enough for its fields;
//   - a channel name is at most 6 bytes of well-formed UTF-8 without "?";
//   - levels stay 16-bit, rf stays within 0..21845 and the battery within -1..5020.
//
// Build and run: see tests/fuzz/run.sh.

#include "base/Log.h"
#include "base/TextUtil.h"
#include "wireless/EMStatus.h"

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so any read past the datagram is reported.
    auto copy = std::make_unique<char[]>(size + (size == 0));
    if (size) std::memcpy(copy.get(), data, size);
    const std::string_view datagram(copy.get(), size);
    const em::Reply r = em::decodeReply(datagram);

    if (size < 2 && r.kind != em::ReplyKind::Short) std::abort();
    if (r.kind == em::ReplyKind::Name) {
        if (size < kEMNameReplyLength || data[1] != 0x06 || (data[0] != 0x02 && data[0] != 0x07)) std::abort();
        if (const auto name = em::channelName(r.status)) {
            if (name->size() > 6 || name->find('?') != std::string::npos || !textutil::isValidUtf8(*name)) std::abort();
        }
    }
    if (r.kind == em::ReplyKind::Meter) {
        if (size < kEMMeterReplyLength || data[1] != 0x06 || (data[0] != 0x05 && data[0] != 0x10)) std::abort();
        if (r.status.rfA < 0 || r.status.rfA > 0xFFFF || r.status.rfB < 0 || r.status.rfB > 0xFFFF) std::abort();
        const em::Antenna a = em::antennaFromLevels(r.status.rfA, r.status.rfB);
        const std::int32_t battery = em::batteryFromCode(r.status.battery);
        if (a.rf < 0 || a.rf > 21845 || battery < -1 || battery > 5020) std::abort();
    }
    if (r.kind != em::ReplyKind::Name && r.status.name[0] != '\0') std::abort();
    return 0;
}
