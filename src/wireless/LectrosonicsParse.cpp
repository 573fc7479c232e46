/*
 * Cuts a byte stream into lines and reads each line by fixed character positions. LineBuffer
 * carries an unfinished reply from one feed to the next; parseReply keeps no state and reports
 * failure through the Reply it returns. The remaining functions turn raw values into the levels
 * and percentages stored in device records.
 */
#include "wireless/LectrosonicsParse.h"

#include "base/TextUtil.h"
#include "base/Value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace lectro {

std::vector<std::string> LineBuffer::feed(std::string_view bytes, bool* overflowed)
{
    std::vector<std::string> lines;
    for (char ch : bytes) {
        if (discarding) {
            if (ch == '\n' || ch == '\r') discarding = false;
            continue;
        }
        if (ch == '\r') {
            reply.clear();
            continue;
        }
        // Tested before the byte is added, so a reply holds at most 4096 bytes with its line feed.
        // If the byte that does not fit is itself the line feed, the reply has already ended and
        // the next byte starts a new one.
        if (reply.size() >= kMaxLineBytes) {
            reply.clear();
            discarding = ch != '\n';
            if (overflowed) *overflowed = true;
            continue;
        }
        reply.push_back(ch);
        if (ch == '\n') {
            std::string line;
            // The swap also empties the buffer for the next reply in the same bytes.
            line.swap(reply);
            if (textutil::isValidUtf8(line)) lines.push_back(std::move(line));
        }
    }
    return lines;
}

namespace {
// The characters of a well-formed UTF-8 text from `start` (UTF-16 units) up to, not
// including, its last `dropEnd` characters; nothing when the text is too short.
std::optional<std::string> middle(std::string_view text, std::size_t start, std::size_t dropEnd)
{
    const std::size_t length = textutil::utf16Length(text);
    if (length < start + dropEnd) return std::nullopt;
    return textutil::substrUtf16(text, start, length - start - dropEnd);
}

std::vector<std::int32_t> numbers(std::string_view list)
{
    std::vector<std::int32_t> out;
    // Each element gives one number, so indexes keep matching channels.
    for (const auto& element : textutil::split(list, ",")) out.push_back(textnum::intValue(element));
    return out;
}

// Looks for the command anywhere in the word, since brackets and values follow it. None of the
// five texts contains another, so their order does not matter for a word holding just one.
Kind kindOf(std::string_view word)
{
    static constexpr std::array<std::pair<std::string_view, Kind>, 5> kinds = {{
        {"rxname", Kind::Name},
        {"rxstat", Kind::Status},
        {"txblevel", Kind::BatteryLevel},
        {"rxrmeter", Kind::Meter},
        {"txbatt", Kind::BatteryKind},
    }};
    for (const auto& [text, kind] : kinds)
        if (word.find(text) != std::string_view::npos) return kind;
    return Kind::None;
}
}  // namespace

// The kind is set only once the needed parts are read, so an early return yields None.
Reply parseReply(std::string_view line)
{
    Reply r;
    if (!textutil::isValidUtf8(line)) return r;
    const auto words = textutil::splitSpaces(line);
    if (words.size() < 2 || words[0] != "OK") return r;
    const std::string& word = words[1];
    const Kind kind = kindOf(word);
    switch (kind) {
    case Kind::None:
        return r;
    case Kind::Name:
    case Kind::Status: {
        // The channel is character 7 of the word ("rxname(3)", "rxstat(3)=[...]").
        const auto channel = textutil::substrUtf16(word, 7, 1);
        if (!channel) return r;
        if (kind == Kind::Name) {
            // Taken from the whole line so that a name with spaces stays in one piece. In OK
            // rxname(3)="Vox" plus a line feed, 14 characters come before the name and 2 after it.
            const auto name = middle(line, 14, 2);
            if (!name) return r;
            r.name = *name;
        } else {
            // The 11 characters skipped are those of "rxstat(3)=[".
            const auto value = middle(word, 11, 2);
            if (!value) return r;
            r.values = numbers(*value);
            r.wrongShape = r.values.size() != 9;
        }
        r.kind = kind;
        r.channel = *channel;
        return r;
    }
    case Kind::BatteryLevel:
    case Kind::Meter:
    case Kind::BatteryKind: {
        const auto parts = textutil::split(word, "=");
        if (parts.size() != 2) {
            // The kind is kept with wrongShape so that the handler can name the reply in its log.
            r.kind = kind;
            r.wrongShape = true;
            return r;
        }
        const auto list = middle(parts[1], 1, 1);
        if (!list) return r;
        r.kind = kind;
        r.values = numbers(*list);
        return r;
    }
    }
    return r;
}

// Doubled in 64 bits so that large values cannot overflow: 30 gives 60, 70 gives 100 and -5 gives
// -10.
std::int32_t rfFromLevel(std::int32_t v)
{
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(2 * std::int64_t{v}, 100), INT32_MIN, INT32_MAX));
}

std::int32_t batteryKind(std::int32_t v) { return v <= 1 ? 15 : 90; }

// Kind 90 spans 52 to 93 and any other kind 9 to 15. A value of 72 with kind 90 gives 2000 / 41,
// cut to 48; 12 with kind 15 gives 50, and 16 gives 116.
std::int32_t batteryPercent(std::int32_t v, std::int32_t kind)
{
    const double base = kind == 90 ? 52.0 : 9.0;
    const double range = kind == 90 ? 41.0 : 6.0;
    if (v < base) return 0;
    return textnum::clampToInt32(std::trunc((v - base) * 100.0 / range));
}

}  // namespace lectro
