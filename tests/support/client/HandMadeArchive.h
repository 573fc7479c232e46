#pragma once
// Keyed archives made by hand, object by object, for input our writer never produces:
// other classes, nil values, shared and cyclic containers, reference and string bombs.
// Used by the archive reader's tests and by the client server's malformed-input tables.

#include "base/BinaryPlist.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HandMadeArchive {
    using Ref = BinaryPlistWriter::Ref;
    using Bytes = std::vector<std::uint8_t>;

    BinaryPlistWriter w;
    std::vector<Ref> objects;  // $objects, index = UID
    HandMadeArchive() { objects.push_back(w.addString("$null")); }

    std::uint64_t add(Ref r)
    {
        objects.push_back(r);
        return objects.size() - 1;
    }
    Ref uid(std::uint64_t u) { return w.addUid(u); }
    Ref uids(std::vector<std::uint64_t> us)
    {
        std::vector<Ref> refs;
        for (auto u : us) refs.push_back(w.addUid(u));
        return w.addArray(refs);
    }
    std::uint64_t cls(const std::string& name)
    {
        return add(
            w.addDictionary({{w.addString("$classname"), w.addString(name)},
                             {w.addString("$classes"), w.addArray({w.addString(name), w.addString("NSObject")})}}));
    }
    // Reserves a UID whose object is set later, so objects can name each other.
    std::uint64_t reserve() { return add(0); }
    void set(std::uint64_t u, Ref r) { objects[u] = r; }
    Ref dict(std::uint64_t c, std::vector<std::uint64_t> keys, std::vector<std::uint64_t> values)
    {
        return w.addDictionary({{w.addString("NS.keys"), uids(keys)},
                                {w.addString("NS.objects"), uids(values)},
                                {w.addString("$class"), uid(c)}});
    }
    Ref array(std::uint64_t c, std::vector<std::uint64_t> items)
    {
        return w.addDictionary({{w.addString("NS.objects"), uids(items)}, {w.addString("$class"), uid(c)}});
    }
    Bytes finish(std::uint64_t root, const std::string& archiver = "NSKeyedArchiver")
    {
        auto objs = w.addArray(objects);
        auto top = w.addDictionary({{w.addString("root"), w.addUid(root)}});
        return w.finish(w.addDictionary({{w.addString("$archiver"), w.addString(archiver)},
                                         {w.addString("$version"), w.addInteger(100000)},
                                         {w.addString("$top"), top},
                                         {w.addString("$objects"), objs}}));
    }
};

// Byte strings that all share one value of the standard library's unseeded string hash
// (libstdc++'s 64-bit _Hash_bytes), the hash the decoder's set and key indexes once used.
// Its block function f is invertible, and flipping the top bit of the running hash survives
// its multiplication by an odd number. So a 16-byte piece of two blocks (a, b) can be
// swapped for (a', b') with f(a') = f(a) ^ 2^63 and f(b') = f(b) ^ 2^63: the first flips
// the top bit, the second flips it back, and the hash is the same. n pieces make 2^n strings
// of one hash. `ascii` keeps every byte below 0x80, so the strings can be property-list
// ASCII strings. Empty when the standard library's hash is another one.
inline std::vector<std::string> collidingStrings(int pairs, bool ascii)
{
    constexpr std::uint64_t mul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
    std::uint64_t inv = mul;  // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; ++i) inv *= 2 - mul * inv;
    auto shiftMix = [](std::uint64_t v) { return v ^ (v >> 47); };  // its own inverse
    auto f = [&](std::uint64_t k) { return shiftMix(k * mul) * mul; };
    auto fInverse = [&](std::uint64_t y) { return shiftMix(y * inv) * inv; };
    auto isAscii = [](std::uint64_t k) { return (k & 0x8080808080808080ull) == 0 && (k & 0x7F7F7F7F7F7F7F7Full) != 0; };
    std::mt19937_64 random(13);
    // A block and its twin (both ASCII when asked).
    auto twins = [&] {
        for (;;) {
            std::uint64_t k = random() & (ascii ? 0x7F7F7F7F7F7F7F7Full : ~0ull);
            std::uint64_t t = fInverse(f(k) ^ (std::uint64_t{1} << 63));
            if (!ascii || (isAscii(k) && isAscii(t))) return std::pair{k, t};
        }
    };
    std::vector<std::array<std::pair<std::uint64_t, std::uint64_t>, 2>> pieces;
    for (int p = 0; p < pairs; ++p) pieces.push_back({twins(), twins()});
    std::vector<std::string> out;
    for (std::uint64_t choice = 0; choice < (std::uint64_t{1} << pairs); ++choice) {
        std::string s;
        for (int p = 0; p < pairs; ++p) {
            const bool twin = (choice >> p) & 1;
            for (const auto& [k, t] : pieces[static_cast<std::size_t>(p)]) {
                const std::uint64_t block = twin ? t : k;
                char bytes[8];
                std::memcpy(bytes, &block, 8);  // the hash loads blocks in the machine's order
                s.append(bytes, 8);
            }
        }
        out.push_back(std::move(s));
    }
    const std::size_t first = std::hash<std::string_view>()(out.front());
    for (const auto& s : out)
        if (std::hash<std::string_view>()(s) != first) return {};
    return out;
}

struct HostileArchive {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// Well-formed property lists that are no acceptable keyed archive of plain values.
inline std::vector<HostileArchive> hostileArchives()
{
    using Builder = HandMadeArchive;
    std::vector<HostileArchive> cases;
    {
        Builder b;
        auto s = b.add(b.w.addString("x"));
        cases.push_back({"wrong archiver name", b.finish(s, "NSArchiver")});
    }
    {
        Builder b;
        auto c = b.cls("NSURL");
        auto u = b.add(b.w.addDictionary(
            {{b.w.addString("NS.relative"), b.w.addString("http://x")}, {b.w.addString("$class"), b.uid(c)}}));
        cases.push_back({"class not accepted", b.finish(u)});
    }
    {
        Builder b;
        auto c = b.cls("NSDictionary");
        auto k = b.add(b.w.addString("k"));
        auto d = b.add(b.dict(c, {k}, {0}));
        cases.push_back({"nil value", b.finish(d)});
    }
    {
        Builder b;
        auto c = b.cls("NSDictionary");
        auto n = b.add(b.w.addInteger(5));
        auto d = b.add(b.dict(c, {n}, {n}));
        cases.push_back({"number key", b.finish(d)});
    }
    {
        Builder b;
        auto c = b.cls("NSDictionary");
        auto k = b.add(b.w.addString("k"));
        auto d = b.add(b.dict(c, {k, k}, {k}));
        cases.push_back({"unequal key and value counts", b.finish(d)});
    }
    {
        Builder b;
        auto c = b.cls("NSArray");
        auto a = b.reserve();
        b.set(a, b.array(c, {a}));
        cases.push_back({"array containing itself", b.finish(a)});
    }
    {
        Builder b;
        auto c = b.cls("NSArray");
        auto inner = b.add(b.array(c, {}));
        auto outer = b.add(b.array(c, {inner, inner}));
        cases.push_back({"shared container", b.finish(outer)});
    }
    {
        // Each level names the next twice: 2^40 values if references were expanded.
        Builder b;
        auto c = b.cls("NSArray");
        std::uint64_t prev = b.add(b.w.addString("x"));
        for (int i = 0; i < 40; ++i) prev = b.add(b.array(c, {prev, prev}));
        cases.push_back({"reference bomb", b.finish(prev)});
    }
    {
        // A 100 kB string named 1000 times: 100 MB if expanded.
        Builder b;
        auto c = b.cls("NSArray");
        auto s = b.add(b.w.addString(std::string(100000, 'a')));
        cases.push_back({"string bomb", b.finish(b.add(b.array(c, std::vector<std::uint64_t>(1000, s))))});
    }
    {
        // A message of 17 kB whose one 1 KiB data object is named 16,000 times: expanded, a
        // 16 MB message, which would be echoed to every client.
        Builder b;
        auto dictClass = b.cls("NSDictionary");
        auto arrayClass = b.cls("NSArray");
        auto dataClass = b.cls("NSData");
        auto block =
            b.add(b.w.addDictionary({{b.w.addString("NS.data"), b.w.addData(std::vector<std::uint8_t>(1024, 0x5A))},
                                     {b.w.addString("$class"), b.uid(dataClass)}}));
        auto list = b.add(b.array(arrayClass, std::vector<std::uint64_t>(16000, block)));
        auto command = b.add(b.w.addString("Command"));
        auto value = b.add(b.w.addString("Value"));
        auto name = b.add(b.w.addString("ActiveChannels"));
        cases.push_back({"data block bomb", b.finish(b.add(b.dict(dictClass, {command, value}, {name, list})))});
    }
    {
        Builder b;
        auto c = b.cls("NSArray");
        std::uint64_t prev = b.add(b.w.addString("x"));
        for (int i = 0; i < 100; ++i) prev = b.add(b.array(c, {prev}));
        cases.push_back({"too deep", b.finish(prev)});
    }
    {
        Builder b;
        auto c = b.cls("NSOrderedSet");
        auto one = b.add(b.w.addInteger(1));
        auto set = b.add(b.w.addDictionary({{b.w.addString("NS.object.0"), b.uid(one)},
                                            {b.w.addString("NS.object.2"), b.uid(one)},
                                            {b.w.addString("$class"), b.uid(c)}}));
        cases.push_back({"gap in ordered set", b.finish(set)});
    }
    {
        Builder b;
        auto d = b.add(b.w.addDictionary({{b.w.addString("$class"), b.uid(999)}}));
        cases.push_back({"class UID out of range", b.finish(d)});
    }
    return cases;
}
