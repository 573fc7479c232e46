#pragma once
// The group colour table: group number → the colour of its button and its channels' name
// labels. Colours are plain RGBA components from 0 to 1; the views turn them into their own.

#include <cstdint>
#include <string_view>

struct RGBAColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    bool operator==(const RGBAColor& o) const
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(const RGBAColor& o) const { return !(*this == o); }
};

class ColorHelper {
public:
    ColorHelper() = delete;

    // Groups 0 (no group) to 8 have their colour; any other number gives opaque black.
    static RGBAColor colorForGroup(std::int32_t group);
    // "#RRGGBB": the first character is skipped, then hexadecimal digits are read up to the
    // first other character (no digits reads 0). Always opaque.
    static RGBAColor colorFromHexString(std::string_view text);
};
