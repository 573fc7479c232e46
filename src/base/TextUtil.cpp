/*
 * Splits, trims and filters byte strings, and measures or cuts UTF-8 text by UTF-16 units. The
 * UTF-8 readers step through the text with sequenceLength(), which judges one sequence at a time.
 * Validation stops at the first malformed sequence, while the UTF-16 functions count a malformed
 * byte as one unit and go on. Nothing is kept between calls.
 */
#include "base/TextUtil.h"

namespace textutil {

std::vector<std::string> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string> out;
    // An empty separator would match at start every time without advancing, so the loop below
    // would never end.
    if (separator.empty()) {
        out.emplace_back(text);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, at - start));
        // Matches do not overlap: "aaa" split at "aa" gives "" and "a". After a trailing separator
        // start equals the text size, and the last field is then empty.
        start = at + separator.size();
    }
}

std::vector<std::string> splitSpaces(std::string_view text) { return split(text, " "); }

std::string trimSpacesAndTabs(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

std::string removeAll(std::string_view text, std::string_view pattern)
{
    if (pattern.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(pattern, start);
        if (at == std::string_view::npos) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, at - start));
        // Text joined up by a removal is not searched again: removing "ab" from "aabb" leaves
        // "ab".
        start = at + pattern.size();
    }
}

namespace {
// Length in bytes of the well-formed UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t sequenceLength(std::string_view t, std::size_t i)
{
    // char may be signed, so bytes are read as unsigned before the range tests.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    const unsigned char c = b(i);
    const std::size_t left = t.size() - i;
    const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, so they fall through to 0, as do stray
    // continuation bytes. The length test comes before cont(), which keeps the reads inside the
    // text.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        // F0 with a second byte below 90 is an overlong form of a code point under U+10000; F4
        // with 90 or more would pass U+10FFFF.
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}
}  // namespace

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decodeUtf8OrEmpty(std::string_view bytes)
{
    return isValidUtf8(bytes) ? std::string(bytes) : std::string();
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequenceLength(text, i);
        // Stepping one byte over a malformed sequence keeps the loop moving.
        if (n == 0) n = 1;
        // Only four-byte sequences lie above U+FFFF and need a surrogate pair: "a", U+20AC and
        // U+1F600 take 1 + 1 + 2 = 4 units.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// Walks whole characters, noting in begin the byte offset where unit `start` falls. For "a",
// U+1F600, "b" with start 1 and length 2, begin is 1 and the walk ends at byte 5, giving the four
// bytes of U+1F600; start 2 falls inside the pair and gives nothing.
std::optional<std::string> substrUtf16(std::string_view text, std::size_t start, std::size_t length)
{
    std::size_t units = 0;
    std::size_t i = 0;
    std::size_t begin = std::string_view::npos;
    const std::size_t end = start + length;
    // The loop sets begin only after passing a character, so a start of 0 has to be set here.
    if (start == 0) begin = 0;
    while (i < text.size() && units < end) {
        std::size_t n = sequenceLength(text, i);
        if (n == 0) n = 1;
        const std::size_t u = n == 4 ? 2 : 1;
        if (units < start && units + u > start) return std::nullopt;  // would cut a surrogate pair
        if (units + u > end) return std::nullopt;
        units += u;
        i += n;
        if (units == start && begin == std::string_view::npos) begin = i;
    }
    if (units < end || begin == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(begin, i - begin));
}

std::string prefixUtf16(std::string_view text, std::size_t maxUnits)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = sequenceLength(text, i);
        if (n == 0) n = 1;
        const std::size_t u = n == 4 ? 2 : 1;
        if (units + u > maxUnits) break;
        units += u;
        i += n;
    }
    return std::string(text.substr(0, i));
}

// Puts the high bits in the lead byte and six bits in each following byte: U+20AC becomes E2 82
// AC. The range is not checked, and D800 to DFFF come out as bytes that isValidUtf8() rejects.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace textutil
