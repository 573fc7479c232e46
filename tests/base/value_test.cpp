/*
 * Pins down how a Value, which can be null, a bool, a number, text, bytes or a container, is read
 * as another type, compared, copied and changed. Tables drive the readings of text, where
 * malformed or out-of-range input gives a defined result instead of an error. The container and
 * copy tests change values in place and then compare them whole, so they depend on the equality
 * rules checked here: the kind counts, the order of dictionary keys does not. No state passes from
 * one test to another.
 */
#include "base/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct IntCase {
    const char* text;
    std::int32_t expected;
};

// The class is empty because it only sets the parameter type. The TEST_P body below runs once for
// each row given to INSTANTIATE_TEST_SUITE_P.
class StringIntValue : public ::testing::TestWithParam<IntCase> {};

// The reading skips leading blanks, takes one optional sign and then digits up to the first other
// character. Without a digit directly after the sign the result is 0, which is why "- 5" gives 0
// and not -5.
TEST_P(StringIntValue, ReadsLikeFoundation)
{
    EXPECT_EQ(Value(GetParam().text).intValue(), GetParam().expected) << GetParam().text;
}

// Text beyond 32 bits stops at the nearest limit, so "2147483648" gives 2147483647; a stored
// integer of that size keeps its low word instead. The lowest value is written as a subtraction
// because 2147483648 alone does not fit an int. "1e3" gives 1 here, since an exponent counts only
// when reading a real.
INSTANTIATE_TEST_SUITE_P(Table, StringIntValue,
                         ::testing::Values(IntCase{"42", 42}, IntCase{"  -7", -7}, IntCase{"+13", 13},
                                           IntCase{"\t 12x", 12}, IntCase{"12.9", 12}, IntCase{"", 0},
                                           IntCase{"abc", 0}, IntCase{"-", 0}, IntCase{"- 5", 0}, IntCase{"0012", 12},
                                           IntCase{"2147483647", 2147483647}, IntCase{"2147483648", 2147483647},
                                           IntCase{"99999999999999999999999", 2147483647},
                                           IntCase{"-2147483648", -2147483647 - 1},
                                           IntCase{"-99999999999999999999999", -2147483647 - 1}, IntCase{"1e3", 1}));

// The first and third texts are the exact limits and the others lie one beyond them, so an
// overflow by a single unit must not wrap round to the other sign.
TEST(ValueText, IntegerValueSaturatesAtSixtyFourBits)
{
    EXPECT_EQ(textnum::integerValue("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(textnum::integerValue("9223372036854775808"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(textnum::integerValue("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(textnum::integerValue("-9223372036854775809"), std::numeric_limits<std::int64_t>::min());
}

struct RealCase {
    const char* text;
    double expected;
};

class StringDoubleValue : public ::testing::TestWithParam<RealCase> {};

TEST_P(StringDoubleValue, ReadsLocaleFree)
{
    EXPECT_DOUBLE_EQ(Value(GetParam().text).doubleValue(), GetParam().expected) << GetParam().text;
}

// The longest valid start of the text counts. An exponent without digits is left out, so "1e" is
// 1, and a comma ends the number whatever the locale, so "3,5" is 3. The words "nan" and "inf"
// contain no digits and read as 0, so text cannot bring in a special value that way.
INSTANTIATE_TEST_SUITE_P(Table, StringDoubleValue,
                         ::testing::Values(RealCase{"0.0", 0.0}, RealCase{"-48", -48.0}, RealCase{" 3.5dB", 3.5},
                                           RealCase{".25", 0.25}, RealCase{"5.", 5.0}, RealCase{"1e3", 1000.0},
                                           RealCase{"1e", 1.0}, RealCase{"2E-2", 0.02}, RealCase{"3,5", 3.0},
                                           RealCase{"", 0.0}, RealCase{".", 0.0}, RealCase{"nan", 0.0},
                                           RealCase{"inf", 0.0}, RealCase{"-.5", -0.5}, RealCase{"1e-400", 0.0}));

TEST(ValueText, OutOfRangeTextGoesToInfinityOrZeroByItsMagnitude)
{
    // A double ends near 1.8e308, so 400 zeros go past its range in either direction without any
    // exponent.
    const std::string zeros(400, '0');
    struct Case {
        std::string text;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Digits and exponent have to be combined before the range is judged. A point, 400 zeros and a
    // 1 make 1e-401, which alone would be 0, but with e+500 it is 1e99. Likewise 1 with 400 zeros
    // is 1e400, and e-500 brings it to 1e-100.
    const Case cases[] = {
        {"1e400", inf},
        {"-1e400", -inf},
        {"1" + zeros, inf},         // many digits, no exponent
        {"0." + zeros + "1", 0.0},  // many zeros after the point, no exponent
        {"-0." + zeros + "1", -0.0},
        {"0." + zeros + "1e+500", 1e99},  // the exponent brings it back into range
        {"1" + zeros + "e-500", 1e-100},
        {"1e-310", 1e-310},  // subnormal, not zero
    };
    for (const Case& c : cases) {
        const double got = Value(c.text).doubleValue();
        EXPECT_EQ(got, c.expected) << c.text.substr(0, 20) << "... (" << c.text.size() << " characters)";
        // -0.0 equals 0.0, so the comparison above cannot see a lost minus sign.
        EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.text.substr(0, 20);
    }
}

// Converting a double that lies outside the float range is undefined in C++, so the result has to
// be chosen before the cast. 1e300 fits a double but exceeds the largest float, about 3.4028e38,
// and becomes infinite; 3.4e38 is just below that limit and stays finite.
TEST(ValueText, FloatReadingsBeyondTheFloatRangeAreInfinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Value("1e300").floatValue(), inf);
    EXPECT_EQ(Value("-1e39").floatValue(), -inf);
    EXPECT_EQ(Value(1e300).floatValue(), inf);
    EXPECT_EQ(Value(-1e300).floatValue(), -inf);
    EXPECT_EQ(Value("3.4e38").floatValue(), 3.4e38f);
    EXPECT_EQ(textnum::floatValue("1e-50"), 0.0f);
    // NaN is unequal even to itself, so an equality check would fail here.
    EXPECT_TRUE(std::isnan(Value(std::nan("")).floatValue()));
}

struct BoolCase {
    const char* text;
    bool expected;
};

class StringBoolValue : public ::testing::TestWithParam<BoolCase> {};

// After leading blanks, a sign and zeros, the next character decides: Y or T in either case, or a
// digit from 1 to 9, means true. "0001" is therefore true, while "000" runs out of characters and
// "x1" is settled by its x.
TEST_P(StringBoolValue, ReadsLikeFoundation)
{
    EXPECT_EQ(Value(GetParam().text).boolValue(), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, StringBoolValue,
                         ::testing::Values(BoolCase{"YES", true}, BoolCase{"yes", true}, BoolCase{"true", true},
                                           BoolCase{"T", true}, BoolCase{"1", true}, BoolCase{"  9", true},
                                           BoolCase{"0001", true}, BoolCase{"-1", true}, BoolCase{"NO", false},
                                           BoolCase{"false", false}, BoolCase{"0", false}, BoolCase{"", false},
                                           BoolCase{"000", false}, BoolCase{"x1", false}));

TEST(ValueNumbers, CoercionsOfNumbersAreDefinedForEveryInput)
{
    // Reals beyond the range stop at the limit and NaN becomes 0, because a plain C++ cast is
    // undefined for both. Stored integers behave differently, as the lines further down show.
    EXPECT_EQ(Value(1e300).intValue(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(Value(-1e300).intValue(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(Value(std::nan("")).intValue(), 0);
    EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).integerValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value(-2.9).intValue(), -2);
    EXPECT_EQ(Value(true).intValue(), 1);
    // A 64-bit integer read as 32 bits keeps its low word, as Foundation's C cast does.
    EXPECT_EQ(Value(0x100000005LL).intValue(), 5);
    // The low 32 bits are all ones, which is -1 as a signed number. In the next line just the top
    // bit of 64 is set, so the low word is 0.
    EXPECT_EQ(Value(0xFFFFFFFFLL).intValue(), -1);
    EXPECT_EQ(Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min())).intValue(), 0);
    EXPECT_TRUE(Value(0x100000000LL).boolValue()) << "the whole value counts, not the low word";
    EXPECT_TRUE(Value(0.5).boolValue());
    EXPECT_FALSE(Value(0.0).boolValue());
    // In plain C++ NaN converts to true, so a simple test against zero would not give this result.
    EXPECT_FALSE(Value(std::nan("")).boolValue());
    EXPECT_FLOAT_EQ(Value(3).floatValue(), 3.0f);
    // Containers, data and null read as zero.
    EXPECT_EQ(Value::array({Value(5)}).intValue(), 0);
    EXPECT_EQ(Value().intValue(), 0);
    EXPECT_FALSE(Value::dictionary().boolValue());
}

TEST(ValueKinds, BoolIntegerAndRealStayDistinct)
{
    // Equality compares the kind before any numeric meaning: true, 1 and 1.0 are three different
    // values. The width of the C++ type does not count, so an int and a long with the same number
    // are equal.
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_EQ(Value(1), Value(1L));
    EXPECT_TRUE(Value(true).isBool());
    EXPECT_TRUE(Value(7).isInteger());
    EXPECT_TRUE(Value(7.0).isReal());
    EXPECT_TRUE(Value::real32(0.5f).isFloat32());
    EXPECT_FALSE(Value(0.5).isFloat32());
    EXPECT_NE(Value::array({Value(1)}), Value::orderedSet({Value(1)}));
    EXPECT_EQ(Value::array({Value(1)}), Value::array({Value(1)}));
}

TEST(ValueKinds, StringValueOfNumbers)
{
    EXPECT_EQ(Value(12).stringValue(), "12");
    EXPECT_EQ(Value(0.5).stringValue(), "0.5");
    // The shortest text that reads back as the same number.
    EXPECT_EQ(Value(0.1).stringValue(), "0.1");
    EXPECT_EQ(Value(-2.75).stringValue(), "-2.75");
    // A whole real is written without a point, so the text alone no longer tells that the value
    // was a real.
    EXPECT_EQ(Value(3.0).stringValue(), "3");
    EXPECT_EQ(Value(1.0 / 3).doubleValue(), Value(Value(1.0 / 3).stringValue()).doubleValue());
    EXPECT_EQ(Value::real32(16777216.0f).stringValue(), "16777216");
    // Widened to double, 0.1f is about 0.10000000149. The short text comes out only if the digits
    // are chosen at float precision.
    EXPECT_EQ(Value::real32(0.1f).stringValue(), "0.1");
    EXPECT_EQ(Value(Value::Bytes{1, 2}).stringValue(), "");
}

TEST(ValueContainers, OrderedSetKeepsFirstOccurrenceOnly)
{
    // Duplicates are dropped while building as well as on append: 3, 1, 3 becomes 3, 1, then the
    // added 1 is ignored and 2 goes to the end. The array below keeps its duplicate.
    Value s = Value::orderedSet({Value(3), Value(1), Value(3)});
    ASSERT_EQ(s.size(), 2u);
    s.append(Value(1));
    s.append(Value(2));
    EXPECT_EQ(s, Value::orderedSet({Value(3), Value(1), Value(2)}));
    Value a = Value::array({Value(1)});
    a.append(Value(1));
    EXPECT_EQ(a.size(), 2u);
}

TEST(ValueContainers, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    Value d = Value::dictionary({{"b", 1}, {"a", 2}}, true);
    d["c"] = Value("x");
    // Setting an existing key changes its value where it stands, so "b" stays first. The new key
    // "c" went to the end.
    d.set("b", Value(10));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(d.get("b").intValue(), 10);
    EXPECT_TRUE(d.get("missing").isNull());
    EXPECT_TRUE(d.isMutable());
    // The result tells whether the key was there, so a second removal gives false and is not an
    // error.
    EXPECT_TRUE(d.remove("a"));
    EXPECT_FALSE(d.remove("a"));
    // Equality ignores insertion order.
    EXPECT_EQ(d, Value::dictionary({{"c", "x"}, {"b", 10}}));
}

// Small and large dictionaries alike compare by content, whatever the order of the keys:
// the same order, reversed, the same but for the last few, the first and last swapped.
TEST(ValueContainers, DictionaryEqualityIgnoresOrderAtAnySize)
{
    struct Case {
        const char* change;
        bool equal;
    };
    // Each change touches one entry and keeps the size, so comparing sizes cannot reveal it.
    // "kind" turns the integer 0 into false, which reads as the same number but is a different
    // kind.
    const Case cases[] = {{"none", true}, {"value", false}, {"key", false}, {"kind", false}};
    const char* orders[] = {"same", "reversed", "last three turned", "ends swapped"};
    for (int size : {2, 9, 300}) {
        for (const char* order : orders) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(size) + " " + order + " " + c.change);
                Value::Entries forward, other;
                for (int i = 0; i < size; ++i) forward.emplace_back("k" + std::to_string(i), Value(i));
                other = forward;
                const std::string o = order;
                if (o == "reversed") std::reverse(other.begin(), other.end());
                // With two entries there are no last three; the limit keeps the iterator from
                // going before the beginning.
                if (o == "last three turned") std::reverse(other.end() - std::min(size, 3), other.end());
                if (o == "ends swapped") std::swap(other.front(), other.back());
                // The reordering may have moved k0, for instance to the very end when reversed, so
                // it is looked up by name. It must be found before the key is changed, since that
                // takes the name away.
                auto changed = std::find_if(other.begin(), other.end(), [](const auto& e) { return e.first == "k0"; });
                if (std::string(c.change) == "value") changed->second = Value(-1);
                if (std::string(c.change) == "key") changed->first = "k";
                if (std::string(c.change) == "kind") changed->second = Value(false);
                EXPECT_EQ(Value::dictionary(forward) == Value::dictionary(other), c.equal);
                // Both directions are compared, so that the answer cannot depend on which side is
                // walked and which is searched.
                EXPECT_EQ(Value::dictionary(other) == Value::dictionary(forward), c.equal);
            }
        }
    }
}

// One value of every type, and a copy, a move and an assignment between every pair:
// each gives the value it came from, and the moved-from and replaced ones are freed whole
// (the sanitizer build checks that nothing leaks or is freed twice).
TEST(ValueKinds, CopiesMovesAndAssignmentsBetweenEveryType)
{
    // Ten samples make 100 pairs, including each sample with itself. Assignments thus go between
    // values that own heap memory and ones that do not, in both directions.
    const std::vector<Value> samples = {
        Value(),
        Value(true),
        Value(42),
        Value(0.5),
        Value::real32(0.25f),
        Value(std::string(100, 'x')),  // on the heap, not in the string itself
        Value::data(Value::Bytes(50, 7), true),
        Value::array({Value("a"), Value::array({Value(1)})}),
        Value::orderedSet({Value(1), Value(2)}, true),
        Value::dictionary({{"k", Value::dictionary({{"n", Value(std::string(40, 'y'))}})}}),
    };
    for (const Value& a : samples) {
        for (const Value& b : samples) {
            SCOPED_TRACE(a.debugString() + " <- " + b.debugString());
            Value copy = a;
            EXPECT_EQ(copy, a);
            copy = b;
            EXPECT_EQ(copy, b);
            // The mutable flag and the 32-bit mark are checked separately, as equal contents alone
            // need not show that they were carried over.
            EXPECT_EQ(copy.isMutable(), b.isMutable());
            EXPECT_EQ(copy.isFloat32(), b.isFloat32());
            Value moved = a;
            // This move builds a new value, while the one further down replaces a live value,
            // whose old contents must be released first. The moved-from objects are not read
            // again.
            Value target = std::move(moved);
            EXPECT_EQ(target, a);
            Value source = b;
            target = std::move(source);
            EXPECT_EQ(target, b);
            // An assignment that released the old contents before reading the source would destroy
            // the value here.
            target = target;  // to itself
            EXPECT_EQ(target, b);
        }
    }
}

// The writable accessors of a value of another type hand out something to write to, but
// nothing written there becomes part of the value.
TEST(ValueKinds, WritesThroughTheAccessorsOfAnotherTypeAreNotKept)
{
    Value number(5);
    number.list().push_back(Value(1));
    number.entries().emplace_back("k", Value(1));
    number.bytes().push_back(1);
    number["k"] = Value(2);
    EXPECT_EQ(number, Value(5));
    // These calls would show anything left over from the writes above, so what the accessors hand
    // out has to be empty again each time.
    EXPECT_TRUE(number.list().empty());
    EXPECT_TRUE(number.entries().empty());
    EXPECT_TRUE(number.bytes().empty());
    EXPECT_EQ(number.size(), 0u);
    Value null;
    null["k"] = Value(2);  // a null value becomes a dictionary
    EXPECT_EQ(null, Value::dictionary({{"k", 2}}));
}

TEST(ValueContainers, OutOfRangeAccessIsSafe)
{
    Value a = Value::array({Value(1)});
    // An index past the end and an index into something that is not a container both give null.
    // find() gives a null pointer instead, which lets a caller tell a missing key from a stored
    // null value.
    EXPECT_TRUE(a.at(5).isNull());
    EXPECT_TRUE(Value(3).at(0).isNull());
    EXPECT_EQ(Value(3).find("x"), nullptr);
    EXPECT_TRUE(Value("s").list().empty());
}

TEST(ValueContainers, NestedCopiesAreDeep)
{
    Value inner = Value::dictionary({{"k", 1}}, true);
    Value outer = Value::array({inner}, true);
    Value copy = outer;
    // The write goes through two levels, array and dictionary. If the copy shared the inner
    // dictionary, the outer value would read 2 as well.
    copy[0]["k"] = Value(2);
    EXPECT_EQ(outer.at(0).get("k").intValue(), 1);
    EXPECT_EQ(copy.at(0).get("k").intValue(), 2);
}

}  // namespace
