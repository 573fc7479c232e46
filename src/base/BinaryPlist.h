#pragma once
// Binary property lists ("bplist00"), the container of keyed archives.
//
// The writer keeps bool, integer, 32-bit real and 64-bit real apart, shares equal strings,
// numbers and UIDs, and picks the smallest reference and offset widths.
//
// The reader is meant for untrusted bytes (they come from the network). Before anything is
// read it checks the header, the trailer, the whole offset table, that every object lies in
// the object area without overlapping another one, and that every reference names an
// existing object. That makes the work of parsing proportional to the input size; it
// builds no tree, so shared references cannot expand. It understands only the object kinds
// a keyed archive of plain values needs; anything else (dates, sets, null, fill) is refused.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class BinaryPlistWriter {
public:
    using Ref = std::uint64_t;

    Ref addBool(bool b);
    Ref addInteger(std::int64_t i);
    Ref addReal(double d);
    Ref addReal32(float f);
    // UTF-8 in; written as ASCII when it is, else as UTF-16 (invalid UTF-8 becomes U+FFFD).
    Ref addString(std::string_view utf8);
    Ref addData(const std::vector<std::uint8_t>& bytes);
    Ref addUid(std::uint64_t uid);
    Ref addArray(std::vector<Ref> items);
    Ref addDictionary(std::vector<std::pair<Ref, Ref>> entries);

    std::size_t objectCount() const { return objects_.size(); }
    // The whole file with `top` as its top object.
    std::vector<std::uint8_t> finish(Ref top) const;

private:
    struct Object {
        std::vector<std::uint8_t> head;  // marker, count and payload (for leaves)
        std::vector<Ref> refs;           // containers: keys then values, or items
    };
    Ref add(Object o, std::string uniqueKey);

    std::vector<Object> objects_;
    std::unordered_map<std::string, Ref> uniqueIndex_;
};

class BinaryPlistReader {
public:
    enum class Kind { Bool, Integer, Real, Data, String, Uid, Array, Dictionary };

    // Checks and indexes the file. On failure returns false and says why in `error`.
    bool parse(const std::uint8_t* bytes, std::size_t size, std::size_t maxObjects, std::string* error);

    std::size_t objectCount() const { return objects_.size(); }
    std::size_t top() const { return top_; }

    // Accessors take an object index below objectCount(); each answers a zero value when
    // the object has another kind.
    Kind kind(std::size_t i) const { return objects_[i].kind; }
    bool boolValue(std::size_t i) const { return integer(i) != 0; }
    std::int64_t integer(std::size_t i) const { return objects_[i].kind == Kind::Real ? 0 : objects_[i].integer; }
    double real(std::size_t i) const { return objects_[i].kind == Kind::Real ? objects_[i].real : 0.0; }
    bool isReal32(std::size_t i) const { return objects_[i].real32; }
    std::uint64_t uid(std::size_t i) const { return static_cast<std::uint64_t>(integer(i)); }
    // UTF-8; valid while the reader and the parsed bytes live.
    std::string_view string(std::size_t i) const;
    std::vector<std::uint8_t> data(std::size_t i) const;
    std::size_t dataSize(std::size_t i) const;

    // Arrays: count() items; dictionaries: count() entries.
    std::size_t count(std::size_t i) const { return objects_[i].count; }
    std::size_t element(std::size_t array, std::size_t k) const { return ref(objects_[array].payload + k * refSize_); }
    std::size_t key(std::size_t dict, std::size_t k) const { return ref(objects_[dict].payload + k * refSize_); }
    std::size_t value(std::size_t dict, std::size_t k) const
    {
        return ref(objects_[dict].payload + (objects_[dict].count + k) * refSize_);
    }
    // The value stored under a string key; linear in the dictionary's size.
    std::optional<std::size_t> lookup(std::size_t dict, std::string_view key) const;

private:
    // Kept small: a large archive has one per byte or two.
    struct Object {
        union {
            std::int64_t integer = 0;  // bool, integer, UID
            double real;
        };
        std::uint32_t payload = 0;  // data bytes / ASCII characters / first reference / UTF-8 text index
        std::uint32_t count = 0;    // data length / character count / item or entry count
        Kind kind = Kind::Bool;
        bool real32 = false;
        bool converted = false;  // a string held in strings_ (it was UTF-16)
    };
    bool parseObject(std::size_t offset, std::size_t end, Object& o, std::string* error);
    // The reference at byte `at` (of the checked width 1, 2, 4 or 8), big-endian.
    std::size_t ref(std::size_t at) const
    {
        const std::uint8_t* p = bytes_ + at;
        std::uint64_t v = 0;
        switch (refSize_) {
        case 1:
            return p[0];
        case 2:
            return std::size_t{p[0]} << 8 | p[1];
        case 4:
            return std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
        default:
            for (unsigned i = 0; i < 8; ++i) v = (v << 8) | p[i];
            return v > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                               : static_cast<std::size_t>(v);
        }
    }

    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    unsigned refSize_ = 0;
    std::size_t top_ = 0;
    std::vector<Object> objects_;
    std::vector<std::string> strings_;
};
