#pragma once
// Text helpers for the receiver protocols. Numbers are read with textnum (base/Value.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textutil {
// Splits at every single space; neighbouring spaces give empty fields, and an empty text
// gives one empty field (as the platform's componentsSeparatedByString does).
std::vector<std::string> splitSpaces(std::string_view text);
// Splits at every occurrence of the separator (a non-empty text), keeping empty fields.
std::vector<std::string> split(std::string_view text, std::string_view separator);
// Removes spaces and tabs from both ends.
std::string trimSpacesAndTabs(std::string_view text);
// Removes every occurrence of the pattern (a non-empty text), scanning left to right.
std::string removeAll(std::string_view text, std::string_view pattern);
// True when the whole text is well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view text);
// The UTF-8 text itself when it is well-formed, else empty: how the receiver protocols
// decode a datagram.
std::string decodeUtf8OrEmpty(std::string_view bytes);
// The number of UTF-16 units of a well-formed UTF-8 text.
std::size_t utf16Length(std::string_view text);
// The part of a well-formed UTF-8 text that starts `start` UTF-16 units in and is `length`
// units long; nothing when the text is too short or a bound would cut a surrogate pair.
std::optional<std::string> substrUtf16(std::string_view text, std::size_t start, std::size_t length);
// The longest start of a well-formed UTF-8 text that is at most `maxUnits` UTF-16 units
// long; a surrogate pair that would straddle the limit is left out whole.
std::string prefixUtf16(std::string_view text, std::size_t maxUnits);
// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void appendUtf8(std::string& out, std::uint32_t codePoint);
}  // namespace textutil
