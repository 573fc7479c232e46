// libFuzzer target for the keyed-archive reader, the one parser that sees network bytes.
// Properties: no crash, leak or hang on any input; whatever is accepted writes back to an
// archive that reads to the same value.
//
// Build and run: see tests/fuzz/run.sh.

#include "base/KeyedArchive.h"
#include "base/Log.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto value = unarchiveKeyed(data, size, &error);
    if (!value) {
        if (error.empty()) std::abort();  // every refusal says why
        return 0;
    }
    // Compared as archives: a NaN read back is the same value but never equal to itself.
    auto archive = archiveKeyed(*value);
    auto again = unarchiveKeyed(archive, &error, KeyedArchiveLimits{16u << 20, 1000000, 64, 64u << 20});
    if (!again || archiveKeyed(*again) != archive) std::abort();
    return 0;
}
