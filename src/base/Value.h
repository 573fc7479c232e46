#pragma once
// One value type for every property list, keyed archive, show file and client message:
// null, bool, integer, real, string, data, array, ordered set and dictionary. Bool,
// integer and real stay distinct, and so do array and ordered set, because files and
// clients see the difference. Containers carry a mutable flag that only matters for the
// class names written into keyed archives.
//
// A value holds only what its type needs (a tagged union), so the many small values of a
// large message cost little to make, move and free.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Array, OrderedSet, Dictionary };

    using Bytes = std::vector<std::uint8_t>;
    using List = std::vector<Value>;
    using Entry = std::pair<std::string, Value>;
    using Entries = std::vector<Entry>;  // insertion order kept

    Value() : int_(0) {}
    Value(std::nullptr_t) : int_(0) {}
    Value(bool b) : type_(Type::Bool), int_(b ? 1 : 0) {}
    Value(int i) : type_(Type::Integer), int_(i) {}
    Value(long i) : type_(Type::Integer), int_(i) {}
    Value(long long i) : type_(Type::Integer), int_(i) {}
    Value(unsigned i) : type_(Type::Integer), int_(i) {}
    Value(double d) : type_(Type::Real), real_(d) {}
    Value(const char* s) : type_(Type::String), str_(s ? s : "") {}
    Value(std::string s) : type_(Type::String), str_(std::move(s)) {}
    Value(std::string_view s) : type_(Type::String), str_(s) {}
    Value(Bytes b) : type_(Type::Data), bytes_(std::move(b)) {}

    Value(const Value& o);
    Value(Value&& o) noexcept;
    Value& operator=(const Value& o);
    Value& operator=(Value&& o) noexcept;
    ~Value() { destroy(); }

    // A real that is a 32-bit float where the system stores one (archived as a 32-bit real).
    static Value real32(float f);
    static Value array(List items = {}, bool isMutable = false);
    static Value orderedSet(List items = {}, bool isMutable = false);
    static Value dictionary(Entries entries = {}, bool isMutable = false);
    static Value data(Bytes bytes, bool isMutable = false);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isInteger() const { return type_ == Type::Integer; }
    bool isReal() const { return type_ == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type_ == Type::String; }
    bool isData() const { return type_ == Type::Data; }
    bool isArray() const { return type_ == Type::Array; }
    bool isOrderedSet() const { return type_ == Type::OrderedSet; }
    bool isList() const { return isArray() || isOrderedSet(); }
    bool isDictionary() const { return type_ == Type::Dictionary; }
    bool isFloat32() const { return type_ == Type::Real && float32_; }

    bool isMutable() const { return mutable_; }
    void setMutable(bool m) { mutable_ = m; }

    // Foundation-style readings of strings and numbers: locale-free and total. Strings
    // read optional white space and sign, then digits up to the first other character;
    // no digits reads 0; out-of-range values saturate. Anything else reads 0 / NO.
    std::int32_t intValue() const;
    std::int64_t integerValue() const;
    float floatValue() const;
    double doubleValue() const;
    bool boolValue() const;
    // The string itself, or the text of a number ("1", "0.5", "1"/"0" for bools); empty otherwise.
    std::string stringValue() const;

    // Raw access; each returns an empty/zero value when the type differs (the mutable
    // accessors then return a scratch object whose contents are not kept).
    const std::string& string() const;
    const Bytes& bytes() const;
    Bytes& bytes();

    // Array and ordered set. Out-of-range const access returns a null value.
    std::size_t size() const;  // element count of a list or dictionary, else 0
    const List& list() const;
    List& list();
    const Value& at(std::size_t i) const;
    Value& operator[](std::size_t i);  // precondition: list with i < size()
    void append(Value v);
    bool containsElement(const Value& v) const;  // list membership by equality

    // Dictionary.
    const Entries& entries() const;
    Entries& entries();
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Value& get(std::string_view key) const;  // null value when absent
    Value& operator[](std::string_view key);       // inserts null when absent; precondition: dictionary
    void set(std::string_view key, Value v);       // replaces in place or appends
    bool remove(std::string_view key);
    std::vector<std::string> keys() const;

    // Deep equality; a bool never equals an integer, an array never equals an ordered set.
    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

    // A short readable form for logs and test failures.
    std::string debugString() const;

    static const Value& null();

private:
    // Makes this an empty value of type `t` (no payload yet); flags are left alone.
    void becomeEmpty(Type t);
    void destroy() noexcept;
    template <typename V> void adoptPayload(V&& o);

    Type type_ = Type::Null;
    bool mutable_ = false;
    bool float32_ = false;
    union {
        std::int64_t int_;  // Null, Bool, Integer
        double real_;
        std::string str_;
        Bytes bytes_;
        List list_;
        Entries entries_;
    };
};

// Locale-free Foundation-style text readings, shared by Value and the protocol parsers.
namespace textnum {
std::int32_t intValue(std::string_view s);
std::int64_t integerValue(std::string_view s);
double doubleValue(std::string_view s);
float floatValue(std::string_view s);
bool boolValue(std::string_view s);
// Saturating, NaN-safe conversions.
std::int32_t clampToInt32(double d);
std::int64_t clampToInt64(double d);
// Double to float; values beyond the float range give infinity of their sign.
float toFloat(double d);
}  // namespace textnum
