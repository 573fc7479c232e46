#include "base/SipHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Python's hash of bytes is SipHash-1-3 too; with PYTHONHASHSEED=0 its key is all zeros, so
// e.g. `PYTHONHASHSEED=0 python3 -c "print(hex(hash(b'abc') % 2**64))"` gives these.
TEST(SipHash, MatchesAnIndependentImplementation)
{
    struct Case {
        std::string bytes;
        std::uint64_t hash;
    };
    std::string counting;
    for (int i = 0; i < 64; ++i) counting.push_back(static_cast<char>(i));
    const Case cases[] = {
        {"abc", 0xc03bc3a0042630f2ull},                // shorter than a word
        {"abcdefgh", 0x3f7b849c0b8e35eaull},           // one whole word
        {"abcdefghijklmnopq", 0x61c47e6da27eacccull},  // two words and one byte
        {counting, 0x75e05fd5bbc870c6ull},             // eight words
    };
    const SipKey zero;
    for (const Case& c : cases) EXPECT_EQ(sipHash13(zero, c.bytes.data(), c.bytes.size()), c.hash) << c.bytes.size();
}

TEST(SipHash, WordsAddedOneByOneHashAsTheirBytes)
{
    const SipKey key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
    const std::vector<std::uint64_t> words = {1, 0xFFFFFFFFFFFFFFFFull, 0x0123456789ABCDEFull};
    SipStream stream(key);
    std::string bytes;
    for (std::uint64_t w : words) {
        stream.add(w);
        for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(w >> (8 * b)));
    }
    EXPECT_EQ(stream.finish(), sipHash13(key, bytes.data(), bytes.size()));
}

TEST(SipHash, TheProcessKeyIsDrawnOnceAndIsNotZero)
{
    const SipKey& a = processSipKey();
    const SipKey& b = processSipKey();
    EXPECT_EQ(&a, &b);
    EXPECT_FALSE(a.k0 == 0 && a.k1 == 0);
}

}  // namespace
