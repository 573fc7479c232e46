/*
 * Holds the process-wide transport and interface lister, and converts between IPv4 host text and
 * 32-bit addresses. install() has to run before factory() or interfaces(), which throw while their
 * pointer is null. The host-text functions keep no state; normalize() relies on parseIPv4() to
 * decide whether a mapped prefix may be dropped.
 */
#include "base/Transport.h"

#include <cstdio>
#include <stdexcept>

namespace {
// Neither pointer is owned or guarded by a lock: the objects must outlive their use, and install()
// must finish before other threads read them.
Transport* g_factory = nullptr;
InterfaceLister* g_lister = nullptr;
}  // namespace

namespace transport {
void install(Transport* factory, InterfaceLister* lister)
{
    g_factory = factory;
    g_lister = lister;
}

Transport& factory()
{
    if (!g_factory) throw std::logic_error("transport::install was not called");
    return *g_factory;
}

InterfaceLister& interfaces()
{
    if (!g_lister) throw std::logic_error("transport::install was not called");
    return *g_lister;
}

// True only when both pointers are set, whereas factory() and interfaces() each check just their
// own.
bool installed() { return g_factory && g_lister; }
}  // namespace transport

namespace hosttext {
namespace {
bool startsWithMappedPrefix(std::string_view t)
{
    static constexpr std::string_view prefix = "::ffff:";
    // Something must follow the prefix, so the bare "::ffff:" does not count as mapped.
    if (t.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}
}  // namespace

std::string normalize(std::string_view text)
{
    // The prefix is dropped only before valid dotted IPv4, so "::ffff:abcd" stays whole.
    if (startsWithMappedPrefix(text) && parseIPv4(text.substr(7))) return std::string(text.substr(7));
    return std::string(text);
}

std::optional<std::uint32_t> parseIPv4(std::string_view text)
{
    if (startsWithMappedPrefix(text)) text.remove_prefix(7);
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        // A part with a leading zero reads as octal in some parsers: refuse the ambiguity.
        if (text[i] == '0' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return std::nullopt;
        unsigned value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            // Checked at each digit, so value stays small and cannot overflow, however long the
            // run of digits is.
            if (++digits > 3 || value > 255) return std::nullopt;
            ++i;
        }
        result = (result << 8) | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    // Refuses anything after the fourth part, such as "1.2.3.4.5" or a trailing space.
    if (i != text.size()) return std::nullopt;
    return result;
}

std::string dotted(std::uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return buf;
}

bool isMulticast(std::uint32_t address) { return (address >> 28) == 0xE; }
}  // namespace hosttext
