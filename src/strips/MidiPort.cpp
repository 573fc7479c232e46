/*
 * Turns raw MIDI bytes into a command and back, and renders a command as log text. fromBytes
 * records how many bytes arrived, bytes() uses that count to return just those, and description()
 * takes its hex from bytes().
 */
#include "strips/MidiPort.h"

#include <cstdio>

MidiCommand MidiCommand::fromBytes(const std::uint8_t* bytes, std::size_t size)
{
    MidiCommand c;
    // Capped before narrowing: 256 bytes give 3 here, while casting first would give 0.
    c.length = static_cast<std::uint8_t>(size < 3 ? size : 3);
    if (size > 0) c.status = bytes[0];
    if (size > 1) c.data1 = bytes[1];
    if (size > 2) c.data2 = bytes[2];
    return c;
}

MidiCommand MidiCommand::noteOn(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel)
{
    MidiCommand c;
    // The mask keeps the channel out of the message kind: channel 2 gives 0x92, and 16 wraps to
    // 0x90.
    c.status = static_cast<std::uint8_t>(0x90 | (channel & 0x0F));
    c.data1 = static_cast<std::uint8_t>(note & 0x7F);
    c.data2 = static_cast<std::uint8_t>(velocity & 0x7F);
    return c;
}

std::vector<std::uint8_t> MidiCommand::bytes() const
{
    const std::uint8_t all[3] = {status, data1, data2};
    // length is a public field, so it is capped again to keep the copy inside the array.
    return std::vector<std::uint8_t>(all, all + (length < 3 ? length : 3));
}

std::string MidiCommand::description() const
{
    std::string text;
    char hex[4];
    for (std::uint8_t b : bytes()) {
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(b));
        if (!text.empty()) text += ' ';
        text += hex;
    }
    const char* kind = nullptr;
    // The low nibble is the channel, so 0x93 reads as a note-on on channel 3; statuses outside
    // these kinds get hex only.
    switch (status & 0xF0) {
    case 0x80:
        kind = "note-off";
        break;
    case 0x90:
        kind = "note-on";
        break;
    case 0xA0:
        kind = "aftertouch";
        break;
    case 0xB0:
        kind = "control change";
        break;
    case 0xC0:
        kind = "program change";
        break;
    case 0xD0:
        kind = "channel pressure";
        break;
    case 0xE0:
        kind = "pitch bend";
        break;
    default:
        break;
    }
    if (kind) {
        char reading[96];
        std::snprintf(reading, sizeof reading, " (%s, channel %u, %u %u)", kind, static_cast<unsigned>(status & 0x0F),
                      static_cast<unsigned>(data1), static_cast<unsigned>(data2));
        text += reading;
    }
    return text;
}
