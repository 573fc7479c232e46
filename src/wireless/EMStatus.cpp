/*
 * Decodes receiver datagrams into plain values. decodeReply picks the kind from the first two
 * bytes, checks the length and lets the parse helpers fill a zeroed status. channelName,
 * batteryFromCode and antennaFromLevels then turn its raw fields into a name, a percentage and an
 * rf level.
 */
#include "wireless/EMStatus.h"

#include "base/TextUtil.h"

#include <cstdio>
#include <cstring>

namespace {
// Low byte first: 0x2C 0x01 gives 44 + 256 = 300.
std::int32_t le16(const std::uint8_t* p) { return std::int32_t{p[0]} | (std::int32_t{p[1]} << 8); }
}  // namespace

void em_parse_name(const std::uint8_t* reply, std::size_t length, em_channel_status* status)
{
    if (length < kEMNameReplyLength) return;
    // No terminator is added: the zeros already in the 256-byte field end the text, so the record
    // must be zeroed beforehand.
    std::memcpy(status->name, reply + 328, 6);
}

void em_parse_meter(const std::uint8_t* reply, std::size_t length, em_channel_status* status)
{
    if (length < kEMMeterReplyLength) return;
    status->rfA = le16(reply + 56);
    status->rfB = le16(reply + 58);
    status->byte48 = reply[48];
    status->byte60 = reply[60];
    status->battery = reply[55];
    status->byte47 = reply[47];
}

void em_print_status(const em_channel_status* s)
{
    // At most one level gets a star: byte48 chooses A or B, and a non-zero byte47 removes both.
    const char markA = (s->byte48 != 0 && s->byte47 == 0) ? '*' : ' ';
    const char markB = (s->byte48 == 0 && s->byte47 == 0) ? '*' : ' ';
    std::printf("%.256s: [%3d%c, %3d%c] %3d (%d)\n", s->name, s->rfA, markA, s->rfB, markB, s->byte60, s->battery);
}

namespace em {

Reply decodeReply(std::string_view datagram)
{
    Reply r;
    if (datagram.size() < 2) return r;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(datagram.data());
    r.byte0 = bytes[0];
    r.byte1 = bytes[1];
    const unsigned code = (unsigned{r.byte0} << 8) | r.byte1;
    switch (code) {
    case 0x0206:
    case 0x0706:
        // The channel is set before the length check, so a Short reply with this code still names
        // it.
        r.channel = code == 0x0206 ? "1" : "2";
        if (datagram.size() < kEMNameReplyLength) return r;
        r.kind = ReplyKind::Name;
        em_parse_name(bytes, datagram.size(), &r.status);
        return r;
    case 0x0506:
    case 0x1006:
        r.channel = code == 0x0506 ? "1" : "2";
        if (datagram.size() < kEMMeterReplyLength) return r;
        r.kind = ReplyKind::Meter;
        em_parse_meter(bytes, datagram.size(), &r.status);
        return r;
    case 0x0906:
        r.kind = ReplyKind::Ignored;
        return r;
    default:
        r.kind = ReplyKind::Unknown;
        return r;
    }
}

std::optional<std::string> channelName(const em_channel_status& status)
{
    std::string name(status.name, strnlen(status.name, sizeof status.name));
    if (!textutil::isValidUtf8(name)) return std::nullopt;
    // Swapping single bytes keeps the text valid, as no multi-byte UTF-8 sequence contains the
    // byte of "?".
    for (char& c : name)
        if (c == '?') c = ' ';
    return name;
}

std::int32_t batteryFromCode(std::int32_t code)
{
    if (code <= 0) return -1;
    // Codes 1, 2 and 3 give 0, 50 and 100; from 4 the other scale starts again at 0, so 5 gives
    // 20.
    if (code <= 3) return 50 * code - 50;
    return 20 * code - 80;
}

Antenna antennaFromLevels(std::int32_t levelA, std::int32_t levelB)
{
    // Levels 100 and 40 give A with 33.
    if (levelA > levelB) return {true, static_cast<std::int32_t>(levelA / 3.0)};
    return {false, static_cast<std::int32_t>(levelB / 3.0)};
}

}  // namespace em
