// Decoding the most expensive client messages that still pass the archive reader's limits
// (1 MiB of archive, 100,000 values, depth 64, 1 MiB of string and data bytes). Every one
// is decoded on the main thread when a client sends it, so each must take milliseconds at
// most. Each benchmark checks that its frame is accepted, so none measures a quick refusal.

#include "base/KeyedArchive.h"
#include "support/client/HandMadeArchive.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An ordered set of `copies` dictionaries with the same `keys` keys, each written in its own
// order, so that every copy must be compared whole with the first.
Bytes equalDictionariesInASet(int copies, int keys)
{
    HandMadeArchive b;
    auto setClass = b.cls("NSOrderedSet");
    auto dictClass = b.cls("NSDictionary");
    auto zero = b.add(b.w.addInteger(0));
    std::vector<std::uint64_t> names;
    for (int i = 0; i < keys; ++i) names.push_back(b.add(b.w.addString("key" + std::to_string(i))));
    std::vector<std::uint64_t> dicts;
    for (int c = 0; c < copies; ++c) {
        std::vector<std::uint64_t> order = names;
        if (c % 2) order.assign(names.rbegin(), names.rend());
        dicts.push_back(b.add(b.dict(dictClass, order, std::vector<std::uint64_t>(keys, zero))));
    }
    return b.finish(b.add(b.array(setClass, dicts)));
}

// An ordered set of two equal arrays, each as long as the value limit allows.
Bytes equalArraysInASet(int length)
{
    HandMadeArchive b;
    auto setClass = b.cls("NSOrderedSet");
    auto arrayClass = b.cls("NSArray");
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < length; ++i) numbers.push_back(b.add(b.w.addInteger(i)));
    auto first = b.add(b.array(arrayClass, numbers));
    auto second = b.add(b.array(arrayClass, numbers));
    return b.finish(b.add(b.array(setClass, {first, second})));
}

// An ordered set of `count` leaves made by `leaf(writer, i)`.
template <typename Leaf> Bytes setOfLeaves(std::size_t count, Leaf leaf)
{
    HandMadeArchive b;
    auto setClass = b.cls("NSOrderedSet");
    std::vector<std::uint64_t> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back(b.add(leaf(b.w, i)));
    return b.finish(b.add(b.array(setClass, items)));
}

// One ordered set of distinct numbers, as many as the value limit allows.
Bytes largeSet(int count)
{
    return setOfLeaves(static_cast<std::size_t>(count),
                       [](BinaryPlistWriter& w, std::size_t i) { return w.addInteger(static_cast<std::int64_t>(i)); });
}

// A dictionary of the given keys, each with the value 0.
Bytes dictionaryOfKeys(const std::vector<std::string>& keys)
{
    HandMadeArchive b;
    auto dictClass = b.cls("NSDictionary");
    auto zero = b.add(b.w.addInteger(0));
    std::vector<std::uint64_t> names;
    for (const auto& k : keys) names.push_back(b.add(b.w.addString(k)));
    return b.finish(b.add(b.dict(dictClass, names, std::vector<std::uint64_t>(keys.size(), zero))));
}

// One dictionary with as many keys as the value limit allows.
Bytes largeDictionary(int keys)
{
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i) names.push_back("key" + std::to_string(i));
    return dictionaryOfKeys(names);
}

// One 1 KiB data block named 1024 times: the whole expansion allowance.
Bytes sharedBlock()
{
    HandMadeArchive b;
    auto arrayClass = b.cls("NSArray");
    auto dataClass = b.cls("NSData");
    auto block = b.add(b.w.addDictionary(
        {{b.w.addString("NS.data"), b.w.addData(Bytes(1024, 0x5A))}, {b.w.addString("$class"), b.uid(dataClass)}}));
    return b.finish(b.add(b.array(arrayClass, std::vector<std::uint64_t>(1024, block))));
}

// Values as the limits allow, each a reference to the one same short object: the most
// values an archive can yield (only the value limit and, for strings, the expansion
// allowance stop it), from a small archive.
Bytes manyReferences(int count, bool inASet, bool string)
{
    HandMadeArchive b;
    auto cls = b.cls(inASet ? "NSOrderedSet" : "NSArray");
    auto leaf = b.add(string ? b.w.addString("0123456789") : b.w.addInteger(123456789));
    return b.finish(b.add(b.array(cls, std::vector<std::uint64_t>(static_cast<std::size_t>(count), leaf))));
}

// As many small containers as fit: an ordered set of distinct one-key dictionaries.
Bytes manySmallDictionaries(int count)
{
    HandMadeArchive b;
    auto setClass = b.cls("NSOrderedSet");
    auto dictClass = b.cls("NSDictionary");
    auto key = b.add(b.w.addString("k"));
    std::vector<std::uint64_t> dicts;
    for (int i = 0; i < count; ++i) dicts.push_back(b.add(b.dict(dictClass, {key}, {b.add(b.w.addInteger(i))})));
    return b.finish(b.add(b.array(setClass, dicts)));
}

// An ordered set of `chains` equal arrays nested to the depth limit, each compared whole
// with the first.
Bytes equalDeepChainsInASet(int chains, int depth)
{
    HandMadeArchive b;
    auto setClass = b.cls("NSOrderedSet");
    auto arrayClass = b.cls("NSArray");
    auto leaf = b.add(b.w.addInteger(1));
    std::vector<std::uint64_t> tops;
    for (int c = 0; c < chains; ++c) {
        std::uint64_t prev = leaf;
        for (int d = 0; d < depth; ++d) prev = b.add(b.array(arrayClass, {prev}));
        tops.push_back(prev);
    }
    return b.finish(b.add(b.array(setClass, tops)));
}

// An ordered set of distinct data blocks that share one standard-library hash.
Bytes collidingDataInASet(int pairs)
{
    const std::vector<std::string> blocks = collidingStrings(pairs, false);
    return setOfLeaves(blocks.size(), [&](BinaryPlistWriter& w, std::size_t i) {
        return w.addData(Bytes(blocks[i].begin(), blocks[i].end()));
    });
}

// A dictionary whose keys all share one standard-library hash.
Bytes collidingKeysInADictionary(int pairs) { return dictionaryOfKeys(collidingStrings(pairs, true)); }

std::size_t countValues(const Value& v)
{
    std::size_t n = 1;
    for (const Value& item : v.list()) n += countValues(item);
    for (const auto& [key, item] : v.entries()) n += 1 + countValues(item);
    return n;
}

// The largest frame `make(n)` for n up to `most` that stays within the archive size limit.
template <typename Make> Bytes largestThatFits(int most, Make make)
{
    int low = 1, high = most;
    while (low < high) {
        const int mid = low + (high - low + 1) / 2;
        if (make(mid).size() <= KeyedArchiveLimits{}.maxBytes)
            low = mid;
        else
            high = mid - 1;
    }
    return make(low);
}

void decode(benchmark::State& state, const Bytes& archive)
{
    std::string error;
    if (!unarchiveKeyed(archive, &error)) {
        state.SkipWithError(("refused: " + error + " (" + std::to_string(archive.size()) + " bytes)").c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(unarchiveKeyed(archive));
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
    state.counters["result_values"] = static_cast<double>(countValues(*unarchiveKeyed(archive)));
}

void BM_SetOfTwoEqualDictionaries(benchmark::State& state) { decode(state, equalDictionariesInASet(2, 24990)); }
void BM_SetOfOneDictionary(benchmark::State& state) { decode(state, equalDictionariesInASet(1, 24990)); }
void BM_SetOfHundredEqualDictionaries(benchmark::State& state) { decode(state, equalDictionariesInASet(100, 495)); }
void BM_SetOfTwoEqualArrays(benchmark::State& state) { decode(state, equalArraysInASet(30000)); }
void BM_SetOfDistinctNumbers(benchmark::State& state) { decode(state, largeSet(40000)); }
void BM_DictionaryOfManyKeys(benchmark::State& state) { decode(state, largeDictionary(30000)); }
void BM_SharedBlockToTheExpansionLimit(benchmark::State& state) { decode(state, sharedBlock()); }
void BM_ArrayOfReferencesToOneNumber(benchmark::State& state) { decode(state, manyReferences(99990, false, false)); }
void BM_SetOfReferencesToOneString(benchmark::State& state) { decode(state, manyReferences(99990, true, true)); }
void BM_SetOfSmallDictionaries(benchmark::State& state)
{
    decode(state, largestThatFits(30000, [](int n) { return manySmallDictionaries(n); }));
}
void BM_SetOfEqualChainsAtTheDepthLimit(benchmark::State& state)
{
    decode(state, largestThatFits(2000, [](int n) { return equalDeepChainsInASet(n, 63); }));
}
void BM_SetOfCollidingData(benchmark::State& state) { decode(state, collidingDataInASet(12)); }
void BM_DictionaryOfCollidingKeys(benchmark::State& state) { decode(state, collidingKeysInADictionary(12)); }

}  // namespace

BENCHMARK(BM_SetOfTwoEqualDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfOneDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfHundredEqualDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfTwoEqualArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfDistinctNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryOfManyKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedBlockToTheExpansionLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayOfReferencesToOneNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfReferencesToOneString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfSmallDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfEqualChainsAtTheDepthLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfCollidingData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryOfCollidingKeys)->Unit(benchmark::kMillisecond);
