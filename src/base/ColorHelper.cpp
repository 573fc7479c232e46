#include "base/ColorHelper.h"

#include <algorithm>

namespace {

const char* const kGroupColors[] = {
    "#767676",  // 0: no group
    "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72", "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6",
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length in bytes of the UTF-8 character that starts with `lead`.
std::size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

RGBAColor ColorHelper::colorForGroup(std::int32_t group)
{
    // Compared as unsigned, so negative numbers fall outside the table too.
    const auto index = static_cast<std::uint32_t>(group);
    if (index >= sizeof kGroupColors / sizeof kGroupColors[0]) return colorFromHexString("#0");
    return colorFromHexString(kGroupColors[index]);
}

RGBAColor ColorHelper::colorFromHexString(std::string_view text)
{
    if (!text.empty()) {
        const std::size_t first = utf8Length(static_cast<unsigned char>(text[0]));
        // Characters count in UTF-16 units: skipping one of a character beyond the BMP leaves
        // its second half, which is no digit.
        if (first == 4) return colorFromHexString("#0");
        text.remove_prefix(std::min(text.size(), first));
    }
    std::uint32_t v = 0;
    bool saturated = false;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0) break;
        if (v > 0x0FFFFFFFu) saturated = true;  // more than 32 bits: the reading stays at its maximum
        v = saturated ? 0xFFFFFFFFu : (v << 4) | static_cast<std::uint32_t>(d);
    }
    RGBAColor color;
    color.red = static_cast<double>((v >> 16) & 255u) / 255.0;
    color.green = static_cast<double>((v >> 8) & 255u) / 255.0;
    color.blue = static_cast<double>(v & 255u) / 255.0;
    color.alpha = 1.0;
    return color;
}
