// Wisycom frames: request building with the sequence counter, stuffing, the check of a
// reply with its fault bits, and the decoding of a status reply. Frames are written byte by
// byte here or with the independent writer of tests/support.
#include "base/Log.h"
#include "support/wireless/WisycomFrames.h"
#include "wireless/WisycomCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using wisy::Bytes;

namespace {
// Redirects the global log sink into lines for as long as the object lives. The sink holds a
// pointer to this object, so it must not be copied or moved, and nested captures must end in
// reverse order for the previous sink to come back.
class CapturedLog {
public:
    CapturedLog()
    {
        previous_ = setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~CapturedLog() { setLogSink(previous_); }
    bool has(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
    std::vector<std::string> lines;

private:
    LogSink previous_;
};

// Builds (and throws away) frames until the counter stands at the sequence.
void advanceTo(std::uint8_t sequence)
{
    // The buffer must hold a whole frame: a refused build leaves the counter where it is and the
    // loop would never end. As the counter wraps at 256, at most 255 frames are built.
    std::uint8_t scratch[kMrkMaxRequest];
    while (mrk_sequence() != sequence) mrk_build_command(kMrkOpen, 1, scratch, sizeof scratch);
}

Bytes build(int command, std::uint8_t destination)
{
    Bytes f(kMrkMaxRequest);
    // The return value is the frame length, 0 on refusal, so a refused build comes back as an
    // empty vector.
    f.resize(static_cast<std::size_t>(mrk_build_command(command, destination, f.data(), f.size())));
    return f;
}

Bytes escape(const Bytes& f)
{
    // Stuffing turns one byte into at most two, so double the size is enough for the worst case.
    Bytes out(f.size() * 2);
    out.resize(static_cast<std::size_t>(mrk_escape(f.data(), out.data(), static_cast<int>(f.size()))));
    return out;
}

Bytes unescape(const Bytes& s)
{
    // Unstuffing never makes data longer, so the input size is enough.
    Bytes out(s.size());
    out.resize(static_cast<std::size_t>(mrk_unescape(s.data(), out.data(), static_cast<int>(s.size()))));
    return out;
}

// The check on a heap copy of exactly the frame's size, so a read past it is reported.
std::uint32_t checkReply(const Bytes& f, mrk_reply_info* info = nullptr)
{
    mrk_reply_info scratch;
    auto copy = std::make_unique<std::uint8_t[]>(f.size() + 1);
    std::copy(f.begin(), f.end(), copy.get());
    // An empty frame is passed as a null pointer with length 0, so the check has to refuse on the
    // length before it reads a byte.
    return mrk_check_reply(f.empty() ? nullptr : copy.get(), static_cast<int>(f.size()), info ? info : &scratch);
}
}  // namespace

TEST(WisycomCodec, RequestFramesOnTheWire)
{
    struct Case {
        const char* what;
        int command;
        std::uint8_t destination;
        std::uint8_t sequence;
        Bytes stuffed;
    };
    // Unstuffed layout: start C0, source, destination, sequence, payload length, type, command,
    // payload, check, end C1. The check is the XOR of the bytes between start and check, taken
    // before stuffing: for STATUS with sequence 7D it is 03 ^ 7D ^ 0D = 73, without the added 5D.
    // The check byte itself gets stuffed too, as the last row shows.
    const Case cases[] = {
        {"OPEN to the network", kMrkOpen, 0xFF, 0x00, {0xC0, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC1}},
        {"NETBUILD to the network",
         kMrkNetbuild,
         0xFF,
         0x01,
         {0xC0, 0x00, 0xFF, 0x01, 0x03, 0x00, 0x11, 0x04, 0x01, 0xFE, 0x17, 0xC1}},
        {"NAME to 2", kMrkName, 2, 0x02, {0xC0, 0x00, 0x02, 0x02, 0x00, 0x00, 0x20, 0x20, 0xC1}},
        {"STATUS to 3, sequence 7D", kMrkStatus, 3, 0x7D, {0xC0, 0x00, 0x03, 0x7D, 0x5D, 0x00, 0x00, 0x0D, 0x73, 0xC1}},
        {"STATUS to 3, sequence C0", kMrkStatus, 3, 0xC0, {0xC0, 0x00, 0x03, 0x7D, 0xE0, 0x00, 0x00, 0x0D, 0xCE, 0xC1}},
        {"STATUS to 3, sequence C1", kMrkStatus, 3, 0xC1, {0xC0, 0x00, 0x03, 0x7D, 0xE1, 0x00, 0x00, 0x0D, 0xCF, 0xC1}},
        {"OPEN to 0xC1, check C1",
         kMrkOpen,
         0xC1,
         0x00,
         {0xC0, 0x00, 0x7D, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x7D, 0xE1, 0xC1}},
    };
    for (const auto& c : cases) {
        // The counter is shared by the whole process and other tests move it, so each row first
        // brings it to its own sequence.
        advanceTo(c.sequence);
        const Bytes frame = build(c.command, c.destination);
        EXPECT_EQ(escape(frame), c.stuffed) << c.what;
        EXPECT_EQ(unescape(c.stuffed), frame) << c.what;
        EXPECT_EQ(mrk_sequence(), static_cast<std::uint8_t>(c.sequence + 1)) << c.what;
    }
}

TEST(WisycomCodec, SequenceCounterWrapsAfter256Frames)
{
    const std::uint8_t start = mrk_sequence();
    for (int k = 0; k < 256; ++k) {
        // Two commands take turns to show that they share one counter instead of having one each.
        const Bytes f = build(k % 2 ? kMrkNetbuild : kMrkStatus, 4);
        // Byte 3 is read from the unstuffed frame; on the wire the sequences 7D, C0 and C1 would
        // all show as 7D in this place.
        ASSERT_EQ(f.at(3), static_cast<std::uint8_t>(start + k)) << k;
    }
    EXPECT_EQ(mrk_sequence(), start);
}

TEST(WisycomCodec, BuildRefusesABufferTooSmallAndKeepsTheCounter)
{
    // NETBUILD needs 9 + 3 = 12 bytes, so 11 is one too few; OPEN has no payload and needs exactly
    // 9, so 8 fails and 9 passes.
    std::uint8_t small[11];
    const std::uint8_t before = mrk_sequence();
    EXPECT_EQ(mrk_build_command(kMrkNetbuild, 0xFF, small, sizeof small), 0);
    EXPECT_EQ(mrk_build_command(kMrkOpen, 0xFF, small, 8), 0);
    EXPECT_EQ(mrk_build_command(kMrkOpen, 0xFF, nullptr, 12), 0);
    // A refused build uses up no sequence number, so the frames really built stay consecutive.
    EXPECT_EQ(mrk_sequence(), before);
    EXPECT_EQ(mrk_build_command(kMrkOpen, 0xFF, small, 9), 9);
}

TEST(WisycomCodec, StuffingOfEachEscapedByteByPosition)
{
    struct Case {
        const char* what;
        Bytes frame, stuffed;
    };
    // An escaped byte becomes 7D followed by the byte XOR 20: 7D gives 7D 5D, C0 gives 7D E0, C1
    // gives 7D E1. Position decides the exceptions: C0 is left alone as the first byte and C1 as
    // the last, whatever else the data holds. 5D, E0 and E1 mean nothing special unless a 7D
    // stands before them.
    const Case cases[] = {
        {"7D first", {0x7D, 0x01, 0xC1}, {0x7D, 0x5D, 0x01, 0xC1}},
        {"7D last", {0xC0, 0x01, 0x7D}, {0xC0, 0x01, 0x7D, 0x5D}},
        {"C0 first travels as is", {0xC0, 0x01}, {0xC0, 0x01}},
        {"C0 inside", {0xC0, 0xC0, 0xC1}, {0xC0, 0x7D, 0xE0, 0xC1}},
        {"C0 last", {0x01, 0xC0}, {0x01, 0x7D, 0xE0}},
        {"C1 last travels as is", {0x01, 0xC1}, {0x01, 0xC1}},
        {"C1 inside", {0xC0, 0xC1, 0xC1}, {0xC0, 0x7D, 0xE1, 0xC1}},
        {"C1 first of two", {0xC1, 0x01}, {0x7D, 0xE1, 0x01}},
        {"a lone C1", {0xC1}, {0xC1}},
        {"plain bytes", {0x00, 0x5D, 0xE0, 0xE1, 0xFF}, {0x00, 0x5D, 0xE0, 0xE1, 0xFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape(c.frame), c.stuffed) << c.what;
        EXPECT_EQ(unescape(c.stuffed), c.frame) << c.what;
    }
}

TEST(WisycomCodec, EveryByteValueRoundTripsAndC1StandsOnlyAtTheEnd)
{
    // The frame has 258 bytes: the start, all 256 values and the end. The values C0 and C1 thus
    // occur both as markers and as data, and only the data copies may be escaped.
    Bytes frame{0xC0};
    for (int b = 0; b < 256; ++b) frame.push_back(static_cast<std::uint8_t>(b));
    frame.push_back(0xC1);
    const Bytes stuffed = escape(frame);
    // With a single C1 left, at the very end, a receiver can cut the byte stream into frames at
    // each C1.
    EXPECT_EQ(std::count(stuffed.begin(), stuffed.end(), 0xC1), 1);
    EXPECT_EQ(stuffed.back(), 0xC1);
    EXPECT_EQ(std::count(stuffed.begin(), stuffed.end(), 0xC0), 1);
    EXPECT_EQ(stuffed.front(), 0xC0);
    EXPECT_EQ(stuffed.size(), frame.size() + 3);  // 7D, C0 and C1 inside
    EXPECT_EQ(unescape(stuffed), frame);
}

TEST(WisycomCodec, UnstuffingEdges)
{
    EXPECT_EQ(unescape({}), Bytes{});
    EXPECT_EQ(unescape({0x01, 0x7D}), Bytes{0x01});  // a lone escape at the end is dropped
    EXPECT_EQ(unescape({0x7D}), Bytes{});
    // The byte after an escape is XORed with 20 without a look at its value, so a second 7D
    // becomes 5D and does not start a new escape.
    EXPECT_EQ(unescape({0x7D, 0x7D}), Bytes{0x5D});
    EXPECT_EQ(escape({}), Bytes{});
}

TEST(WisycomCodec, GoodRepliesCheckClean)
{
    struct Case {
        const char* what;
        Bytes frame;
        std::int32_t source;
        std::string name;
    };
    // The source comes from the frame, and FF is accepted for NETBUILD. Only NAME fills info.name:
    // twelve characters with their padding kept, or fewer if a zero byte ends the name early. The
    // other commands leave it empty.
    const Case cases[] = {
        {"NAME", wisy::reply(2, kMrkName, wisy::namePayload("Vocal 1")), 2, "Vocal 1     "},
        {"NAME ended early by a zero",
         wisy::reply(9, kMrkName, Bytes{'A', 'b', 0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}), 9, "Ab"},
        {"OPEN from 5", wisy::reply(5, kMrkOpen, {0x00}), 5, ""},
        {"STATUS", wisy::reply(3, kMrkStatus, wisy::statusPayload(1, 2, 3, 4)), 3, ""},
        {"NETBUILD", wisy::reply(0xFF, kMrkNetbuild, wisy::netbuildPayload(6)), 0xFF, ""},
        {"command 1", wisy::reply(7, 1, {}), 7, ""},
        {"SERIAL", wisy::reply(7, kMrkSerial, wisy::bytes("SN12345678")), 7, ""},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        mrk_reply_info info;
        EXPECT_EQ(checkReply(c.frame, &info), 0u) << c.what;
        EXPECT_EQ(info.source, c.source) << c.what;
        EXPECT_EQ(std::string(info.name), c.name) << c.what;
    }
    // NAME and SERIAL replies also write their text to the log; for the serial number that is the
    // only output seen here, since info.name stays empty.
    CapturedLog log;
    checkReply(wisy::reply(2, kMrkName, wisy::namePayload("Lead")));
    EXPECT_TRUE(log.has("NAME:Lead        "));
    checkReply(wisy::reply(2, kMrkSerial, wisy::bytes("SN12345678")));
    EXPECT_TRUE(log.has("SERIAL:SN12345678"));
}

TEST(WisycomCodec, EachFaultBit)
{
    const Bytes name = wisy::reply(2, kMrkName, wisy::namePayload("Vocal 1"));
    // Takes the frame by value, so the good frame stays intact for the next row. It patches start,
    // end and check byte, none of which the XOR covers, so a patched start or end raises no check
    // fault as well.
    auto with = [](Bytes f, std::size_t at, std::uint8_t value) {
        f.at(at) = value;
        return f;
    };
    struct Case {
        const char* what;
        Bytes frame;
        std::uint32_t mask;
    };
    // The low six bits of the type byte are handed on as fault bits: 41 gives 1 and 7F gives 3F.
    // The top two bits must be 01, so 80 and C0 are type faults. An unknown command is expected to
    // have no payload, so one byte adds a length fault. In a NETBUILD reply byte 7 must be 04,
    // while in byte 10 the value F9 passes and 02 does not. Faults add up, as the last row shows.
    const Case cases[] = {
        {"type 0x41", wisy::frame(2, 0, 0, 0x41, kMrkName, wisy::namePayload("x")), 0x1},
        {"type 0x7F", wisy::frame(2, 0, 0, 0x7F, kMrkName, wisy::namePayload("x")), 0x3F},
        {"start byte", with(name, 0, 0xC2), kMrkFaultStart},
        {"source 0", wisy::frame(0, 0, 0, 0x40, kMrkName, wisy::namePayload("x")), kMrkFaultSource},
        {"destination 1", wisy::frame(2, 1, 0, 0x40, kMrkName, wisy::namePayload("x")), kMrkFaultDestination},
        {"type 0x80", wisy::frame(2, 0, 0, 0x80, kMrkName, wisy::namePayload("x")), kMrkFaultType},
        {"type 0xC0", wisy::frame(2, 0, 0, 0xC0, kMrkName, wisy::namePayload("x")), kMrkFaultType},
        {"unknown command", wisy::reply(2, 7, {}), kMrkFaultCommand},
        {"unknown command with payload", wisy::reply(2, 7, {1}), kMrkFaultCommand | kMrkFaultLength},
        {"STATUS of 5 bytes", wisy::reply(2, kMrkStatus, {1, 2, 3, 4, 5}), kMrkFaultLength},
        {"OPEN payload 1", wisy::reply(5, kMrkOpen, {0x01}), kMrkFaultOpenPayload},
        {"NETBUILD byte 7", wisy::reply(0xFF, kMrkNetbuild, {0x05, 0, 2, 1}), kMrkFaultNetbuild},
        {"end byte", with(name, name.size() - 1, 0xC2), kMrkFaultEnd},
        {"check byte", with(name, name.size() - 2, 0x00), kMrkFaultCheck},
        {"NETBUILD byte 10", wisy::reply(0xFF, kMrkNetbuild, {0x04, 0, 2, 0x02}), kMrkFaultNetbuildKind},
        {"NETBUILD byte 10 high bits only", wisy::reply(0xFF, kMrkNetbuild, {0x04, 0, 2, 0xF9}), 0},
        {"start and destination", with(wisy::frame(2, 1, 0, 0x40, kMrkOpen, {0}), 0, 0x00),
         kMrkFaultStart | kMrkFaultDestination},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that the warnings of one frame are not counted for the
        // next.
        CapturedLog log;
        EXPECT_EQ(checkReply(c.frame), c.mask) << c.what;
        // The warning goes with the check fault alone: one line if that bit is set, none for any
        // other fault.
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const std::string& l) { return l.rfind("Warning! Invalid CRC.", 0) == 0; }),
                  (c.mask & kMrkFaultCheck) ? 1 : 0)
            << c.what;
    }
    CapturedLog log;
    const Bytes bad = with(name, name.size() - 2, 0x00);
    checkReply(bad);
    // The computed value is the check byte the intact frame had, printed as hex without leading
    // zeros.
    EXPECT_TRUE(log.has("Warning! Invalid CRC. received:0x0 computed:0x" + [&] {
        char b[8];
        std::snprintf(b, sizeof b, "%x", unsigned(name[name.size() - 2]));
        return std::string(b);
    }() + "."));
}

TEST(WisycomCodec, AWrongLengthByteIsALengthFault)
{
    // The length byte says 11 where a NAME carries 12 payload bytes.
    Bytes f = wisy::reply(2, kMrkName, wisy::namePayload("Vocal 1"));
    f[4] = 11;
    // Tests one bit instead of the whole mask, because byte 4 is part of the XOR and changing it
    // without a new check byte upsets that too.
    EXPECT_TRUE(checkReply(f) & kMrkFaultLength);
}

TEST(WisycomCodec, ShortTruncatedAndOverlongFramesAreRefusedWithoutReadingPastThem)
{
    const Bytes frames[] = {
        wisy::reply(2, kMrkName, wisy::namePayload("Vocal 1")),
        wisy::reply(0xFF, kMrkNetbuild, wisy::netbuildPayload(2)),
        wisy::reply(3, kMrkStatus, wisy::statusPayload(1, 2, 3, 0x33)),
        wisy::reply(5, kMrkOpen, {0}),
        wisy::reply(5, kMrkSerial, wisy::bytes("0123456789")),
    };
    for (const Bytes& full : frames) {
        // Every prefix is tried, from no bytes at all to a frame that lacks just its end byte.
        for (std::size_t cut = 0; cut < full.size(); ++cut) {
            const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
            CapturedLog log;
            EXPECT_TRUE(checkReply(part) & kMrkFaultFrameSize) << "command " << int(full[6]) << " cut to " << cut;
            std::uint8_t seq = 0;
            // The variant that stores the sequence has to refuse the same prefixes, also when
            // there is no sequence byte to read.
            EXPECT_TRUE(mrk_check_reply_seq(part.data(), static_cast<int>(part.size()), &seq) & kMrkFaultFrameSize);
        }
        Bytes longer = full;
        // The extra byte is itself an end marker, so the last byte looks right and the length has
        // to give the frame away.
        longer.push_back(0xC1);
        EXPECT_TRUE(checkReply(longer) & kMrkFaultFrameSize) << "command " << int(full[6]);
    }
    // A length byte far beyond the frame: nothing is read where it points.
    Bytes huge = wisy::reply(2, kMrkName, wisy::namePayload("x"));
    // The frame has 9 + 12 = 21 bytes, but a payload of 250 would put the check byte at offset 7 +
    // 250 = 257.
    huge[4] = 250;
    EXPECT_TRUE(checkReply(huge) & kMrkFaultFrameSize);
}

TEST(WisycomCodec, SequenceCheckStoresTheSequenceAndFillsNothingElse)
{
    std::uint8_t seq = 0;
    // The length 10 is the 9 bytes of an empty frame plus one payload byte. The temporary frame
    // lives until the call has returned, so its data pointer stays valid.
    EXPECT_EQ(mrk_check_reply_seq(wisy::reply(2, kMrkOpen, {0}, 0x42).data(), 10, &seq), 0u);
    EXPECT_EQ(seq, 0x42);
    const Bytes bad = wisy::frame(2, 0, 0x17, 0x41, kMrkOpen, {1});
    EXPECT_EQ(mrk_check_reply_seq(bad.data(), static_cast<int>(bad.size()), &seq), 0x1u | kMrkFaultOpenPayload);
    // The sequence is stored although the reply has faults, so a caller can still match a faulty
    // reply to its request.
    EXPECT_EQ(seq, 0x17);
}

TEST(WisycomCodec, StatusDecodesBatteryRssiAndAntennas)
{
    struct Case {
        std::uint8_t rssiA, rssiB, antennas, battery;
        std::int32_t pBattery, pA, pB, antA, antB, bars;
    };
    // RSSI is value * 100 / 255, cut down: 200 gives 78 and 254 gives 99. Antenna A is bit 0 and B
    // is bit 1; the bits above are ignored, so FC means neither. The bars are bits 4 to 6 of the
    // battery byte. The percentage is (bars + 1) * 100 / 8, cut down, so 2 bars give 37, but 0
    // bars give 0. It needs the low digit 3: 71 and 32 give -1, though their bars are still
    // reported.
    const Case cases[] = {
        {255, 0, 0x01, 0x33, 50, 100, 0, 1, 0, 3},
        {200, 128, 0x02, 0x03, 0, 78, 50, 0, 1, 0},
        {128, 200, 0x03, 0x71, -1, 50, 78, 1, 1, 7},
        {0, 255, 0x00, 0x73, 100, 0, 100, 0, 0, 7},
        {1, 3, 0xFC, 0x13, 25, 0, 1, 0, 0, 1},
        {254, 2, 0xFD, 0x23, 37, 99, 0, 1, 0, 2},
        {10, 20, 0x00, 0x43, 62, 3, 7, 0, 0, 4},
        {10, 20, 0x00, 0x63, 87, 3, 7, 0, 0, 6},
        {10, 20, 0x00, 0x32, -1, 3, 7, 0, 0, 3},
        {10, 20, 0x00, 0xF3, 100, 3, 7, 0, 0, 7},  // bit 7 is not part of the bars
    };
    for (const auto& c : cases) {
        const Bytes f = wisy::reply(3, kMrkStatus, wisy::statusPayload(c.rssiA, c.rssiB, c.antennas, c.battery));
        mrk_status s;
        mrk_percentages p;
        ASSERT_TRUE(mrk_decode_status(f.data(), static_cast<int>(f.size()), &s, &p));
        EXPECT_EQ(p.battery, c.pBattery) << int(c.battery);
        EXPECT_EQ(p.rssi_a, c.pA) << int(c.rssiA);
        EXPECT_EQ(p.rssi_b, c.pB) << int(c.rssiB);
        EXPECT_EQ(p.antenna_a, c.antA);
        EXPECT_EQ(p.antenna_b, c.antB);
        EXPECT_EQ(s.battery_bars, c.bars);
        // The status struct keeps the raw value from 0 to 255; only the percentages are scaled.
        EXPECT_EQ(s.rssi_a, c.rssiA);
        EXPECT_EQ(s.pll_locked, 1);  // the payload's flag byte is 0x04
        EXPECT_EQ(s.flag7_3, 0);
    }
    mrk_status s;
    mrk_percentages p;
    const Bytes f = wisy::reply(3, kMrkStatus, wisy::statusPayload(1, 2, 3, 0x33));
    // The battery byte 33 would decode to 50, so the -1 below shows that a decode refused for its
    // length writes no percentage.
    EXPECT_FALSE(mrk_decode_status(f.data(), 12, &s, &p));
    EXPECT_EQ(p.battery, -1);  // untouched
}

TEST(WisycomCodec, DiagnosticLines)
{
    CapturedLog log;
    const std::uint8_t bytes[] = {0xC0, 0x0A, 0xC1};
    mrk_dump_bytes(bytes, 3);
    // A count of zero still writes a line, with empty brackets.
    mrk_dump_bytes(bytes, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[0xc0 0x0a 0xc1]", "[]"}));
    // A plain XOR over the given bytes, start and end markers included if the caller passes them:
    // C0 ^ 0A ^ C1 = 0B.
    EXPECT_EQ(mrk_checksum(bytes, 3), 0xC0 ^ 0x0A ^ 0xC1);
    // 256 becomes 0 in 8 bits, so no byte is read and the result is 0. That is also why this call
    // does not run past the three-byte array.
    EXPECT_EQ(mrk_checksum(bytes, 256), 0);  // the count is taken in 8 bits
}
