// Host text and receiver-text helpers shared by every protocol.
#include "base/TextUtil.h"
#include "base/Transport.h"

#include <gtest/gtest.h>

// The accepted form is four decimal numbers from 0 to 255 joined by dots, optionally behind
// "::ffff:" in either letter case.
TEST(HostText, ParsesDottedIPv4Only)
{
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"127.0.0.3", true, 0x7F000003},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"::ffff:127.0.0.9", true, 0x7F000009},
        {"::FFFF:127.0.0.9", true, 0x7F000009},
        {"256.0.0.1", false, 0},
        {"127.0.0", false, 0},
        {"127.0.0.1.5", false, 0},
        {" 127.0.0.1", false, 0},
        {"127.0.0.1 ", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
        {"1..2.3", false, 0},
        {"+1.2.3.4", false, 0},
        {"0127.0.0.1", false, 0},
        {"::1", false, 0},
        {"010.0.0.1", false, 0},
        {"10.0.0.00", false, 0},
    };
    for (const auto& c : cases) {
        auto r = hosttext::parseIPv4(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // An unexpected result is already reported above; this guard keeps an empty optional from
        // being dereferenced.
        if (r && c.ok) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
}

TEST(HostText, NormalizesMappedAddressesAndFormatsDotted)
{
    EXPECT_EQ(hosttext::normalize("::ffff:127.0.0.4"), "127.0.0.4");
    EXPECT_EQ(hosttext::normalize("127.0.0.4"), "127.0.0.4");
    // The prefix comes off only when an IPv4 address follows it; other text is returned unchanged.
    EXPECT_EQ(hosttext::normalize("::ffff:notanip"), "::ffff:notanip");
    EXPECT_EQ(hosttext::dotted(0x7F000003), "127.0.0.3");
    EXPECT_TRUE(hosttext::isMulticast(*hosttext::parseIPv4("224.0.0.251")));
    EXPECT_FALSE(hosttext::isMulticast(*hosttext::parseIPv4("127.0.0.1")));
}

TEST(TextUtil, SplitKeepsEmptyFields)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(textutil::splitSpaces("a b"), (V{"a", "b"}));
    EXPECT_EQ(textutil::splitSpaces("a  b"), (V{"a", "", "b"}));
    EXPECT_EQ(textutil::splitSpaces(" a "), (V{"", "a", ""}));
    // Each separator adds one field, so text without any, even empty text, is one field and not an
    // empty list.
    EXPECT_EQ(textutil::splitSpaces(""), (V{""}));
    EXPECT_EQ(textutil::splitSpaces("a\tb"), (V{"a\tb"}));
    EXPECT_EQ(textutil::split("x\r\ry", "\r"), (V{"x", "", "y"}));
}

TEST(TextUtil, TrimAndRemove)
{
    EXPECT_EQ(textutil::trimSpacesAndTabs(" \t a b\t "), "a b");
    // Carriage return and newline stop the trimming, so the spaces inside them stay.
    EXPECT_EQ(textutil::trimSpacesAndTabs("\r a \n"), "\r a \n");
    EXPECT_EQ(textutil::trimSpacesAndTabs(" \t "), "");
    EXPECT_EQ(textutil::removeAll("Name Name 2", "Name "), "2");
    EXPECT_EQ(textutil::removeAll("a\rb\r", "\r"), "ab");
}

TEST(TextUtil, Utf8AndUtf16Units)
{
    EXPECT_TRUE(textutil::isValidUtf8("abc \xC3\xA9"));
    EXPECT_FALSE(textutil::isValidUtf8("\xC3"));
    EXPECT_FALSE(textutil::isValidUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(textutil::isValidUtf8("\xC0\xAF"));      // overlong
    // One bad byte empties the whole result; the valid "ok" before it is not kept.
    EXPECT_EQ(textutil::decodeUtf8OrEmpty("ok\xFF"), "");
    const std::string emoji = "\xF0\x9F\x8E\xA4";  // one character, two UTF-16 units
    // Positions count UTF-16 units: "a" is 0, the emoji 1 and 2, "b" 3.
    EXPECT_EQ(textutil::utf16Length("a" + emoji + "b"), 4u);
    EXPECT_EQ(textutil::substrUtf16("a" + emoji + "b", 1, 2), emoji);
    EXPECT_EQ(textutil::substrUtf16("a" + emoji + "b", 1, 1), std::nullopt);  // cuts the pair
    // Starting at 2 would begin with the second half of the pair.
    EXPECT_EQ(textutil::substrUtf16("a" + emoji + "b", 2, 1), std::nullopt);
    EXPECT_EQ(textutil::substrUtf16("abcdef", 2, 3), "cde");
    EXPECT_EQ(textutil::substrUtf16("abc", 1, 3), std::nullopt);  // too short
    // A start equal to the length is allowed when nothing is asked for.
    EXPECT_EQ(textutil::substrUtf16("abc", 3, 0), "");
}
