// libFuzzer target for the keyed-archive reader, the one parser that sees network bytes.
// Properties: no crash, leak or hang on any input; sets and dictionaries hold no repeats;
// whatever is accepted writes back to an archive that reads to the same value.
//
// Build and run: see tests/fuzz/run.sh.

#include "base/KeyedArchive.h"
#include "base/Log.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Sets hold no two equal elements and dictionaries no two equal keys (checked pairwise on
// small ones, which is where a wrong hash would show).
bool noRepeats(const Value& v)
{
    if (v.isOrderedSet() && v.size() <= 64) {
        const auto& l = v.list();
        for (std::size_t i = 0; i < l.size(); ++i)
            for (std::size_t j = i + 1; j < l.size(); ++j)
                if (l[i] == l[j]) return false;
    }
    if (v.isDictionary() && v.size() <= 64) {
        const auto& e = v.entries();
        for (std::size_t i = 0; i < e.size(); ++i)
            for (std::size_t j = i + 1; j < e.size(); ++j)
                if (e[i].first == e[j].first) return false;
    }
    for (const auto& item : v.list())
        if (!noRepeats(item)) return false;
    for (const auto& entry : v.entries())
        if (!noRepeats(entry.second)) return false;
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    auto value = unarchiveKeyed(data, size, &error);
    if (!value) {
        if (error.empty()) std::abort();  // every refusal says why
        return 0;
    }
    if (!noRepeats(*value)) std::abort();
    // Compared as archives: a NaN read back is the same value but never equal to itself.
    auto archive = archiveKeyed(*value);
    auto again = unarchiveKeyed(archive, &error, KeyedArchiveLimits{16u << 20, 1000000, 64, 64u << 20});
    if (!again || archiveKeyed(*again) != archive) std::abort();
    return 0;
}
