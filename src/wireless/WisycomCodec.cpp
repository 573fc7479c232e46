/*
 * Builds, stuffs, checks and decodes the binary frames exchanged with a receiver network. For a
 * request, mrk_build_command lays out the plain frame with its check byte and mrk_escape stuffs it
 * afterwards, so the check covers unstuffed bytes. A reply goes the other way: mrk_unescape comes
 * first, because the command lookup, the check and the status decoding read fixed offsets of the
 * plain frame. Both public checks share one routine that collects faults in a mask instead of
 * stopping at the first, and leaves it to the caller which of them to refuse.
 */
#include "wireless/WisycomCodec.h"

#include "base/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// One counter for the whole process, shared by every connection; replies are not matched
// against it. Only the main thread builds frames.
std::uint8_t g_sequence = 0;

// The payload length a reply to the command must announce in byte 4. The -1 for an unknown command
// can never equal a length byte; check() replaces it with 0 in its own default case.
int expectedReplyLength(int command)
{
    switch (command) {
    case kMrkOpen:
        return 1;
    case 1:
        return 0;
    case kMrkSerial:
        return 10;
    case kMrkStatus:
        return 6;
    case kMrkNetbuild:
        return 4;
    case kMrkName:
        return 12;
    default:
        return -1;
    }
}

// Up to `count` characters from `at`, ended earlier by a zero byte, never past `length`.
std::string textField(const std::uint8_t* frame, int length, int at, int count)
{
    std::string out;
    for (int i = at; i < at + count && i < length && frame[i] != 0; ++i) out.push_back(static_cast<char>(frame[i]));
    return out;
}

// Does the work of both public checks; info and sequence may each be null. Faults add up in the
// mask, so one call can report several at once, and each read is guarded by length because a
// truncated frame is checked too.
std::uint32_t check(const std::uint8_t* f, int length, mrk_reply_info* info, std::uint8_t* sequence)
{
    if (!f || length < 1) return kMrkFaultFrameSize;
    std::uint32_t mask = 0;
    if (f[0] != kMrkStart) mask |= kMrkFaultStart;
    if (length > 1 && f[1] == 0) mask |= kMrkFaultSource;
    if (length > 2 && f[2] != 0) mask |= kMrkFaultDestination;
    if (length > 5) {
        // The low six bits go into the mask as they are, below the first named fault 0x80. A type
        // byte of 0x45 therefore adds 0x05 and no kMrkFaultType, since its top bits are 01; 0x80
        // adds only kMrkFaultType.
        mask |= f[5] & kMrkFaultTypeLowBits;
        if ((f[5] & 0xC0) != 0x40) mask |= kMrkFaultType;
    }
    // Stored before the size test below, so a caller gets the source or sequence of a short or
    // faulty frame as well.
    if (info && length > 1) info->source = f[1];
    if (sequence && length > 3) *sequence = f[3];
    if (length < 7) return mask | kMrkFaultFrameSize;

    const int command = f[6];
    int expected = expectedReplyLength(command);
    // A byte past the end reads as -1, which matches no wanted value, so a missing payload byte
    // counts as a wrong one.
    auto byteAt = [&](int i) -> int { return i < length ? f[i] : -1; };
    switch (command) {
    case kMrkOpen:
        if (byteAt(7) != 0) mask |= kMrkFaultOpenPayload;
        break;
    case kMrkSerial:
        logf("SERIAL:%s", textField(f, length, 7, 10).c_str());
        break;
    case kMrkNetbuild:
        if (byteAt(7) != 4) mask |= kMrkFaultNetbuild;
        if (byteAt(10) < 0 || (byteAt(10) & 7) != 1) mask |= kMrkFaultNetbuildKind;
        break;
    case kMrkName:
        // The name is read and logged only for a caller that passes info. At most 12 characters
        // come back, so the closing zero always fits the 13-byte array.
        if (info) {
            const std::string name = textField(f, length, 7, 12);
            logf("NAME:%s", name.c_str());
            std::memcpy(info->name, name.data(), name.size());
            info->name[name.size()] = '\0';
        }
        break;
    case 1:
    case kMrkStatus:
        break;
    default:
        // An unknown command is measured against an empty payload: with payload bytes it gets
        // kMrkFaultLength besides kMrkFaultCommand.
        expected = 0;
        mask |= kMrkFaultCommand;
        break;
    }
    const int n = f[4];
    // Two separate tests: the length byte against the command, then the real size against the
    // length byte. A STATUS reply must say 6 and be 9 + 6 = 15 bytes long.
    if (n != expected) mask |= kMrkFaultLength;
    if (length != kMrkMinFrame + n) mask |= kMrkFaultFrameSize;
    // The check covers bytes 1 to 6 + n; its count of bytes is taken in 8 bits.
    if (7 + n < length) {
        // For n = 6 this is 12 bytes, 1 to 12, with the check byte at 13. For n = 250 the 8-bit
        // count wraps to 0 and the computed check is 0.
        const int count = std::min((n + 6) % 256, length - 1);
        const std::uint8_t computed = mrk_checksum(f + 1, count);
        if (f[7 + n] != computed) {
            logf("Warning! Invalid CRC. received:0x%x computed:0x%x.", unsigned(f[7 + n]), unsigned(computed));
            mask |= kMrkFaultCheck;
        }
    }
    // An end byte that lies beyond the frame is not reported here; the size fault above already
    // covers it.
    if (8 + n < length && f[8 + n] != kMrkEnd) mask |= kMrkFaultEnd;
    return mask;
}
}  // namespace

std::uint8_t mrk_sequence() { return g_sequence; }

int mrk_build_command(int command, std::uint8_t destination, std::uint8_t* out, std::size_t size)
{
    const bool netbuild = command == kMrkNetbuild;
    const int length = netbuild ? kMrkMaxRequest : kMrkMinFrame;
    if (!out || size < static_cast<std::size_t>(length)) return 0;
    out[0] = kMrkStart;
    out[1] = 0;
    out[2] = destination;
    // Taken only after the size test has passed; the 8-bit counter wraps from 255 to 0.
    out[3] = g_sequence++;
    out[4] = 0;
    out[5] = 0;
    out[6] = static_cast<std::uint8_t>(command);
    if (netbuild) {
        out[4] = 3;
        out[7] = 0x04;
        out[8] = 0x01;
        out[9] = 0xFE;
    }
    // Covers byte 1 up to the byte before the check. An OPEN to 0xFF with sequence 0 has 0xFF as
    // its only nonzero byte there, so its check byte is 0xFF.
    out[length - 2] = mrk_checksum(out + 1, length - 3);
    out[length - 1] = kMrkEnd;
    return length;
}

int mrk_escape(const std::uint8_t* frame, std::uint8_t* out, int length)
{
    if (!frame || !out || length < 1) return 0;
    int w = 0;
    for (int i = 0; i < length; ++i) {
        const std::uint8_t b = frame[i];
        // Position decides for the two markers: 0xC0 stays plain only as the first byte and 0xC1
        // only as the last. A check or sequence byte of 0xC1 goes out as 0x7D 0xE1, so it cannot
        // end the frame early.
        const bool stuff = (b == kMrkStart && i != 0) || (b == kMrkEnd && i < length - 1) || b == kMrkEscape;
        if (stuff) {
            out[w++] = kMrkEscape;
            out[w++] = b ^ 0x20;
        } else {
            out[w++] = b;
        }
    }
    return w;
}

int mrk_unescape(const std::uint8_t* in, std::uint8_t* out, int length)
{
    if (!in || !out || length < 1) return 0;
    int w = 0;
    for (int i = 0; i < length; ++i) {
        if (in[i] == kMrkEscape) {
            if (++i >= length) break;  // a lone escape byte at the end has nothing to apply to
            out[w++] = in[i] ^ 0x20;
        } else {
            out[w++] = in[i];
        }
    }
    return w;
}

int mrk_get_command(const std::uint8_t* frame, int length)
{
    if (!frame || length < 7) return -1;
    return frame[6];
}

std::uint32_t mrk_check_reply(const std::uint8_t* frame, int length, mrk_reply_info* info)
{
    return check(frame, length, info, nullptr);
}

std::uint32_t mrk_check_reply_seq(const std::uint8_t* frame, int length, std::uint8_t* sequence)
{
    return check(frame, length, nullptr, sequence);
}

bool mrk_decode_status(const std::uint8_t* f, int length, mrk_status* s, mrk_percentages* p)
{
    // Tested before anything is written, so both structs keep their old values on failure. Only
    // the size is tested; the other faults are the caller's to check first.
    if (!f || length < 13 || !s || !p) return false;
    auto bit = [](std::uint8_t byte, int n) -> std::int32_t { return (byte >> n) & 1; };
    s->pll_locked = bit(f[7], 2);
    s->flag7_3 = bit(f[7], 3);
    s->flag7_4 = bit(f[7], 4);
    s->rssi_a = f[8];
    s->rssi_b = f[9];
    s->raw10 = f[10];
    for (int i = 0; i < 8; ++i) s->flags11[i] = bit(f[11], i);
    for (int i = 0; i < 3; ++i) s->flags12[i] = bit(f[12], i);
    s->battery_bars = (f[12] >> 4) & 7;

    // Both flags must be set, otherwise the bars are ignored and the level is -1. Valid bars map
    // to (bars + 1) * 12.5 cut to a whole number: 1 gives 25, 2 gives 37, 7 gives 100, while 0
    // bars stay 0.
    const bool batteryValid = s->flags12[0] && s->flags12[1];
    if (!batteryValid)
        p->battery = -1;
    else if (s->battery_bars == 0)
        p->battery = 0;
    else
        p->battery = static_cast<std::int32_t>((s->battery_bars + 1) * 12.5);
    // Scales 0 to 255 onto 0 to 100 and cuts the fraction: 128 gives 50, and only 255 gives 100.
    p->rssi_a = static_cast<std::int32_t>(s->rssi_a / 255.0 * 100.0);
    p->rssi_b = static_cast<std::int32_t>(s->rssi_b / 255.0 * 100.0);
    p->antenna_a = s->flags11[0];
    p->antenna_b = s->flags11[1];
    return true;
}

std::uint8_t mrk_checksum(const std::uint8_t* bytes, int count)
{
    std::uint8_t x = 0;
    // The double modulo keeps the count in 0 to 255 for negative input too: -1 becomes 255 and 256
    // becomes 0. Null bytes give 0.
    const int n = ((count % 256) + 256) % 256;
    for (int i = 0; bytes && i < n; ++i) x ^= bytes[i];
    return x;
}

void mrk_print_status(const mrk_status& s)
{
    logf("PLL locked:%d", s.pll_locked);
    logf("RSSI-A:%d [%d]", s.rssi_a, s.flags11[0]);
    logf("RSSI-B:%d [%d]", s.rssi_b, s.flags11[1]);
    logf("battery_data:%d (%d) [%d]", s.battery_bars, s.flags12[0], s.flags12[1]);
}

void mrk_print_percentages(const mrk_percentages& p)
{
    logf("battery level percentage:%d", p.battery);
    logf("RSSI-A percentage:%d [%d]", p.rssi_a, p.antenna_a);
    logf("RSSI-B percentage:%d [%d]", p.rssi_b, p.antenna_b);
}

std::string mrk_bytes_text(const std::uint8_t* bytes, int count)
{
    std::string out = "[";
    char buf[8];
    for (int i = 0; bytes && i < count; ++i) {
        // The last byte gets no trailing space. Null bytes or a count below 1 give "[]".
        std::snprintf(buf, sizeof buf, i + 1 < count ? "0x%02x " : "0x%02x", unsigned(bytes[i]));
        out += buf;
    }
    return out + "]";
}

void mrk_dump_bytes(const std::uint8_t* bytes, int count) { logLine(mrk_bytes_text(bytes, count)); }
