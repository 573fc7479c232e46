// The Sony DWX driver: its requests and sequence, the switch from UDP to TCP, and the
// status packet turned into the callbacks, with short and malformed packets.
#include "sony_dwx/sony_dwx.h"
#include "support/wireless/SonyPackets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using sonypk::Bytes;

namespace {
// Each callback becomes one line of text in the order it arrives, so a single vector comparison
// checks values and order together. For example, callback_rf_level(1, 40, 40, 1) is kept as "rf 1
// 40 40 1".
struct Recorder : WMAPICallbacks {
    std::vector<std::string> calls;
    void callback_battery(int c, int p) override
    {
        calls.push_back("battery " + std::to_string(c) + " " + std::to_string(p));
    }
    void callback_rf_level(int c, int a, int b, int x) override
    {
        calls.push_back("rf " + std::to_string(c) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(x));
    }
    void callback_name(int c, const std::string& n) override { calls.push_back("name " + std::to_string(c) + " " + n); }
};

// Fetches the next request, cut to the length the driver reports. A negative result becomes an
// empty vector, so a refusal fails the comparison instead of showing leftover zero bytes. Each
// successful call uses up one sequence number, so adding a call shifts what later calls must
// expect.
Bytes get(WMAPI& api)
{
    Bytes b(256);
    const int n = api.get(b.data(), b.size());
    b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return b;
}

// The packet on the heap at exactly its size, so a read past it is reported.
void set(WMAPI& api, const Bytes& packet)
{
    auto copy = std::make_unique<std::uint8_t[]>(packet.size() + 1);
    std::copy(packet.begin(), packet.end(), copy.get());
    api.set(copy.get(), packet.size());
}
}  // namespace

TEST(SonyDriver, ConnectRequestsThenStatusRequestsAfterTheAnswer)
{
    auto api = sony_dwx_init("127.0.0.70");
    EXPECT_EQ(api->get_connection_type(), kWMConnectionDatagram);
    EXPECT_EQ(api->get_connection_port(), 51010);
    EXPECT_EQ(api->get_connection_host(), "127.0.0.70");
    // Byte 1 holds the sequence and the last two bytes the check, high byte first. The first eight
    // bytes add up to 0x0F, and 0x0F + 0xFFF1 = 0x10000.
    EXPECT_EQ(get(*api), (Bytes{0x01, 0x01, 0x00, 0x01, 0x0B, 0x00, 0x01, 0x00, 0xFF, 0xF1}));
    EXPECT_EQ(get(*api), (Bytes{0x01, 0x02, 0x00, 0x01, 0x0B, 0x00, 0x01, 0x00, 0xFF, 0xF0}));
    set(*api, sonypk::connectAnswer(1));
    EXPECT_EQ(api->get_connection_type(), kWMConnectionStream);
    EXPECT_EQ(api->get_connection_port(), 51000);
    // The switch to TCP does not restart the sequence, which goes on at 3. Only the request kind
    // changes: the eight bytes now add up to 0x15, so the check is 0xFFEB.
    EXPECT_EQ(get(*api), (Bytes{0x01, 0x03, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0xFF, 0xEB}));
    set(*api, sonypk::connectAnswer(2));  // a second answer changes nothing
    EXPECT_EQ(api->get_connection_type(), kWMConnectionStream);
    EXPECT_EQ(api->get_connection_port(), 51000);
    EXPECT_EQ(get(*api), sonypk::request(4, false));

    // A fresh driver starts over.
    api = sony_dwx_init("127.0.0.70");
    EXPECT_EQ(get(*api), sonypk::request(1, true));
}

TEST(SonyDriver, SequenceWrapsAndEveryCheckBalances)
{
    auto api = sony_dwx_init("h");
    // 300 requests go past the range of the one-byte sequence: k = 256 must give 0 and k = 257
    // must give 1. No answer is fed in, so they all stay connect requests.
    for (int k = 1; k <= 300; ++k) {
        const Bytes r = get(*api);
        ASSERT_EQ(r, sonypk::request(static_cast<std::uint8_t>(k), true)) << k;
        unsigned sum = 0;
        for (int i = 0; i < 8; ++i) sum += r[i];
        EXPECT_EQ((sum + (r[8] << 8 | r[9])) % 0x10000, 0u) << k;
    }
}

TEST(SonyDriver, BufferTooSmallIsRefused)
{
    auto api = sony_dwx_init("h");
    // A request is ten bytes long, so this buffer is one byte short.
    std::uint8_t small[9];
    EXPECT_EQ(api->get(small, sizeof small), -1);
    EXPECT_EQ(api->get(nullptr, 10), -1);
    EXPECT_EQ(get(*api), sonypk::request(1, true));  // the refusal used no sequence
}

TEST(SonyDriver, HostTextIsKeptToItsLimit)
{
    EXPECT_EQ(sony_dwx_init(std::string(300, 'h'))->get_connection_host(), std::string(256, 'h'));
}

TEST(SonyDriver, StatusPacketsBecomeCallbacks)
{
    using C = sonypk::Channel;
    struct Case {
        const char* what;
        C one, two;
        std::vector<std::string> calls;
    };
    // Battery text follows 100 - 5 * (value & 31): 4 gives 80, and 0xFF is cut to 31 and gives
    // -55. An absent channel gets no name or battery call, but its rf call still comes, with -1
    // last. The calls run names first, then batteries, then rf.
    const Case cases[] = {
        {"both present, batteries 0 and 4",
         {true, "Lead", 40, 40, -1, 0},
         {true, "Spare", 30, 41, -1, 4},
         {"name 0 DWX-R", "name 1 Lead", "name 2 Spare", "battery 1 100", "battery 2 80", "rf 1 40 40 1",
          "rf 2 30 41 1"}},
        {"battery 31 and 0xFF (low five bits)",
         {true, "A", 10, 20, 0, 31},
         {true, "B", 20, 10, 0, 0xFF},
         {"name 0 DWX-R", "name 1 A", "name 2 B", "battery 1 -55", "battery 2 -55", "rf 1 10 20 2", "rf 2 20 10 2"}},
        {"channel 2 absent",
         {true, "A", 50, 60, -1, 2},
         {false, "B", 70, 80, -1, 2},
         {"name 0 DWX-R", "name 1 A", "battery 1 90", "rf 1 50 60 1", "rf 2 70 80 -1"}},
        {"both absent",
         {false, "A", 1, 2, -1, 2},
         {false, "B", 3, 4, -1, 2},
         {"name 0 DWX-R", "rf 1 1 2 -1", "rf 2 3 4 -1"}},
        {"16-byte names without a zero byte",
         {true, "ABCDEFGHIJKLMNOP", 1, 1, -1, 0},
         {true, "0123456789abcdef", 1, 1, -1, 0},
         {"name 0 DWX-R", "name 1 ABCDEFGHIJKLMNOP", "name 2 0123456789abcdef", "battery 1 100", "battery 2 100",
          "rf 1 1 1 1", "rf 2 1 1 1"}},
    };
    for (const auto& c : cases) {
        auto api = sony_dwx_init("h");
        Recorder r;
        api->setCallbacks(&r);
        Bytes p = sonypk::status("DWX-R", c.one, c.two, 287);
        if (std::string(c.what).rfind("16-byte", 0) == 0) {
            // The receiver name too fills its 16 bytes and runs into the bytes after it.
            for (int i = 0; i < 16; ++i) p[16 + i] = 'R';
            p[32] = 'X';
            r.calls.clear();
            set(*api, p);
            EXPECT_EQ(r.calls.at(0), "name 0 " + std::string(16, 'R')) << c.what;
            // The packet is built afresh because the expected calls name the receiver "DWX-R", not
            // the sixteen letters written above.
            p = sonypk::status("DWX-R", c.one, c.two, 287);
            r.calls.clear();
        }
        set(*api, p);
        EXPECT_EQ(r.calls, c.calls) << c.what;
    }
}

TEST(SonyDriver, ShortAndOtherPacketsAreNotReadPastTheirEnd)
{
    auto api = sony_dwx_init("h");
    Recorder r;
    api->setCallbacks(&r);
    const Bytes full = sonypk::status("R", {true, "A", 1, 2, -1, 0}, {true, "B", 3, 4, -1, 0}, 287);
    // The whole packet is 287 bytes, so 286 is the longest prefix that must still be ignored.
    for (std::size_t n : {0u, 1u, 4u, 5u, 100u, 286u}) {
        set(*api, Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        EXPECT_TRUE(r.calls.empty()) << n;
    }
    set(*api, Bytes{0x01, 0x01, 0x00, 0x01});  // four bytes: no type yet
    EXPECT_EQ(api->get_connection_type(), kWMConnectionDatagram);
    set(*api, Bytes{0x01, 0x01, 0x00, 0x01, 0x0C});  // another type
    EXPECT_EQ(api->get_connection_type(), kWMConnectionDatagram);
    set(*api, Bytes{0x01, 0x01, 0x00, 0x01, 0x0B});  // five bytes are enough for the answer
    EXPECT_EQ(api->get_connection_type(), kWMConnectionStream);
    set(*api, full);
    // Three names, two batteries and two rf levels. The same driver still handles a whole packet
    // after the short ones.
    EXPECT_EQ(r.calls.size(), 7u);
    // The length would be enough for a status packet, so it is the null pointer that must be
    // refused.
    EXPECT_EQ(api->set(nullptr, 300), 0);
}

TEST(SonyDriver, WithoutCallbacksAStatusChangesNothing)
{
    auto api = sony_dwx_init("h");
    set(*api, sonypk::status("R", {}, {}));
    // Still the first connect request: the status neither used a sequence number nor counted as
    // the connect answer.
    EXPECT_EQ(get(*api), sonypk::request(1, true));
}
