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

// One ordered set of distinct numbers, as many as the value limit allows.
Bytes largeSet(int count)
{
    HandMadeArchive b;
    auto setClass = b.cls("NSOrderedSet");
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(b.add(b.w.addInteger(i)));
    return b.finish(b.add(b.array(setClass, numbers)));
}

// One dictionary with as many keys as the value limit allows.
Bytes largeDictionary(int keys)
{
    HandMadeArchive b;
    auto dictClass = b.cls("NSDictionary");
    auto zero = b.add(b.w.addInteger(0));
    std::vector<std::uint64_t> names;
    for (int i = 0; i < keys; ++i) names.push_back(b.add(b.w.addString("key" + std::to_string(i))));
    return b.finish(b.add(b.dict(dictClass, names, std::vector<std::uint64_t>(keys, zero))));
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

void decode(benchmark::State& state, const Bytes& archive)
{
    std::string error;
    if (!unarchiveKeyed(archive, &error)) {
        state.SkipWithError(("refused: " + error).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(unarchiveKeyed(archive));
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
}

void BM_SetOfTwoEqualDictionaries(benchmark::State& state) { decode(state, equalDictionariesInASet(2, 24990)); }
void BM_SetOfOneDictionary(benchmark::State& state) { decode(state, equalDictionariesInASet(1, 24990)); }
void BM_SetOfHundredEqualDictionaries(benchmark::State& state) { decode(state, equalDictionariesInASet(100, 495)); }
void BM_SetOfTwoEqualArrays(benchmark::State& state) { decode(state, equalArraysInASet(30000)); }
void BM_SetOfDistinctNumbers(benchmark::State& state) { decode(state, largeSet(60000)); }
void BM_DictionaryOfManyKeys(benchmark::State& state) { decode(state, largeDictionary(30000)); }
void BM_SharedBlockToTheExpansionLimit(benchmark::State& state) { decode(state, sharedBlock()); }

}  // namespace

BENCHMARK(BM_SetOfTwoEqualDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfOneDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfHundredEqualDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfTwoEqualArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOfDistinctNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryOfManyKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedBlockToTheExpansionLimit)->Unit(benchmark::kMillisecond);
