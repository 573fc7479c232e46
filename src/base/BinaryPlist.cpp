/*
 * Turns plain values into the bytes of a "bplist00" file, and indexes such bytes for reading. When
 * writing, a value becomes a run of bytes led by a marker and is known from then on by its index
 * in a list; containers hold such indexes, so items are added before their container, and finish()
 * lays out the list, the offset table and the trailer. Reading starts from the trailer: parse()
 * finds where objects begin and end, decodes them and checks the references last. The accessors do
 * no bounds checks of their own, so they may be used only after parse() has returned true.
 */
#include "base/BinaryPlist.h"

#include "base/TextUtil.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

// The high nibble of an object's first byte is its kind, the low nibble a width or a count. Or-ing
// the two together relies on these constants leaving the low nibble zero.
constexpr std::uint8_t kBool = 0x00, kInt = 0x10, kReal = 0x20, kData = 0x40, kAscii = 0x50, kUtf16 = 0x60, kUid = 0x80,
                       kArray = 0xA0, kDict = 0xD0;

// Emits the most significant of the `width` low bytes first: 300 in width 2 gives 01 2C. Higher
// bytes are dropped without notice, so the caller has to pass a width that holds the value.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width)
{
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned width)
{
    // The widths of references, offsets and counts first: one load each.
    switch (width) {
    case 1:
        return p[0];
    case 2:
        return static_cast<std::uint64_t>(p[0]) << 8 | p[1];
    case 4: {
        std::uint32_t v;
        // Copied instead of read through a cast pointer, as an object may start at any byte and
        // `p` need not be aligned.
        std::memcpy(&v, p, 4);
        return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
    }
    case 8: {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
    }
    // Serves the odd widths, which only UIDs have: theirs may be any number of bytes from 1 to 8.
    default: {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
        return v;
    }
    }
}

// 255 still fits one byte, 256 takes two. Three-byte values go up to four, since integers and
// offsets know only the widths 1, 2, 4 and 8.
unsigned widthFor(std::uint64_t maxValue)
{
    if (maxValue <= 0xFF) return 1;
    if (maxValue <= 0xFFFF) return 2;
    if (maxValue <= 0xFFFFFFFFu) return 4;
    return 8;
}

// Integer markers store the width as a power of two, so 300, two bytes wide, is written 11 01 2C.
// The argument must come from widthFor(): a width other than 1, 2 or 4 counts as 8.
unsigned log2Width(unsigned width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

// Marker with a count in its low nibble, or 0xF and an integer object after it.
void appendMarker(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint64_t count)
{
    // The nibble value 15 is the escape, so 14 is the largest count that fits the marker. An ASCII
    // string of 20 characters starts with 5F 10 14: the escape, the marker of a one-byte integer,
    // then 20.
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(kind | count));
        return;
    }
    out.push_back(static_cast<std::uint8_t>(kind | 0x0F));
    unsigned w = widthFor(count);
    out.push_back(static_cast<std::uint8_t>(kInt | log2Width(w)));
    appendBigEndian(out, count, w);
}

// UTF-8 to UTF-16 code units; malformed sequences become U+FFFD.
std::vector<std::uint16_t> toUtf16(std::string_view s, bool& ascii)
{
    std::vector<std::uint16_t> out;
    ascii = true;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The malformed case is the starting point, and only a fully checked sequence changes it.
        // A bad byte thus yields one U+FFFD and decoding resumes at the very next byte, so a valid
        // character after it is not swallowed.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            ascii = false;
            std::size_t need = 0;
            // C0 and C1 could only begin overlong forms, F5 and above lie beyond U+10FFFF, and 80
            // to BF are continuation bytes. For these `need` stays 0 and the byte counts as
            // malformed.
            if (c >= 0xC2 && c <= 0xDF)
                need = 1;
            else if (c >= 0xE0 && c <= 0xEF)
                need = 2;
            else if (c >= 0xF0 && c <= 0xF4)
                need = 3;
            // The last continuation byte sits at i + need, so a sequence cut off by the end of the
            // text is malformed too.
            if (need > 0 && i + need < s.size()) {
                std::uint32_t v = c & (0x3F >> need);
                bool ok = true;
                for (std::size_t k = 1; ok && k <= need; ++k) {
                    auto cc = static_cast<unsigned char>(s[i + k]);
                    if ((cc & 0xC0) != 0x80)
                        ok = false;
                    else
                        v = (v << 6) | (cc & 0x3F);
                }
                // Two-byte overlongs were already excluded by the lead byte range. Surrogate code
                // points are refused below because in UTF-16 they would read as halves of a pair.
                bool overlong = (need == 2 && v < 0x800) || (need == 3 && v < 0x10000);
                if (ok && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need + 1;
                }
            }
        }
        // Code points above U+FFFF take two units of ten bits each: U+1F600 less 0x10000 is
        // 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Returns false so that a check can report and leave in one statement; `error` may be null when
// the caller does not want the reason.
bool fail(std::string* error, const char* why)
{
    if (error) *error = why;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- writer

BinaryPlistWriter::Ref BinaryPlistWriter::add(Object o, std::string uniqueKey)
{
    // A repeated key gives back the earlier index and drops the new object. The index is
    // registered before the push, when the list's size is exactly the position the object will
    // get. An empty key means the object is never shared.
    if (!uniqueKey.empty()) {
        auto [it, inserted] = uniqueIndex_.try_emplace(std::move(uniqueKey), objects_.size());
        if (!inserted) return it->second;
    }
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addBool(bool b)
{
    Object o;
    o.head.push_back(b ? 0x09 : 0x08);
    // The letter in front of a key keeps the kinds apart: integer 5 is "i5", UID 5 is "u5" and the
    // string "5" is "s5", so equal digits never merge objects of different kinds.
    return add(std::move(o), b ? "b1" : "b0");
}

BinaryPlistWriter::Ref BinaryPlistWriter::addInteger(std::int64_t i)
{
    Object o;
    auto u = static_cast<std::uint64_t>(i);
    // Integers shorter than 8 bytes are read back as unsigned, so a negative one needs the full
    // width to keep its sign. A positive 200 can stay one byte, 10 C8.
    unsigned w = i < 0 ? 8 : widthFor(u);
    o.head.push_back(static_cast<std::uint8_t>(kInt | log2Width(w)));
    appendBigEndian(o.head, u, w);
    return add(std::move(o), "i" + std::to_string(i));
}

BinaryPlistWriter::Ref BinaryPlistWriter::addReal(double d)
{
    Object o;
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    o.head.push_back(kReal | 3);
    appendBigEndian(o.head, bits, 8);
    // Keyed by the bit pattern, not the number, so 0.0 and -0.0 remain two objects.
    return add(std::move(o), "d" + std::to_string(bits));
}

BinaryPlistWriter::Ref BinaryPlistWriter::addReal32(float f)
{
    Object o;
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    o.head.push_back(kReal | 2);
    appendBigEndian(o.head, bits, 4);
    return add(std::move(o), "f" + std::to_string(bits));
}

BinaryPlistWriter::Ref BinaryPlistWriter::addString(std::string_view utf8)
{
    Object o;
    bool ascii = true;
    std::vector<std::uint16_t> units = toUtf16(utf8, ascii);
    if (ascii) {
        // All bytes are below 0x80 here, so bytes and characters are the same count. The UTF-16
        // branch counts 16-bit units instead, and a character beyond U+FFFF counts as two.
        appendMarker(o.head, kAscii, utf8.size());
        o.head.insert(o.head.end(), utf8.begin(), utf8.end());
    } else {
        appendMarker(o.head, kUtf16, units.size());
        for (std::uint16_t u : units) appendBigEndian(o.head, u, 2);
    }
    // The key is the text as given, so two different malformed inputs stay separate even when
    // their units come out equal. An empty string has the key "s" and is shared like the others.
    return add(std::move(o), "s" + std::string(utf8));
}

BinaryPlistWriter::Ref BinaryPlistWriter::addData(const std::vector<std::uint8_t>& bytes)
{
    Object o;
    appendMarker(o.head, kData, bytes.size());
    o.head.insert(o.head.end(), bytes.begin(), bytes.end());
    return add(std::move(o), {});
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUid(std::uint64_t uid)
{
    Object o;
    unsigned w = widthFor(uid);
    // Unlike integers, a UID's marker holds its width less one, not a power of two: UID 300 is 81
    // 01 2C.
    o.head.push_back(static_cast<std::uint8_t>(kUid | (w - 1)));
    appendBigEndian(o.head, uid, w);
    return add(std::move(o), "u" + std::to_string(uid));
}

BinaryPlistWriter::Ref BinaryPlistWriter::addArray(std::vector<Ref> items)
{
    Object o;
    appendMarker(o.head, kArray, items.size());
    o.refs = std::move(items);
    return add(std::move(o), {});
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDictionary(std::vector<std::pair<Ref, Ref>> entries)
{
    Object o;
    appendMarker(o.head, kDict, entries.size());
    // All keys come first, then all values in the same order. The reader's value() depends on
    // this, as it finds the value of entry k at reference count + k.
    for (const auto& e : entries) o.refs.push_back(e.first);
    for (const auto& e : entries) o.refs.push_back(e.second);
    return add(std::move(o), {});
}

std::vector<std::uint8_t> BinaryPlistWriter::finish(Ref top) const
{
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    // The strictest readers want 2^(8 x width) above the object count itself (not just above
    // the highest reference), and likewise above the offset table's start.
    unsigned refSize = widthFor(objects_.size());
    // Filled while the objects are written, since a start is known only once everything before it
    // is laid out. References can be written at once because they are indexes, not offsets.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Object& o : objects_) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.head.begin(), o.head.end());
        for (Ref r : o.refs) appendBigEndian(out, r, refSize);
    }
    std::uint64_t tableOffset = out.size();
    // The table's start lies beyond all object offsets, so a width that holds it holds them too.
    unsigned offsetSize = widthFor(tableOffset);
    for (std::uint64_t off : offsets) appendBigEndian(out, off, offsetSize);
    // Six zero bytes, two widths and three 8-byte numbers make up the 32-byte trailer, which
    // parse() finds by counting back from the end.
    for (int i = 0; i < 6; ++i) out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

// ---------------------------------------------------------------- reader

bool BinaryPlistReader::parse(const std::uint8_t* bytes, std::size_t size, std::size_t maxObjects, std::string* error)
{
    // Only the pointer is kept, so the caller's buffer has to stay in place and unchanged while
    // the reader is used. After a failure the index may be half filled and must not be read.
    bytes_ = bytes;
    size_ = size;
    objects_.clear();
    strings_.clear();
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (!bytes || size < kHeader + kTrailer + 1) return fail(error, "too short for a binary property list");
    // Offsets and counts are kept in 32 bits to keep Object small, and this limit is what makes
    // the later narrowing casts lossless.
    if (size > std::numeric_limits<std::uint32_t>::max()) return fail(error, "too large for a binary property list");
    if (std::memcmp(bytes, "bplist00", kHeader) != 0) return fail(error, "not a binary property list");

    const std::uint8_t* t = bytes + size - kTrailer;
    unsigned offsetSize = t[6];
    refSize_ = t[7];
    std::uint64_t numObjects = readBigEndian(t + 8, 8);
    std::uint64_t topObject = readBigEndian(t + 16, 8);
    std::uint64_t tableOffset = readBigEndian(t + 24, 8);
    auto validWidth = [](unsigned w) { return w == 1 || w == 2 || w == 4 || w == 8; };
    if (!validWidth(offsetSize) || !validWidth(refSize_)) return fail(error, "bad offset or reference width");
    if (numObjects == 0 || numObjects > maxObjects) return fail(error, "object count out of range");
    if (topObject >= numObjects) return fail(error, "top object out of range");
    std::size_t objectAreaEnd = size - kTrailer;
    if (tableOffset < kHeader + 1 || tableOffset > objectAreaEnd) return fail(error, "offset table out of range");
    // Each object takes at least one byte, so the count cannot exceed the object area.
    if (numObjects > tableOffset - kHeader) return fail(error, "more objects than bytes");
    // Dividing the room avoids the overflow that multiplying an unchecked count by the width could
    // cause. One-byte references, checked next, can serve up to 256 objects, numbered 0 to 255.
    if ((objectAreaEnd - tableOffset) / offsetSize < numObjects) return fail(error, "offset table truncated");
    if (refSize_ < 8 && numObjects - 1 > (std::uint64_t{1} << (8 * refSize_)) - 1)
        return fail(error, "reference width too small for the object count");

    // Objects must not overlap: each one ends where the next one (by offset) starts. The
    // starts are marked in a bit map of the object area, so finding each object's end is a
    // scan of its own bytes' bits, linear in the area, in whatever order the table lists them.
    const std::size_t n = static_cast<std::size_t>(numObjects);
    const auto areaEnd = static_cast<std::size_t>(tableOffset);
    std::vector<std::uint64_t> starts((areaEnd + 63) / 64, 0);
    objects_.assign(n, Object{});
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t off = readBigEndian(bytes + tableOffset + i * offsetSize, offsetSize);
        if (off < kHeader || off >= tableOffset) return fail(error, "object offset out of range");
        std::uint64_t& word = starts[off / 64];
        const std::uint64_t bit = std::uint64_t{1} << (off % 64);
        if (word & bit) return fail(error, "two objects share an offset");
        word |= bit;
        // `payload` holds the object's start only until the next loop, which must wait until all
        // starts are marked, as the table may list them in any order.
        objects_[i].payload = static_cast<std::uint32_t>(off);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t off = objects_[i].payload;
        // The next start after this one, or the table.
        std::size_t end = areaEnd;
        // The mask drops this object's own bit and those below it. It shifts twice because a
        // single shift by off % 64 + 1 would be undefined at 64. With starts at 8 and 9, the
        // object at 8 finds bit 9 and ends there, one byte long.
        std::size_t w = off / 64;
        std::uint64_t rest = starts[w] & (~std::uint64_t{0} << (off % 64) << 1);
        while (!rest && ++w < starts.size()) rest = starts[w];
        if (rest) end = std::min(areaEnd, w * 64 + static_cast<std::size_t>(__builtin_ctzll(rest)));
        if (!parseObject(off, end, objects_[i], error)) return false;
    }
    // Every reference must name an existing object.
    for (const Object& o : objects_) {
        // parseObject() has already made sure the references lie inside the object. Only their
        // range is checked here, so a container may name itself, and code that descends has to
        // limit its own depth.
        if (o.kind != Kind::Array && o.kind != Kind::Dictionary) continue;
        std::size_t refs = o.kind == Kind::Dictionary ? 2 * std::size_t{o.count} : o.count;
        for (std::size_t r = 0; r < refs; ++r)
            if (ref(o.payload + r * refSize_) >= n) return fail(error, "reference out of range");
    }
    top_ = static_cast<std::size_t>(topObject);
    return true;
}

// Decodes the object in bytes `offset` up to but not including `end`. At least one byte is there,
// as starts are distinct and lie before the table. Trailing bytes the object does not use are
// ignored.
bool BinaryPlistReader::parseObject(std::size_t offset, std::size_t end, Object& o, std::string* error)
{
    std::size_t p = offset;
    std::uint8_t marker = bytes_[p++];
    std::uint8_t high = marker & 0xF0, low = marker & 0x0F;
    auto avail = [&] { return end - p; };

    // Count from the low nibble, or from the integer object that follows it.
    auto readCount = [&](std::size_t& count) {
        if (low != 0x0F) {
            count = low;
            return true;
        }
        if (avail() < 1) return fail(error, "truncated count");
        std::uint8_t m = bytes_[p++];
        if ((m & 0xF0) != kInt || (m & 0x0F) > 3) return fail(error, "bad count");
        unsigned w = 1u << (m & 0x0F);
        if (avail() < w) return fail(error, "truncated count");
        std::uint64_t c = readBigEndian(bytes_ + p, w);
        p += w;
        // Anything counted takes at least one byte, so this bounds the count before it is
        // narrowed. A count from the nibble skips this check, which is why the cases below compare
        // with avail() again.
        if (c > avail()) return fail(error, "count larger than the object");
        count = static_cast<std::size_t>(c);
        return true;
    };

    switch (high) {
    case kBool:
        if (marker != 0x08 && marker != 0x09) return fail(error, "unsupported object kind");
        o.kind = Kind::Bool;
        o.integer = marker == 0x09;
        return true;
    case kInt: {
        if (low > 4) return fail(error, "bad integer width");
        unsigned w = 1u << low;
        if (avail() < w) return fail(error, "truncated integer");
        o.kind = Kind::Integer;
        if (w == 16) {
            std::uint64_t hi = readBigEndian(bytes_ + p, 8), lo = readBigEndian(bytes_ + p + 8, 8);
            // A 16-byte integer is accepted only if its upper half merely extends the sign of the
            // lower: all zero for values from 0, all ones for negative ones.
            bool fits = (hi == 0 && lo <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ||
                        (hi == ~std::uint64_t{0} && (lo >> 63) == 1);
            if (!fits) return fail(error, "integer out of range");
            o.integer = static_cast<std::int64_t>(lo);
        } else {
            std::uint64_t v = readBigEndian(bytes_ + p, w);
            o.integer = static_cast<std::int64_t>(v);  // 8 bytes are signed, shorter ones unsigned
        }
        return true;
    }
    case kReal: {
        if (low != 2 && low != 3) return fail(error, "bad real width");
        unsigned w = 1u << low;
        if (avail() < w) return fail(error, "truncated real");
        o.kind = Kind::Real;
        // The 32-bit value is widened to double, and `real32` remembers its origin so that a
        // caller can write it back in the same width.
        if (w == 4) {
            auto bits = static_cast<std::uint32_t>(readBigEndian(bytes_ + p, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            o.real = f;
            o.real32 = true;
        } else {
            std::uint64_t bits = readBigEndian(bytes_ + p, 8);
            std::memcpy(&o.real, &bits, 8);
        }
        return true;
    }
    case kData: {
        std::size_t c;
        if (!readCount(c)) return false;
        if (c > avail()) return fail(error, "truncated data");
        o.kind = Kind::Data;
        o.payload = static_cast<std::uint32_t>(p);
        o.count = static_cast<std::uint32_t>(c);
        return true;
    }
    case kAscii:
    case kUtf16: {
        std::size_t c;
        if (!readCount(c)) return false;
        o.kind = Kind::String;
        if (high == kAscii) {
            // Read in place.
            if (c > avail()) return fail(error, "truncated string");
            // Or-ing gathers the top bits without a branch per byte. The mask tests all eight byte
            // positions, and the leftover bytes of the tail loop land in the lowest one.
            std::uint64_t high = 0;  // the top bits of all characters, a word at a time
            std::size_t k = 0;
            for (; k + 8 <= c; k += 8) {
                std::uint64_t w;
                std::memcpy(&w, bytes_ + p + k, 8);
                high |= w;
            }
            for (; k < c; ++k) high |= bytes_[p + k];
            if (high & 0x8080808080808080ull) return fail(error, "non-ASCII byte in an ASCII string");
            o.payload = static_cast<std::uint32_t>(p);
            o.count = static_cast<std::uint32_t>(c);
            return true;
        }
        std::string s;
        // Each unit takes two bytes, so half the room is the limit; 2 * c could overflow if it
        // came first.
        if (c > avail() / 2) return fail(error, "truncated string");
        for (std::size_t k = 0; k < c; ++k) {
            std::uint32_t u = static_cast<std::uint32_t>(readBigEndian(bytes_ + p + 2 * k, 2));
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 >= c) return fail(error, "unpaired surrogate");
                auto u2 = static_cast<std::uint32_t>(readBigEndian(bytes_ + p + 2 * (k + 1), 2));
                if (u2 < 0xDC00 || u2 > 0xDFFF) return fail(error, "unpaired surrogate");
                u = 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00);
                ++k;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return fail(error, "unpaired surrogate");
            }
            textutil::appendUtf8(s, u);
        }
        // Converted once here so that string() can hand out a view in both cases. `payload` is now
        // an index into strings_, not a byte position.
        o.converted = true;
        o.payload = static_cast<std::uint32_t>(strings_.size());
        strings_.push_back(std::move(s));
        return true;
    }
    case kUid: {
        unsigned w = low + 1u;
        if (w > 8) return fail(error, "bad UID width");
        if (avail() < w) return fail(error, "truncated UID");
        std::uint64_t v = readBigEndian(bytes_ + p, w);
        // UIDs share the signed `integer` field, so larger ones would turn negative there.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(error, "UID out of range");
        o.kind = Kind::Uid;
        o.integer = static_cast<std::int64_t>(v);
        return true;
    }
    case kArray:
    case kDict: {
        std::size_t c;
        if (!readCount(c)) return false;
        std::size_t refs = high == kDict ? 2 : 1;
        // An array item takes one reference, a dictionary entry two: with 10 bytes left and
        // two-byte references, 10 / 2 / 2 allows 2 entries.
        if (c > avail() / refSize_ / refs) return fail(error, "truncated container");
        o.kind = high == kDict ? Kind::Dictionary : Kind::Array;
        o.payload = static_cast<std::uint32_t>(p);
        o.count = static_cast<std::uint32_t>(c);
        return true;
    }
    default:
        return fail(error, "unsupported object kind");
    }
}

std::string_view BinaryPlistReader::string(std::size_t i) const
{
    const Object& o = objects_[i];
    if (o.kind != Kind::String) return {};
    if (o.converted) return strings_[o.payload];
    return {reinterpret_cast<const char*>(bytes_ + o.payload), o.count};
}

std::size_t BinaryPlistReader::dataSize(std::size_t i) const
{
    return objects_[i].kind == Kind::Data ? objects_[i].count : 0;
}

std::vector<std::uint8_t> BinaryPlistReader::data(std::size_t i) const
{
    const Object& o = objects_[i];
    if (o.kind != Kind::Data) return {};
    return {bytes_ + o.payload, bytes_ + o.payload + o.count};
}

std::optional<std::size_t> BinaryPlistReader::lookup(std::size_t dict, std::string_view k) const
{
    if (objects_[dict].kind != Kind::Dictionary) return std::nullopt;
    // The first matching entry wins if a key occurs twice. Keys that are not strings are passed
    // over, as string() would answer them with an empty text that could match an empty `k`.
    for (std::size_t e = 0; e < objects_[dict].count; ++e) {
        std::size_t kk = key(dict, e);
        if (objects_[kk].kind == Kind::String && string(kk) == k) return value(dict, e);
    }
    return std::nullopt;
}
