/*
 * Checks the archive codec from both ends: values pass through archiveKeyed and back through
 * unarchiveKeyed, and archives assembled object by object or damaged by hand go to the reader
 * alone. The hand-built tests add objects to a builder, keep the numbers it returns, link
 * containers to those numbers, and call finish with the root's number last. sampleMessage feeds
 * the round trip, layout, reordering and damage tests, so a kind added there reaches them all. A
 * refusal shows as an empty result, and several tests also require a non-empty error text.
 */
#include "base/BinaryPlist.h"
#include "base/KeyedArchive.h"
#include "support/client/HandMadeArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Ref = BinaryPlistWriter::Ref;
using Builder = HandMadeArchive;

// A message mixing value kinds with edge cases: a 32-bit and a 64-bit real, an integer of 2^40
// that no 32-bit field can hold, mutable and immutable data, and a set listed as 3, 1, 2 so that a
// codec which sorted it would be noticed.
Value sampleMessage()
{
    // The trailing true makes this array mutable, which the round trip checks and which puts
    // NSMutableArray in the archive. The root dictionary carries no such flag, and the layout test
    // relies on that.
    Value groups =
        Value::array({Value::dictionary({{"groupName", "None"}}), Value::dictionary({{"groupName", "Brass"}})}, true);
    return Value::dictionary({{"Command", "Channels"},
                              {"Value", groups},
                              {"Rate", Value::real32(48000.0f)},
                              {"Gain", Value(0.25)},
                              {"On", Value(true)},
                              {"Count", Value(-3)},
                              {"Big", Value(static_cast<long long>(1) << 40)},
                              {"Set", Value::orderedSet({Value(3), Value(1), Value(2)}, true)},
                              {"Levels", Value::data({0x00, 0x7F, 0xFF})},
                              {"Scratch", Value::data({1, 2}, true)},
                              {"Name", "Fl\xC3\xBBte \xF0\x9F\x8E\xB5"},  // non-ASCII, outside the BMP too
                              {"Empty", Value::array()}});
}

// Compares raw bytes, so the text may hold marker bytes and NULs if the caller builds it with an
// explicit length. A match at any position counts; nothing is said about which object it belongs
// to.
bool contains(const Bytes& hay, const std::string& text)
{
    Bytes needle(text.begin(), text.end());
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(KeyedArchive, RoundTripKeepsKindsMutabilityAndOrder)
{
    Value in = sampleMessage();
    Bytes archive = archiveKeyed(in);
    std::string error;
    auto out = unarchiveKeyed(archive, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(*out, in) << out->debugString();
    // Dictionaries compare equal whatever their order, so the order of the keys has to be checked
    // separately from the equality above.
    EXPECT_EQ(out->keys(), in.keys());
    // Real width, kind and mutability are asked for directly, so the test holds whether or not
    // equality looks at them.
    EXPECT_TRUE(out->get("Rate").isFloat32());
    EXPECT_FALSE(out->get("Gain").isFloat32());
    EXPECT_TRUE(out->get("On").isBool());
    EXPECT_TRUE(out->get("Set").isOrderedSet());
    EXPECT_TRUE(out->get("Value").isMutable());
    EXPECT_TRUE(out->get("Scratch").isMutable());
    EXPECT_FALSE(out->get("Levels").isMutable());
    EXPECT_EQ(out->get("Big").integerValue(), static_cast<long long>(1) << 40);
}

TEST(KeyedArchive, WritesThePlatformLayoutAndClassNames)
{
    Bytes archive = archiveKeyed(sampleMessage());
    // 40 bytes are the 8-byte header plus the 32-byte trailer, the least a binary property list
    // needs around its objects. Asserting it first keeps the begin() + 8 below inside the buffer.
    ASSERT_GE(archive.size(), 40u);
    EXPECT_EQ(std::string(archive.begin(), archive.begin() + 8), "bplist00");
    // NSOrderedSet is not a substring of NSMutableOrderedSet, and the sample holds only a mutable
    // set, so that name has to come from the list of ancestors in $classes. NS.object.0 shows that
    // sets are written with numbered fields, while NS.objects serves arrays and dictionaries.
    for (const char* s : {"$archiver",    "NSKeyedArchiver", "$version",       "$top",       "root",
                          "$objects",     "$null",           "$class",         "$classname", "$classes",
                          "NSObject",     "NSDictionary",    "NSMutableArray", "NSArray",    "NSMutableOrderedSet",
                          "NSOrderedSet", "NSMutableData",   "NSData",         "NS.keys",    "NS.objects",
                          "NS.object.0",  "NS.data"})
        EXPECT_TRUE(contains(archive, s)) << s;
    EXPECT_FALSE(contains(archive, "NSMutableDictionary")) << "root dictionary is immutable";
}

TEST(KeyedArchive, FloatsAreThirtyTwoBitRealsAndDoublesSixtyFour)
{
    // 48000.0f as a 32-bit real: marker 0x22, then 0x473B8000 big-endian.
    Bytes a = archiveKeyed(Value::dictionary({{"Value", Value::real32(48000.0f)}}));
    // The explicit length of 5 keeps the final zero byte in the search text; taken as a C string
    // it would end after 4 bytes.
    EXPECT_TRUE(contains(a, std::string("\x22\x47\x3B\x80\x00", 5)));
    // 0.25 as a 64-bit real: marker 0x23, then 0x3FD0000000000000.
    Bytes b = archiveKeyed(Value::dictionary({{"Value", Value(0.25)}}));
    // 0.25 is 2^-2, so the biased exponent is 1023 - 2 = 1021 = 0x3FD and the fraction is zero.
    // Without the length of 9 the search would stop before the six zero bytes.
    EXPECT_TRUE(contains(b, std::string("\x23\x3F\xD0\x00\x00\x00\x00\x00\x00", 9)));
    // Booleans are the bool markers, not integers.
    Bytes c = archiveKeyed(Value::dictionary({{"Value", Value(true)}}));
    EXPECT_TRUE(contains(c, std::string("\x09", 1)));
}

TEST(KeyedArchive, EqualStringsAndClassDescriptionsAreWrittenOnce)
{
    // Fifty dictionaries repeat the same key and the same string, and n cycles through 0, 1 and 2,
    // so the archive stays small only if equal leaves share one object.
    Value list = Value::array();
    for (int i = 0; i < 50; ++i) list.append(Value::dictionary({{"groupName", "Vocals"}, {"n", Value(i % 3)}}));
    Bytes archive = archiveKeyed(Value::dictionary({{"Value", list}}));
    // Counts occurrences by restarting the search one byte past the last match, so overlapping
    // matches count too. The step past a match is valid because a non-empty text is never found at
    // end().
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (auto it = archive.begin(); (it = std::search(it, archive.end(), s.begin(), s.end())) != archive.end();
             ++it)
            ++n;
        return n;
    };
    EXPECT_EQ(count("Vocals"), 1u);
    EXPECT_EQ(count("groupName"), 1u);
    EXPECT_EQ(count("NSDictionary"), 1u);  // one class description, its name shared with $classes
}

TEST(KeyedArchive, LargeCountsUseExtendedMarkers)
{
    Value list = Value::array();
    // An element takes an integer object and a reference object of its own, so 40000 elements make
    // about 80000 objects, past what a 2-byte reference can number.
    for (int i = 0; i < 40000; ++i) list.append(Value(i));  // over 65535 objects: 4-byte references
    // The blob's length needs a 4-byte count and pushes the archive over the default size limit.
    // At 900000 bytes it still stays under the 1 MiB of decoded data that no raised limit here
    // lifts.
    Value in = Value::dictionary({{"Value", list}, {"Blob", Value::data(Bytes(900000, 7))}});
    Bytes archive = archiveKeyed(in);
    EXPECT_GT(archive.size(), KeyedArchiveLimits{}.maxBytes) << "refused at the default size limit";
    EXPECT_FALSE(unarchiveKeyed(archive));
    KeyedArchiveLimits big;
    // 4u << 20 is 4194304 bytes, enough for the blob and the list together. The same bytes were
    // refused just above, so the acceptance below comes from the limits passed in.
    big.maxBytes = 4u << 20;
    big.maxObjects = 1000000;
    std::string error;
    auto out = unarchiveKeyed(archive, &error, big);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(*out, in);
}

TEST(KeyedArchive, ReadsMutableStringsNumberedOrderedSetsAndSharedLeaves)
{
    Builder b;
    auto dictClass = b.cls("NSMutableDictionary");
    auto strClass = b.cls("NSMutableString");
    auto setClass = b.cls("NSOrderedSet");
    auto key = b.add(b.w.addString("k"));
    auto key2 = b.add(b.w.addString("s"));
    // A mutable string is not a plain string object but a keyed one, with its text under NS.string
    // and a class reference. The reader has to unwrap it to a string value.
    auto text = b.add(b.w.addDictionary(
        {{b.w.addString("NS.string"), b.w.addString("hello")}, {b.w.addString("$class"), b.uid(strClass)}}));
    auto one = b.add(b.w.addInteger(1));
    // The fields are stored as 1, 0, 2, so the reader must go by the number in the name: element 0
    // is 1, element 1 is "hello", and element 2 repeats 1 and is dropped. The text object is also
    // the value of "k", so one object is reached by two paths.
    auto set = b.add(b.w.addDictionary({{b.w.addString("NS.object.1"), b.uid(text)},
                                        {b.w.addString("NS.object.0"), b.uid(one)},
                                        {b.w.addString("NS.object.2"), b.uid(one)},
                                        {b.w.addString("$class"), b.uid(setClass)}}));
    auto root = b.add(b.dict(dictClass, {key, key2}, {text, set}));
    std::string error;
    auto out = unarchiveKeyed(b.finish(root), &error);
    ASSERT_TRUE(out) << error;
    EXPECT_TRUE(out->isMutable());
    EXPECT_EQ(out->get("k"), Value("hello"));
    EXPECT_EQ(out->get("s"), Value::orderedSet({Value(1), Value("hello")}));
}

TEST(KeyedArchive, OrderedSetsDropOnlyEqualElements)
{
    // Equal as Value compares them: reals by value (0.0 and -0.0 too), dictionaries whatever
    // their order, distinct containers by content; a bool, an integer and a real stay apart.
    Builder b;
    auto setClass = b.cls("NSOrderedSet");
    auto arrayClass = b.cls("NSArray");
    auto dictClass = b.cls("NSDictionary");
    auto one = b.add(b.w.addInteger(1));
    auto two = b.add(b.w.addInteger(2));
    auto ka = b.add(b.w.addString("a"));
    auto kb = b.add(b.w.addString("b"));
    // Adds a new object on each call, so the two 0.1 entries below have different numbers and can
    // be recognised as equal only by their content.
    auto real = [&](double d) { return b.add(b.w.addReal(d)); };
    // Of these 14 items, five repeat an earlier one: the second 0.1, the second array, the
    // dictionary with its keys swapped, 0.0 after -0.0, and the final 1. Nine are left, in the
    // order of their first appearance.
    std::vector<std::uint64_t> items = {
        real(0.1),
        real(0.1000001),
        real(0.1),
        b.add(b.array(arrayClass, {one})),
        b.add(b.array(arrayClass, {one})),
        b.add(b.dict(dictClass, {ka, kb}, {one, two})),
        b.add(b.dict(dictClass, {kb, ka}, {two, one})),
        one,
        b.add(b.w.addBool(true)),
        real(1.0),
        real(-0.0),
        real(0.0),
        b.add(b.w.addString("1")),
        one,
    };
    std::vector<std::pair<Ref, Ref>> fields;
    // The names run up to NS.object.13. Ordering them as text would put 10 to 13 ahead of 2, and
    // the result would no longer match the expected list.
    for (std::size_t i = 0; i < items.size(); ++i)
        fields.push_back({b.w.addString("NS.object." + std::to_string(i)), b.uid(items[i])});
    fields.push_back({b.w.addString("$class"), b.uid(setClass)});
    auto set = b.add(b.w.addDictionary(fields));
    std::string error;
    auto out = unarchiveKeyed(b.finish(set), &error);
    ASSERT_TRUE(out) << error;
    ASSERT_TRUE(out->isOrderedSet());
    Value::List expected = {Value(0.1),
                            Value(0.1000001),
                            Value::array({Value(1)}),
                            Value::dictionary({{"a", 1}, {"b", 2}}),
                            Value(1),
                            Value(true),
                            Value(1.0),
                            Value(-0.0),
                            Value("1")};
    EXPECT_EQ(out->list(), expected) << out->debugString();
}

TEST(KeyedArchive, LargeSetsAndDictionariesDecodeWhole)
{
    // Near the size limit: tens of thousands of distinct elements or keys.
    constexpr int kCount = 40000;
    Builder set;
    auto setClass = set.cls("NSOrderedSet");
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < kCount; ++i) numbers.push_back(set.add(set.w.addInteger(i)));
    // An ordered set may also be stored like an array, with one NS.objects list under the set's
    // class. The numbered form is covered by the tests above.
    auto root = set.add(set.array(setClass, numbers));  // the NS.objects form of a set
    Bytes setArchive = set.finish(root);
    // Makes sure the archive is within the default limit, since the call below passes no limits
    // and a refusal for size would hide what is being tested.
    ASSERT_LE(setArchive.size(), KeyedArchiveLimits{}.maxBytes);
    std::string error;
    auto out = unarchiveKeyed(setArchive, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_TRUE(out->isOrderedSet());
    EXPECT_EQ(out->size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(out->at(kCount - 1), Value(kCount - 1));

    Builder dict;
    auto dictClass = dict.cls("NSDictionary");
    auto value = dict.add(dict.w.addInteger(7));
    std::vector<std::uint64_t> keys, values;
    // 30000 distinct keys, k0 to k29999, share a single value object holding 7, so the archive
    // grows with the keys alone.
    for (int i = 0; i < kCount - 10000; ++i) {
        keys.push_back(dict.add(dict.w.addString("k" + std::to_string(i))));
        values.push_back(value);
    }
    keys.push_back(keys.front());  // a repeated key keeps its place and takes the later value
    values.push_back(dict.add(dict.w.addInteger(8)));
    Bytes dictArchive = dict.finish(dict.add(dict.dict(dictClass, keys, values)));
    ASSERT_LE(dictArchive.size(), KeyedArchiveLimits{}.maxBytes);
    out = unarchiveKeyed(dictArchive, &error);
    ASSERT_TRUE(out) << error;
    // The lists hold 30001 entries and one key is a repeat, so 30000 remain. k0 must still be
    // first although its value 8 came last.
    EXPECT_EQ(out->size(), keys.size() - 1);
    EXPECT_EQ(out->entries().front().first, "k0");
    EXPECT_EQ(out->get("k0"), Value(8));
    EXPECT_EQ(out->get("k29999"), Value(7));
}

// Two dictionaries of many keys, equal but written in opposite orders, in one ordered set:
// the set keeps one. A third that differs in one value stays apart.
TEST(KeyedArchive, OrderedSetsOfLargeEqualDictionariesKeepOne)
{
    constexpr int kKeys = 16000;  // three dictionaries within the decoded-value limit
    Builder b;
    auto setClass = b.cls("NSOrderedSet");
    auto dictClass = b.cls("NSDictionary");
    auto zero = b.add(b.w.addInteger(0));
    auto one = b.add(b.w.addInteger(1));
    std::vector<std::uint64_t> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(b.add(b.w.addString("k" + std::to_string(i))));
    std::vector<std::uint64_t> reversed(keys.rbegin(), keys.rend());
    std::vector<std::uint64_t> zeros(kKeys, zero), differs(kKeys, zero);
    // The third dictionary differs only at index 8000, in the middle, so comparing the sizes or
    // the first and last entries would not tell it from the first.
    differs[kKeys / 2] = one;
    auto first = b.add(b.dict(dictClass, keys, zeros));
    auto second = b.add(b.dict(dictClass, reversed, zeros));
    auto third = b.add(b.dict(dictClass, keys, differs));
    std::string error;
    auto out = unarchiveKeyed(b.finish(b.add(b.array(setClass, {first, second, third}))), &error);
    ASSERT_TRUE(out) << error;
    ASSERT_EQ(out->size(), 2u);
    // The front key shows which of the two equal dictionaries survived: the first starts with k0,
    // the reversed one with k15999.
    EXPECT_EQ(out->at(0).entries().front().first, "k0");
    EXPECT_EQ(out->at(1).get("k" + std::to_string(kKeys / 2)), Value(1));
}

// Many distinct strings and data blocks that share one value of an unseeded string hash
// (as a sender can craft them): an ordered set keeps each once, a dictionary keeps every
// key, and repeats among them are still found.
TEST(KeyedArchive, ValuesOfOneUnseededHashAreToldApart)
{
    const std::vector<std::string> keys = collidingStrings(6, true), blocks = collidingStrings(6, false);
    // An empty list means no colliding strings are available for the standard library in use, so
    // the test is skipped rather than run on ordinary strings that would prove nothing.
    if (keys.empty() || blocks.empty()) GTEST_SKIP() << "another standard library's hash";
    ASSERT_EQ(keys.size(), 64u);

    Builder b;
    auto setClass = b.cls("NSOrderedSet");
    auto dictClass = b.cls("NSDictionary");
    std::vector<std::uint64_t> items, keyUids, values;
    for (const auto& s : blocks) items.push_back(b.add(b.w.addData(Bytes(s.begin(), s.end()))));
    // Block 5 is stored a second time as its own object, so it can be dropped only by comparing
    // bytes. The size check below then expects the count of the distinct blocks.
    items.push_back(b.add(b.w.addData(Bytes(blocks[5].begin(), blocks[5].end()))));  // a repeat, stored apart
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keyUids.push_back(b.add(b.w.addString(keys[i])));
        values.push_back(b.add(b.w.addInteger(static_cast<std::int64_t>(i))));
    }
    keyUids.push_back(b.add(b.w.addString(keys[7] + "")));  // the same text again: a repeated key
    values.push_back(b.add(b.w.addInteger(-1)));
    auto set = b.add(b.array(setClass, items));
    auto dict = b.add(b.dict(dictClass, keyUids, values));
    auto root = b.add(b.array(b.cls("NSArray"), {set, dict}));
    std::string error;
    auto out = unarchiveKeyed(b.finish(root), &error);
    ASSERT_TRUE(out) << error;
    const Value& outSet = out->at(0);
    ASSERT_EQ(outSet.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(outSet.at(i).bytes(), Bytes(blocks[i].begin(), blocks[i].end())) << i;
    const Value& outDict = out->at(1);
    ASSERT_EQ(outDict.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(outDict.get(keys[i]), Value(i == 7 ? -1 : static_cast<int>(i))) << i;
    EXPECT_EQ(outDict.entries()[7].first, keys[7]) << "a repeated key keeps its place";
}

// The same archive with its objects laid out in another order (the offset table still
// naming each): a reader must take them in whatever order they lie.
Bytes withObjectsReversed(const Bytes& in)
{
    // The last 32 bytes are the trailer: byte 6 holds the width of an offset, bytes 8 to 15 the
    // object count and bytes 24 to 31 the position of the offset table.
    const std::uint8_t* t = in.data() + in.size() - 32;
    // Reads w bytes as a big-endian number, the byte order used throughout the format; the bytes
    // 01 2C give 300.
    auto big = [](const std::uint8_t* p, unsigned w) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < w; ++i) v = (v << 8) | p[i];
        return v;
    };
    const unsigned offsetSize = t[6];
    const std::size_t count = big(t + 8, 8), table = big(t + 24, 8);
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < count; ++i) offsets.push_back(big(in.data() + table + i * offsetSize, offsetSize));
    // An object's length is not stored as such, so its end is taken from the next higher offset.
    // That needs a sorted copy, while the unsorted list keeps the numbering of the objects.
    std::vector<std::size_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    Bytes out(in.begin(), in.begin() + 8);
    std::vector<std::size_t> moved(count);
    for (std::size_t i = count; i-- > 0;) {
        const std::size_t start = offsets[i];
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), start);
        // The object lying last has no successor and ends where the offset table begins.
        const std::size_t end = next == sorted.end() ? table : *next;
        moved[i] = out.size();
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(start),
                   in.begin() + static_cast<std::ptrdiff_t>(end));
    }
    const std::size_t newTable = out.size();
    // Offsets are written in the original numbering, so references inside the copied objects stay
    // valid. The old width is still enough because the objects are only moved around, not made
    // longer.
    for (std::size_t off : moved)
        for (unsigned b = offsetSize; b-- > 0;) out.push_back(static_cast<std::uint8_t>(off >> (8 * b)));
    // Keeps the trailer's first 24 bytes, with the widths, count and top object, and rewrites only
    // the table position in the last 8.
    out.insert(out.end(), in.end() - 32, in.end() - 8);
    for (int b = 8; b-- > 0;) out.push_back(static_cast<std::uint8_t>(newTable >> (8 * b)));
    return out;
}

TEST(BinaryPlist, ObjectsAreReadInWhateverOrderTheyLie)
{
    const Value in = sampleMessage();
    const Bytes reversed = withObjectsReversed(archiveKeyed(in));
    std::string error;
    auto out = unarchiveKeyed(reversed, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(*out, in);
}

// An object whose bytes run on into the next one (by offset) is refused, whichever comes
// first in the table: here a long string's neighbour is moved into the string's text.
TEST(BinaryPlist, AnObjectRunningIntoTheNextIsRefused)
{
    BinaryPlistWriter w;
    auto text = w.addString(std::string(40, 'a'));
    auto number = w.addInteger(5);
    Bytes good = w.finish(w.addArray({text, number}));
    ASSERT_TRUE(BinaryPlistReader().parse(good.data(), good.size(), 100, nullptr));
    for (bool numberFirst : {false, true}) {
        SCOPED_TRACE(numberFirst);
        Bytes b = good;
        const std::size_t table = b[b.size() - 1];  // one-byte offsets in a file this small
        const std::size_t textAt = b[table + text];
        // Ten bytes on lies past the string's short header, on an 'a'. That byte is 0x61, which
        // reads as the marker of a one-character UTF-16 string, so the entry could be parsed by
        // itself and the overlap is what must be refused.
        b[table + number] = static_cast<std::uint8_t>(textAt + 10);  // inside the text
        // Swapping the two entries makes the lower table index point into the text and the higher
        // one at the whole string, so the check may not depend on the table's order.
        if (numberFirst) std::swap(b[table + text], b[table + number]);
        std::string error;
        EXPECT_FALSE(BinaryPlistReader().parse(b.data(), b.size(), 100, &error));
        EXPECT_FALSE(error.empty());
    }
}

struct BadCase {
    const char* name;
    Bytes bytes;
};

std::vector<BadCase> badArchives()
{
    // Most cases change one spot of a valid archive, so a refusal can be traced to that spot.
    // Positions are counted back from the end, where the 32-byte trailer lies: size - 26 is
    // trailer byte 6, size - 24 the top byte of the object count, size - 16 the top byte of the
    // root's number.
    std::vector<BadCase> cases;
    Bytes good = archiveKeyed(Value::dictionary({{"Command", "Clear"}, {"Value", Value::array({Value(1)})}}));
    cases.push_back({"empty", {}});
    cases.push_back({"garbage", Bytes(64, 0xAB)});
    cases.push_back({"truncated", Bytes(good.begin(), good.end() - 1)});
    {
        Bytes b = good;
        b[0] = 'x';
        cases.push_back({"bad magic", b});
    }
    {
        Bytes b = good;
        b[b.size() - 26] = 3;  // offset width 3
        cases.push_back({"bad offset width", b});
    }
    {
        Bytes b = good;
        b[b.size() - 16] = 0xFF;  // top object far out of range
        cases.push_back({"top out of range", b});
    }
    {
        Bytes b = good;
        b[b.size() - 24] = 0x7F;  // huge object count
        cases.push_back({"object count", b});
    }
    {
        Bytes b = good;
        b[b.size() - 2] = 0xFF;  // offset table out of range
        cases.push_back({"table offset", b});
    }
    {
        // A well-formed property list whose root is a bare string: it has none of the archive's
        // keys, so the refusal must come from the archive layer.
        BinaryPlistWriter w;
        w.addString("x");
        cases.push_back({"plain plist, not an archive", w.finish(0)});
    }
    for (auto& c : hostileArchives()) cases.push_back({c.name, std::move(c.bytes)});
    {
        // Two object-table entries at one offset: objects must not overlap.
        Bytes b = good;
        std::size_t offsetSize = b[b.size() - 26];
        std::size_t table = 0;
        for (int i = 0; i < 8; ++i) table = (table << 8) | b[b.size() - 8 + i];
        // Copies the offset of object 0 over that of object 1, using the width and table position
        // just read from the trailer.
        std::memcpy(&b[table + offsetSize], &b[table], offsetSize);
        cases.push_back({"overlapping objects", b});
    }
    return cases;
}

TEST(KeyedArchive, RefusesMalformedInputWithAReason)
{
    for (const auto& c : badArchives()) {
        std::string error;
        auto out = unarchiveKeyed(c.bytes, &error);
        // The streamed text is evaluated only when the expectation fails, that is when out holds a
        // value, so out is not dereferenced while empty.
        EXPECT_FALSE(out) << c.name << ": " << out->debugString();
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

// One 1 KiB data block named again and again: the decoded message may hold no more string
// and data bytes than one frame body (1 MiB), however small the archive is.
TEST(KeyedArchive, SharedBlocksExpandNoFurtherThanOneFrameBody)
{
    struct Case {
        std::size_t references;
        bool accepted;
    };
    // 1024 references to 1024 bytes decode to exactly 1048576 bytes, which is still accepted; one
    // more reference goes over. The archive holds the block once in all three cases, so its own
    // size gives no warning.
    for (const Case& c : {Case{1024, true}, Case{1025, false}, Case{16000, false}}) {
        SCOPED_TRACE(c.references);
        Builder b;
        auto arrayClass = b.cls("NSArray");
        auto dataClass = b.cls("NSData");
        auto block = b.add(b.w.addDictionary(
            {{b.w.addString("NS.data"), b.w.addData(Bytes(1024, 0x5A))}, {b.w.addString("$class"), b.uid(dataClass)}}));
        Bytes archive = b.finish(b.add(b.array(arrayClass, std::vector<std::uint64_t>(c.references, block))));
        auto out = unarchiveKeyed(archive);
        EXPECT_EQ(out.has_value(), c.accepted);
        if (out) {
            EXPECT_EQ(out->size(), c.references);
        }
    }
}

TEST(KeyedArchive, AcceptsUpToTheDepthLimit)
{
    Value v = Value("leaf");
    // The leaf ends up inside 64 arrays, which is accepted. One further wrap makes 65 and must be
    // refused.
    for (int i = 0; i < 64; ++i) v = Value::array({v});
    EXPECT_TRUE(unarchiveKeyed(archiveKeyed(v)));
    v = Value::array({v});
    EXPECT_FALSE(unarchiveKeyed(archiveKeyed(v)));
}

TEST(KeyedArchive, LimitsAreParameters)
{
    Bytes archive = archiveKeyed(Value::dictionary({{"Value", Value::data(Bytes(1000, 1))}}));
    KeyedArchiveLimits small;
    small.maxBytes = 500;
    EXPECT_FALSE(unarchiveKeyed(archive, nullptr, small));
    KeyedArchiveLimits fewObjects;
    fewObjects.maxObjects = 3;
    EXPECT_FALSE(unarchiveKeyed(archive, nullptr, fewObjects));
    // The same bytes pass with the default limits, so both refusals above come from the limits.
    // They also pass no error string, which the reader has to allow.
    EXPECT_TRUE(unarchiveKeyed(archive));
}

TEST(BinaryPlist, EveryPrefixOfAnArchiveIsRefusedWithoutCrashing)
{
    Bytes good = archiveKeyed(sampleMessage());
    // The trailer is found from the end of the buffer, so after a cut the reader takes ordinary
    // object or table bytes for it. Each prefix is copied to its own vector, so a read past the
    // cut leaves the buffer instead of hitting the remaining bytes.
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(unarchiveKeyed(cut)) << n;
    }
}

TEST(BinaryPlist, SingleByteFlipsNeverCrash)
{
    Bytes good = archiveKeyed(sampleMessage());
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The masks flip the lowest bit, the highest bit and the whole byte. Either outcome is
        // fine, since a flip inside text can leave a valid archive, but a refusal must give a
        // reason.
        for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
            Bytes b = good;
            b[i] ^= x;
            std::string error;
            auto out = unarchiveKeyed(b, &error);
            if (!out) {
                EXPECT_FALSE(error.empty());
            }
        }
    }
}

}  // namespace
