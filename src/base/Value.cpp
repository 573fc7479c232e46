/*
 * Reads numbers out of text and implements a tagged value that holds null, a bool, a number, a
 * string, bytes, a list or a dictionary. type_ tells which payload is alive, so construction,
 * assignment and destroy() must change the two together. Readers convert where they can, using
 * textnum for strings, and otherwise answer zero, false, empty or null(). Mutable accessors called
 * on the wrong type hand out a per-thread scratch object instead. Equality goes by type and
 * content, and ordered sets use it to drop duplicates.
 */
#include "base/Value.h"

#include "base/HashIndex.h"
#include "base/SipHash.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <new>
#include <string>

namespace textnum {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips leading white space and reads an optional sign; returns the position after them.
std::size_t skipSpaceAndSign(std::string_view s, bool& negative)
{
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    negative = false;
    // At most one sign is taken, so in "--5" the second sign stops the digit scan and the number
    // reads as 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace

// Reads the leading digits and ignores what follows: "42abc" gives 42, and text without digits
// gives 0.
std::int64_t integerValue(std::string_view s)
{
    bool negative = false;
    std::size_t i = skipSpaceAndSign(s, negative);
    // Accumulate as a negative number so INT64_MIN is reachable; saturate on overflow.
    std::int64_t v = 0;
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    bool overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        int d = s[i] - '0';
        if (overflow) continue;
        // Tests whether v * 10 - d would fall below min before computing it. Division truncates
        // towards zero, which rounds this negative limit up to the exact bound: with v at
        // -922337203685477580, a digit 8 just reaches min and a 9 overflows.
        if (v < (min + d) / 10) {
            overflow = true;
            continue;
        }
        v = v * 10 - d;
    }
    if (overflow) return negative ? min : std::numeric_limits<std::int64_t>::max();
    if (negative) return v;
    // Positive 9223372036854775808 arrives here as min, which has no positive counterpart, so it
    // saturates.
    if (v == min) return std::numeric_limits<std::int64_t>::max();
    return -v;
}

// Saturates instead of wrapping: "4294967301" gives 2147483647.
std::int32_t intValue(std::string_view s)
{
    std::int64_t v = integerValue(s);
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

double doubleValue(std::string_view s)
{
    bool negative = false;
    std::size_t i = skipSpaceAndSign(s, negative);
    // The longest prefix of the form digits [. digits] [e [sign] digits].
    std::size_t start = i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
    std::size_t end = i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
        // The point is accepted with digits on either side, so "5." and ".5" are numbers, while a
        // lone "." falls to the 0.0 below.
        if (intDigits + fracDigits > 0) end = i;
    }
    if (intDigits + fracDigits == 0) return 0.0;
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        std::size_t j = end + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t expStart = j;
        while (j < s.size() && isDigit(s[j])) ++j;
        // An exponent mark without digits is left out: "12e+" reads as 12.
        if (j > expStart) end = j;
    }
    // The C library converts the checked prefix (digits, point, exponent only), in the C
    // locale so a decimal comma setting cannot change it; it rounds correctly, keeps
    // subnormals, and goes to infinity or zero by the number's magnitude when out of range.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod needs a terminated string, which a view does not promise. Passing only the checked
    // prefix also keeps out forms that strtod itself would take, such as hexadecimal: "0x10" reads
    // as 0.
    const std::string num(s.substr(start, end - start));
    double v = cLocale ? ::strtod_l(num.c_str(), nullptr, cLocale) : std::strtod(num.c_str(), nullptr);
    return negative ? -v : v;
}

float toFloat(double d)
{
    // A double beyond the float range has no float value; say infinity rather than leave it
    // to an undefined conversion.
    if (d > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (d < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

float floatValue(std::string_view s) { return toFloat(doubleValue(s)); }

// True for a first letter Y, y, T or t, or for a number whose first digit after any zeros is 1 to
// 9. "-05" is true; "0.5" is false, because the point follows the zero.
bool boolValue(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't')) return true;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

// Truncates towards zero inside the range and saturates outside it. The range tests come before
// the cast because converting an out-of-range double or a NaN is undefined.
std::int32_t clampToInt32(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

std::int64_t clampToInt64(double d)
{
    if (std::isnan(d)) return 0;
    // This literal rounds to 2^63 as a double, so >= also stops the first value that does not fit;
    // each smaller double converts.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace textnum

// Gives this value, which holds no payload (Null), the payload of `o`: copied from it, or
// moved out of it when `o` is an rvalue. The type is set once the payload exists.
template <typename V> void Value::adoptPayload(V&& o)
{
    switch (o.type_) {
    case Type::String:
        new (&str_) std::string(std::forward<V>(o).str_);
        break;
    case Type::Data:
        new (&bytes_) Bytes(std::forward<V>(o).bytes_);
        break;
    case Type::Array:
    case Type::OrderedSet:
        new (&list_) List(std::forward<V>(o).list_);
        break;
    case Type::Dictionary:
        new (&entries_) Entries(std::forward<V>(o).entries_);
        break;
    case Type::Real:
        real_ = o.real_;
        break;
    // Null, Bool and Integer all keep their state in int_.
    default:
        int_ = o.int_;
        break;
    }
    type_ = o.type_;
}

Value::Value(const Value& o) : type_(Type::Null), mutable_(o.mutable_), float32_(o.float32_), int_(0)
{
    adoptPayload(o);
}

Value::Value(Value&& o) noexcept : type_(Type::Null), mutable_(o.mutable_), float32_(o.float32_), int_(0)
{
    adoptPayload(std::move(o));
}

Value& Value::operator=(const Value& o)
{
    // The copy is finished before the old payload is destroyed. A failed copy therefore leaves
    // this value intact, and assigning one of a value's own elements to it works.
    if (this != &o) *this = Value(o);
    return *this;
}

Value& Value::operator=(Value&& o) noexcept
{
    if (this == &o) return *this;
    // adoptPayload() constructs over raw storage and would leak a live payload, so the old one has
    // to end first.
    destroy();
    adoptPayload(std::move(o));
    mutable_ = o.mutable_;
    float32_ = o.float32_;
    return *this;
}

// Ends the payload's lifetime and leaves a Null that can be destroyed again or given a new
// payload. mutable_ and float32_ are left as they were.
void Value::destroy() noexcept
{
    switch (type_) {
    case Type::String:
        str_.~basic_string();
        break;
    case Type::Data:
        bytes_.~Bytes();
        break;
    case Type::Array:
    case Type::OrderedSet:
        list_.~List();
        break;
    case Type::Dictionary:
        entries_.~Entries();
        break;
    default:
        break;
    }
    type_ = Type::Null;
    int_ = 0;
}

void Value::becomeEmpty(Type t)
{
    destroy();
    switch (t) {
    case Type::String:
        new (&str_) std::string();
        break;
    case Type::Data:
        new (&bytes_) Bytes();
        break;
    case Type::Array:
    case Type::OrderedSet:
        new (&list_) List();
        break;
    case Type::Dictionary:
        new (&entries_) Entries();
        break;
    default:
        break;
    }
    // Set last, so if building the payload throws, the value is still the Null that destroy()
    // left.
    type_ = t;
}

// Keeps the number as a double and flags its origin, so that stringValue() prints 0.1f as "0.1"
// and not "0.10000000149011612".
Value Value::real32(float f)
{
    Value v(static_cast<double>(f));
    v.float32_ = true;
    return v;
}

// isMutable is only recorded here; append() and set() do not consult it.
Value Value::array(List items, bool isMutable)
{
    Value v;
    v.becomeEmpty(Type::Array);
    v.list_ = std::move(items);
    v.mutable_ = isMutable;
    return v;
}

// Checks each item against those already kept, so the cost grows with the square of the size.
// Items of different types never count as duplicates: Integer 1 and Real 1.0 both stay.
Value Value::orderedSet(List items, bool isMutable)
{
    Value v;
    v.becomeEmpty(Type::OrderedSet);
    // An ordered set holds each element once, first occurrence wins.
    for (auto& item : items)
        if (!v.containsElement(item)) v.list_.push_back(std::move(item));
    v.mutable_ = isMutable;
    return v;
}

Value Value::dictionary(Entries entries, bool isMutable)
{
    Value v;
    v.becomeEmpty(Type::Dictionary);
    v.mutable_ = isMutable;
    // Going through set() keeps keys unique: a repeated key keeps its first position and takes its
    // last value, so a:1, b:2, a:3 becomes a:3, b:2.
    for (auto& [k, val] : entries) v.set(k, std::move(val));
    return v;
}

Value Value::data(Bytes bytes, bool isMutable)
{
    Value v(std::move(bytes));
    v.mutable_ = isMutable;
    return v;
}

// One shared object stands for every missing element or key, so callers can chain reads without
// testing for absence.
const Value& Value::null()
{
    static const Value n;
    return n;
}

std::int64_t Value::integerValue() const
{
    switch (type_) {
    case Type::Bool:
    case Type::Integer:
        return int_;
    case Type::Real:
        return textnum::clampToInt64(real_);
    case Type::String:
        return textnum::integerValue(str_);
    default:
        return 0;
    }
}

// Narrowing depends on the stored type: Integer 4294967301 keeps its low word and gives 5, while
// the same number as a Real or a String saturates to 2147483647.
std::int32_t Value::intValue() const
{
    switch (type_) {
    case Type::Bool:
    case Type::Integer:
        // A 64-bit number read as 32 bits keeps its low word, as a C cast would; do it without UB.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(int_)));
    case Type::Real:
        return textnum::clampToInt32(real_);
    case Type::String:
        return textnum::intValue(str_);
    default:
        return 0;
    }
}

double Value::doubleValue() const
{
    switch (type_) {
    case Type::Bool:
    case Type::Integer:
        return static_cast<double>(int_);
    case Type::Real:
        return real_;
    case Type::String:
        return textnum::doubleValue(str_);
    default:
        return 0.0;
    }
}

float Value::floatValue() const { return textnum::toFloat(doubleValue()); }

bool Value::boolValue() const
{
    switch (type_) {
    case Type::Bool:
    case Type::Integer:
        return int_ != 0;
    case Type::Real:
        // NaN compares unequal to 0.0, so it needs its own test to read as false.
        return real_ != 0.0 && !std::isnan(real_);
    case Type::String:
        return textnum::boolValue(str_);
    default:
        return false;
    }
}

// A Bool gives its stored number here, unlike the words debugString() prints. Null, data, lists
// and dictionaries give an empty string.
std::string Value::stringValue() const
{
    switch (type_) {
    case Type::String:
        return str_;
    case Type::Bool:
    case Type::Integer:
        return std::to_string(int_);
    case Type::Real: {
        // The shortest text that reads back as the same number (of the float, for a float).
        char buf[64];
        const auto res = float32_ ? std::to_chars(buf, buf + sizeof buf, textnum::toFloat(real_))
                                  : std::to_chars(buf, buf + sizeof buf, real_);
        // to_chars writes no terminator, so the end comes from res.ptr. The shortest form of a
        // double needs at most 24 characters, well within buf.
        return std::string(buf, res.ptr);
    }
    default:
        return std::string();
    }
}

const std::string& Value::string() const
{
    static const std::string empty;
    return type_ == Type::String ? str_ : empty;
}

const Value::Bytes& Value::bytes() const
{
    static const Bytes empty;
    return type_ == Type::Data ? bytes_ : empty;
}

namespace {

// What the mutable accessors hand out for a value of another type: a fresh, empty object
// each time, so nothing written to it is kept or seen again.
template <typename T> T& scratch()
{
    // There is one object per type and thread. The next call for the same type clears it, so a
    // reference from here must not be held across calls.
    thread_local T t;
    t = T();
    return t;
}

}  // namespace

Value::Bytes& Value::bytes() { return type_ == Type::Data ? bytes_ : scratch<Bytes>(); }

std::size_t Value::size() const
{
    if (isList()) return list_.size();
    if (isDictionary()) return entries_.size();
    return 0;
}

const Value::List& Value::list() const
{
    static const List empty;
    return isList() ? list_ : empty;
}

Value::List& Value::list() { return isList() ? list_ : scratch<List>(); }

const Value& Value::at(std::size_t i) const
{
    if (!isList() || i >= list_.size()) return null();
    return list_[i];
}

// Unlike at(), which answers null() for a bad index, this uses the container's checked access. On
// a value that is not a list the scratch list is empty, so every index is out of range.
Value& Value::operator[](std::size_t i) { return list().at(i); }

// Does nothing on a value that is not a list, and drops an element an ordered set already holds;
// neither case is reported to the caller.
void Value::append(Value v)
{
    if (!isList() || (type_ == Type::OrderedSet && containsElement(v))) return;
    list_.push_back(std::move(v));
}

bool Value::containsElement(const Value& v) const
{
    for (const auto& item : list())
        if (item == v) return true;
    return false;
}

const Value::Entries& Value::entries() const
{
    static const Entries empty;
    return isDictionary() ? entries_ : empty;
}

Value::Entries& Value::entries() { return isDictionary() ? entries_ : scratch<Entries>(); }

// A linear scan in insertion order. The pointer leads into the dictionary itself, so do not keep
// it across an insertion or removal.
const Value* Value::find(std::string_view key) const
{
    if (!isDictionary()) return nullptr;
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

Value* Value::find(std::string_view key)
{
    if (!isDictionary()) return nullptr;
    for (auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

const Value& Value::get(std::string_view key) const
{
    const Value* v = find(key);
    return v ? *v : null();
}

// Finds the key or adds it with a Null value. A Null value first turns into a dictionary, which
// lets nested assignments build their containers; on any other type the write lands in scratch and
// is lost. Treat the reference as good only until the dictionary next changes.
Value& Value::operator[](std::string_view key)
{
    if (type_ == Type::Null) becomeEmpty(Type::Dictionary);
    if (!isDictionary()) return scratch<Value>();
    if (Value* v = find(key)) return *v;
    entries_.emplace_back(std::string(key), Value());
    return entries_.back().second;
}

void Value::set(std::string_view key, Value v) { (*this)[key] = std::move(v); }

// Erasing in place keeps the order of the remaining keys. False means the key was absent or this
// is not a dictionary.
bool Value::remove(std::string_view key)
{
    if (!isDictionary()) return false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> Value::keys() const
{
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.first);
    return out;
}

// Types must match first, so Bool true, Integer 1 and Real 1.0 all differ, as do an array and an
// ordered set with equal elements. mutable_ and float32_ play no part. A Real NaN is unequal even
// to itself.
bool Value::operator==(const Value& o) const
{
    if (type_ != o.type_) return false;
    switch (type_) {
    case Type::Null:
        return true;
    case Type::Bool:
    case Type::Integer:
        return int_ == o.int_;
    case Type::Real:
        return real_ == o.real_;
    case Type::String:
        return str_ == o.str_;
    case Type::Data:
        return bytes_ == o.bytes_;
    case Type::Array:
    case Type::OrderedSet:
        return list_ == o.list_;
    case Type::Dictionary: {
        // Dictionaries compare by content, whatever the insertion order.
        const std::size_t n = entries_.size();
        if (n != o.entries_.size()) return false;
        // The usual case first: the same keys in the same order.
        std::size_t same = 0;
        for (; same < n && entries_[same].first == o.entries_[same].first; ++same)
            if (!(entries_[same].second == o.entries_[same].second)) return false;
        // For a few leftovers, plain scans avoid building an index: with 100 keys of which the
        // first 95 line up, only 5 lookups remain.
        if (n - same <= 8) {
            for (std::size_t i = same; i < n; ++i) {
                const Value* other = o.find(entries_[i].first);
                if (!other || !(*other == entries_[i].second)) return false;
            }
            return true;
        }
        // The rest through an index of the other side's keys, with a keyed hash so that
        // dictionaries from the network compare in linear time too. All hashes are made
        // first, so that each lookup can load its slot a few lookups ahead.
        const SipKey& key = processSipKey();
        // Keys before `same` are already paired on both sides, so hashes and index cover only the
        // tail. Positions given to visit still count from the start of the entries.
        const std::size_t rest = n - same;
        std::vector<std::uint64_t> hashes(rest);
        HashIndex theirs(rest);
        constexpr std::size_t kAhead = 8;
        // Hashes one side's tail, then visits its entries in order, stopping at the first visit
        // that returns false. Both passes reuse the hashes buffer, so the first must finish before
        // the second starts.
        auto pass = [&](const Entries& side, auto&& visit) {
            for (std::size_t i = 0; i < rest; ++i)
                hashes[i] = sipHash13(key, side[same + i].first.data(), side[same + i].first.size());
            for (std::size_t i = 0; i < std::min(rest, kAhead); ++i) theirs.prefetch(hashes[i]);
            for (std::size_t i = 0; i < rest; ++i) {
                // The loop above warmed the first 8 slots; from there each step requests the slot
                // needed 8 visits later.
                if (i + kAhead < rest) theirs.prefetch(hashes[i + kAhead]);
                if (!visit(same + i, hashes[i])) return false;
            }
            return true;
        };
        // Indexes the other side's tail by position. The key comparison settles equal hashes, and
        // this visitor never stops early, so the result of pass() is not needed.
        pass(o.entries_, [&](std::size_t i, std::uint64_t h) {
            theirs.findOrAdd(h, i, [&](std::size_t j) { return o.entries_[j].first == o.entries_[i].first; });
            return true;
        });
        return pass(entries_, [&](std::size_t i, std::uint64_t h) {
            const std::string& k = entries_[i].first;
            // n marks a key that was not found, since real positions are below it. With equal
            // sizes and unique keys, finding each of our keys with an equal value is enough; the
            // reverse check is not needed.
            const std::size_t j = theirs.find(h, n, [&](std::size_t j) { return o.entries_[j].first == k; });
            return j != n && o.entries_[j].second == entries_[i].second;
        });
    }
    }
    return false;
}

// Nested values are printed recursively, and brackets tell an array "[...]" from an ordered set
// "{(...)}". Strings are quoted but not escaped, and data shows only its size, so the text cannot
// be parsed back reliably.
std::string Value::debugString() const
{
    switch (type_) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return int_ ? "true" : "false";
    case Type::Integer:
        return std::to_string(int_);
    case Type::Real:
        // The suffix tells a 32-bit real from a double: 0.5 made by real32() prints as 0.5f.
        return stringValue() + (float32_ ? "f" : "");
    case Type::String:
        return "\"" + str_ + "\"";
    case Type::Data:
        return "<" + std::to_string(bytes_.size()) + " bytes>";
    case Type::Array:
    case Type::OrderedSet: {
        std::string s = type_ == Type::Array ? "[" : "{(";
        for (std::size_t i = 0; i < list_.size(); ++i) {
            if (i) s += ", ";
            s += list_[i].debugString();
        }
        return s + (type_ == Type::Array ? "]" : ")}");
    }
    case Type::Dictionary: {
        std::string s = "{";
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (i) s += ", ";
            s += entries_[i].first + ": " + entries_[i].second.debugString();
        }
        return s + "}";
    }
    }
    return "?";
}
