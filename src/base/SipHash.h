#pragma once
// SipHash-1-3: a keyed 64-bit hash of bytes. With a secret, random key, whoever sends the
// bytes cannot pick inputs that share a hash, so a table indexed by it stays fast whatever
// arrives from the network. (An unkeyed hash, or a seeded one of the MurmurHash kind, can be
// driven into endless collisions by crafted input.)

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// A key drawn once per process from the system's random source.
inline const SipKey& processSipKey()
{
    static const SipKey key = [] {
        std::random_device source;
        auto draw = [&] { return (static_cast<std::uint64_t>(source()) << 32) ^ source(); };
        SipKey k;
        k.k0 = draw();
        k.k1 = draw();
        return k;
    }();
    return key;
}

namespace siphash_detail {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    [[gnu::always_inline]] void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    [[gnu::always_inline]] void word(std::uint64_t m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace siphash_detail

// SipHash-1-3 of a sequence of 64-bit words, added one at a time (the same as the hash of
// their little-endian bytes).
class SipStream {
public:
    explicit SipStream(const SipKey& key)
        : s_{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
             key.k1 ^ 0x7465646279746573ull}
    {
    }
    void add(std::uint64_t word)
    {
        s_.word(word);
        size_ += 8;
    }
    // Ends the stream with `tail` (fewer than 8 bytes, in the low bytes of `tailWord`).
    std::uint64_t finish(std::uint64_t tailWord = 0, std::size_t tail = 0)
    {
        s_.word(static_cast<std::uint64_t>(size_ + tail) << 56 | tailWord);
        s_.v2 ^= 0xff;
        s_.round();
        s_.round();
        s_.round();
        return s_.v0 ^ s_.v1 ^ s_.v2 ^ s_.v3;
    }

private:
    siphash_detail::State s_;
    std::size_t size_ = 0;
};

inline std::uint64_t sipHash13(const SipKey& key, const void* data, std::size_t size)
{
    SipStream stream(key);
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, p + i, 8);
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);  // read as little-endian
        stream.add(m);
    }
    std::uint64_t last = 0;
    for (std::size_t b = 0; b < size % 8; ++b) last |= static_cast<std::uint64_t>(p[whole + b]) << (8 * b);
    return stream.finish(last, size % 8);
}
