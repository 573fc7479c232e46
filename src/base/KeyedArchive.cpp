#include "base/KeyedArchive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/BinaryPlist.h"

namespace {

// ---------------------------------------------------------------- writing

class Archiver {
public:
    std::vector<std::uint8_t> run(const Value& root)
    {
        objects_.push_back(Entry(Entry::Kind::Leaf, Value("$null")));
        std::uint64_t rootUid = encode(root);

        BinaryPlistWriter w;
        std::vector<BinaryPlistWriter::Ref> objectRefs;
        objectRefs.reserve(objects_.size());
        for (const Entry& e : objects_) objectRefs.push_back(write(w, e));
        auto objectsArray = w.addArray(std::move(objectRefs));
        auto topDict = w.addDictionary({{w.addString("root"), w.addUid(rootUid)}});
        auto top = w.addDictionary({{w.addString("$version"), w.addInteger(100000)},
                                    {w.addString("$archiver"), w.addString("NSKeyedArchiver")},
                                    {w.addString("$top"), topDict},
                                    {w.addString("$objects"), objectsArray}});
        return w.finish(top);
    }

private:
    struct Entry {
        enum class Kind { Leaf, Object, ClassDescription };
        Entry(Kind k, Value v = {}) : kind(k), leaf(std::move(v)) {}
        Kind kind;
        Value leaf;  // Leaf: string, number or data; Object: the bytes of mutable data
        // Object: keys to UIDs (a single UID, or a list of UIDs); ClassDescription: class chain.
        std::vector<std::pair<std::string, std::vector<std::uint64_t>>> fields;
        std::vector<std::string> classes;
        std::uint64_t classUid = 0;
        bool listField(std::size_t i) const { return listFields_.count(i) != 0; }
        std::unordered_set<std::size_t> listFields_;
    };

    std::uint64_t addEntry(Entry e)
    {
        objects_.push_back(std::move(e));
        return objects_.size() - 1;
    }

    std::uint64_t classFor(const std::string& name, const std::string& base)
    {
        auto it = classUids_.find(name);
        if (it != classUids_.end()) return it->second;
        Entry e(Entry::Kind::ClassDescription);
        e.classes.push_back(name);
        if (!base.empty()) e.classes.push_back(base);
        e.classes.push_back("NSObject");
        std::uint64_t uid = addEntry(std::move(e));
        classUids_[name] = uid;
        return uid;
    }

    std::uint64_t leaf(const Value& v, const std::string& uniqueKey)
    {
        if (!uniqueKey.empty()) {
            auto it = leafUids_.find(uniqueKey);
            if (it != leafUids_.end()) return it->second;
        }
        std::uint64_t uid = addEntry(Entry(Entry::Kind::Leaf, v));
        if (!uniqueKey.empty()) leafUids_[uniqueKey] = uid;
        return uid;
    }

    std::uint64_t encode(const Value& v)
    {
        switch (v.type()) {
        case Value::Type::Null:
            return 0;
        case Value::Type::String:
            return leaf(v, "s" + v.string());
        case Value::Type::Bool:
            return leaf(v, v.boolValue() ? "b1" : "b0");
        case Value::Type::Integer:
            return leaf(v, "i" + std::to_string(v.integerValue()));
        case Value::Type::Real:
            // Distinct objects per kind of real; sharing them is only an optimisation.
            return leaf(v, {});
        case Value::Type::Data: {
            if (!v.isMutable()) return leaf(v, {});
            std::uint64_t uid = addEntry(Entry(Entry::Kind::Object));
            // The bytes sit inside the object, as the platform's archiver writes them.
            std::uint64_t cls = classFor("NSMutableData", "NSData");
            objects_[uid].leaf = Value::data(v.bytes());
            objects_[uid].classUid = cls;
            return uid;
        }
        case Value::Type::Array:
        case Value::Type::OrderedSet: {
            // The container takes its UID before its elements, as the platform's archiver does.
            std::uint64_t uid = addEntry(Entry(Entry::Kind::Object));
            std::vector<std::uint64_t> items;
            for (const Value& item : v.list()) items.push_back(encode(item));
            std::uint64_t cls =
                v.isArray()
                    ? (v.isMutable() ? classFor("NSMutableArray", "NSArray") : classFor("NSArray", ""))
                    : (v.isMutable() ? classFor("NSMutableOrderedSet", "NSOrderedSet") : classFor("NSOrderedSet", ""));
            Entry& e = objects_[uid];
            e.classUid = cls;
            if (v.isArray()) {
                e.fields.push_back({"NS.objects", items});
                e.listFields_.insert(0);
            } else {
                for (std::size_t i = 0; i < items.size(); ++i)
                    e.fields.push_back({"NS.object." + std::to_string(i), {items[i]}});
            }
            return uid;
        }
        case Value::Type::Dictionary: {
            std::uint64_t uid = addEntry(Entry(Entry::Kind::Object));
            std::vector<std::uint64_t> keys, values;
            for (const auto& [k, item] : v.entries()) {
                keys.push_back(encode(Value(k)));
                values.push_back(encode(item));
            }
            std::uint64_t cls =
                v.isMutable() ? classFor("NSMutableDictionary", "NSDictionary") : classFor("NSDictionary", "");
            Entry& e = objects_[uid];
            e.classUid = cls;
            e.fields.push_back({"NS.keys", keys});
            e.fields.push_back({"NS.objects", values});
            e.listFields_.insert(0);
            e.listFields_.insert(1);
            return uid;
        }
        }
        return 0;
    }

    static BinaryPlistWriter::Ref write(BinaryPlistWriter& w, const Entry& e)
    {
        switch (e.kind) {
        case Entry::Kind::Leaf:
            switch (e.leaf.type()) {
            case Value::Type::String:
                return w.addString(e.leaf.string());
            case Value::Type::Bool:
                return w.addBool(e.leaf.boolValue());
            case Value::Type::Integer:
                return w.addInteger(e.leaf.integerValue());
            case Value::Type::Real:
                return e.leaf.isFloat32() ? w.addReal32(e.leaf.floatValue()) : w.addReal(e.leaf.doubleValue());
            case Value::Type::Data:
                return w.addData(e.leaf.bytes());
            default:
                return w.addString("$null");
            }
        case Entry::Kind::ClassDescription: {
            std::vector<BinaryPlistWriter::Ref> names;
            for (const auto& c : e.classes) names.push_back(w.addString(c));
            auto chain = w.addArray(std::move(names));
            return w.addDictionary(
                {{w.addString("$classes"), chain}, {w.addString("$classname"), w.addString(e.classes.front())}});
        }
        case Entry::Kind::Object: {
            std::vector<std::pair<BinaryPlistWriter::Ref, BinaryPlistWriter::Ref>> entries;
            if (e.leaf.isData()) entries.push_back({w.addString("NS.data"), w.addData(e.leaf.bytes())});
            for (std::size_t i = 0; i < e.fields.size(); ++i) {
                const auto& [name, uids] = e.fields[i];
                BinaryPlistWriter::Ref value;
                if (e.listField(i)) {
                    std::vector<BinaryPlistWriter::Ref> refs;
                    for (auto u : uids) refs.push_back(w.addUid(u));
                    value = w.addArray(std::move(refs));
                } else {
                    value = w.addUid(uids.front());
                }
                entries.push_back({w.addString(name), value});
            }
            entries.push_back({w.addString("$class"), w.addUid(e.classUid)});
            return w.addDictionary(std::move(entries));
        }
        }
        return 0;
    }

    std::vector<Entry> objects_;
    std::unordered_map<std::string, std::uint64_t> classUids_;
    std::unordered_map<std::string, std::uint64_t> leafUids_;
};

// ---------------------------------------------------------------- reading

enum class ClassKind {
    Unknown,
    Dictionary,
    MutableDictionary,
    Array,
    MutableArray,
    OrderedSet,
    MutableOrderedSet,
    String,
    MutableString,
    Data,
    MutableData
};

class Unarchiver {
public:
    Unarchiver(const BinaryPlistReader& r, const KeyedArchiveLimits& limits) : r_(r), limits_(limits) {}

    std::optional<Value> run(std::string& error)
    {
        std::size_t top = r_.top();
        if (r_.kind(top) != BinaryPlistReader::Kind::Dictionary) return failed(error, "top object is not a dictionary");
        auto archiver = r_.lookup(top, "$archiver");
        if (!archiver || r_.kind(*archiver) != BinaryPlistReader::Kind::String ||
            r_.string(*archiver) != "NSKeyedArchiver")
            return failed(error, "not a keyed archive");
        auto version = r_.lookup(top, "$version");
        if (!version || r_.kind(*version) != BinaryPlistReader::Kind::Integer)
            return failed(error, "keyed archive without a version");
        auto topDict = r_.lookup(top, "$top");
        if (!topDict || r_.kind(*topDict) != BinaryPlistReader::Kind::Dictionary)
            return failed(error, "keyed archive without $top");
        auto root = r_.lookup(*topDict, "root");
        if (!root || r_.kind(*root) != BinaryPlistReader::Kind::Uid)
            return failed(error, "keyed archive without a root");
        auto objects = r_.lookup(top, "$objects");
        if (!objects || r_.kind(*objects) != BinaryPlistReader::Kind::Array)
            return failed(error, "keyed archive without $objects");
        objects_ = *objects;
        Value out;
        std::uint64_t hash;
        if (!decode(r_.uid(*root), 0, out, hash)) return failed(error, error_.c_str());
        return out;
    }

private:
    static std::optional<Value> failed(std::string& error, const char* why)
    {
        error = why;
        return std::nullopt;
    }
    bool fail(const char* why)
    {
        error_ = why;
        return false;
    }

    // The UID stored at `index`, which must be a UID object.
    bool uidAt(std::size_t index, std::uint64_t& uid)
    {
        if (r_.kind(index) != BinaryPlistReader::Kind::Uid) return fail("reference is not a UID");
        uid = r_.uid(index);
        return true;
    }

    bool chargeBytes(std::size_t n)
    {
        expanded_ += n;
        if (expanded_ > limits_.maxExpandedBytes) return fail("archive expands beyond its limit");
        return true;
    }

    ClassKind classOf(std::size_t wrapper)
    {
        auto cls = r_.lookup(wrapper, "$class");
        if (!cls || r_.kind(*cls) != BinaryPlistReader::Kind::Uid) return ClassKind::Unknown;
        std::uint64_t uid = r_.uid(*cls);
        if (uid == 0 || uid >= r_.count(objects_)) return ClassKind::Unknown;
        std::size_t desc = r_.element(objects_, static_cast<std::size_t>(uid));
        auto cached = classCache_.find(desc);
        if (cached != classCache_.end()) return cached->second;
        ClassKind kind = ClassKind::Unknown;
        if (r_.kind(desc) == BinaryPlistReader::Kind::Dictionary) {
            auto name = r_.lookup(desc, "$classname");
            if (name && r_.kind(*name) == BinaryPlistReader::Kind::String) {
                static const std::map<std::string, ClassKind, std::less<>> known = {
                    {"NSDictionary", ClassKind::Dictionary},
                    {"NSMutableDictionary", ClassKind::MutableDictionary},
                    {"NSArray", ClassKind::Array},
                    {"NSMutableArray", ClassKind::MutableArray},
                    {"NSOrderedSet", ClassKind::OrderedSet},
                    {"NSMutableOrderedSet", ClassKind::MutableOrderedSet},
                    {"NSString", ClassKind::String},
                    {"NSMutableString", ClassKind::MutableString},
                    {"NSData", ClassKind::Data},
                    {"NSMutableData", ClassKind::MutableData}};
                auto it = known.find(r_.string(*name));
                if (it != known.end()) kind = it->second;
            }
        }
        classCache_[desc] = kind;
        return kind;
    }

    // Decodes the list of UIDs stored in an array object of the property list.
    bool decodeUidList(std::size_t array, std::size_t depth, Value::List& out, std::vector<std::uint64_t>& hashes)
    {
        if (r_.kind(array) != BinaryPlistReader::Kind::Array) return fail("object list is not an array");
        std::size_t n = r_.count(array);
        out.reserve(n);
        hashes.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t uid;
            if (!uidAt(r_.element(array, k), uid)) return false;
            Value item;
            std::uint64_t hash;
            if (!decode(uid, depth + 1, item, hash)) return false;
            out.push_back(std::move(item));
            hashes.push_back(hash);
        }
        return true;
    }

    // Decodes the value at `uid`, with a hash of it that equal values share (Value's
    // equality: dictionaries whatever their order, reals by value). Each hash is made once,
    // from the hashes of the parts, so sets and dictionaries are built in linear time.
    bool decode(std::uint64_t uid, std::size_t depth, Value& out, std::uint64_t& hash)
    {
        if (depth > limits_.maxDepth) return fail("archive nested too deeply");
        if (++decoded_ > limits_.maxObjects) return fail("archive holds too many values");
        if (uid == 0) return fail("nil value in the archive");
        if (uid >= r_.count(objects_)) return fail("UID out of range");
        std::size_t index = r_.element(objects_, static_cast<std::size_t>(uid));

        switch (r_.kind(index)) {
        case BinaryPlistReader::Kind::String:
            if (!chargeBytes(r_.string(index).size())) return false;
            out = Value(r_.string(index));
            hash = leafHash(out);
            return true;
        case BinaryPlistReader::Kind::Bool:
            out = Value(r_.boolValue(index));
            hash = leafHash(out);
            return true;
        case BinaryPlistReader::Kind::Integer:
            out = Value(static_cast<long long>(r_.integer(index)));
            hash = leafHash(out);
            return true;
        case BinaryPlistReader::Kind::Real:
            out = r_.isReal32(index) ? Value::real32(static_cast<float>(r_.real(index))) : Value(r_.real(index));
            hash = leafHash(out);
            return true;
        case BinaryPlistReader::Kind::Data:
            if (!chargeBytes(r_.dataSize(index))) return false;
            out = Value::data(r_.data(index));
            hash = leafHash(out);
            return true;
        case BinaryPlistReader::Kind::Dictionary:
            break;
        default:
            return fail("unexpected object in the archive");
        }

        // An object with a class. A UID decoded before is shared: allowed for strings and
        // data (their value is cached), refused for containers, which also rules out cycles.
        auto cached = leafCache_.find(uid);
        if (cached != leafCache_.end()) {
            if (!chargeBytes(cached->second.isString() ? cached->second.string().size()
                                                       : cached->second.bytes().size()))
                return false;
            out = cached->second;
            hash = leafHash(out);
            return true;
        }
        if (!visitedUids_.insert(uid).second) return fail("shared or cyclic container in the archive");
        // Two UIDs naming one property-list object would let one object be read many times.
        if (!visitedObjects_.insert(index).second) return fail("object shared between UIDs");

        ClassKind kind = classOf(index);
        switch (kind) {
        case ClassKind::String:
        case ClassKind::MutableString: {
            auto s = r_.lookup(index, "NS.string");
            if (!s || r_.kind(*s) != BinaryPlistReader::Kind::String) return fail("string object without text");
            if (!chargeBytes(r_.string(*s).size())) return false;
            out = Value(r_.string(*s));
            hash = leafHash(out);
            leafCache_[uid] = out;
            return true;
        }
        case ClassKind::Data:
        case ClassKind::MutableData: {
            auto d = r_.lookup(index, "NS.data");
            if (!d || r_.kind(*d) != BinaryPlistReader::Kind::Data) return fail("data object without bytes");
            if (!chargeBytes(r_.dataSize(*d))) return false;
            out = Value::data(r_.data(*d), kind == ClassKind::MutableData);
            hash = leafHash(out);
            leafCache_[uid] = out;
            return true;
        }
        case ClassKind::Array:
        case ClassKind::MutableArray: {
            auto items = r_.lookup(index, "NS.objects");
            Value::List list;
            std::vector<std::uint64_t> hashes;
            if (items && !decodeUidList(*items, depth, list, hashes)) return false;
            out = Value::array(std::move(list), kind == ClassKind::MutableArray);
            hash = listHash(kArrayTag, hashes);
            return true;
        }
        case ClassKind::OrderedSet:
        case ClassKind::MutableOrderedSet: {
            Value::List list;
            std::vector<std::uint64_t> hashes;
            if (auto items = r_.lookup(index, "NS.objects")) {
                if (!decodeUidList(*items, depth, list, hashes)) return false;
            } else if (!decodeNumberedObjects(index, depth, list, hashes)) {
                return false;
            }
            // A set holds no repeats: the first of equal elements stays. Equal elements have
            // equal hashes, so each element is compared only with those that share its hash.
            Value::List unique;
            std::vector<std::uint64_t> uniqueHashes;
            std::unordered_multimap<std::uint64_t, std::size_t> byHash;
            for (std::size_t k = 0; k < list.size(); ++k) {
                auto [first, last] = byHash.equal_range(hashes[k]);
                bool repeat = std::any_of(first, last, [&](const auto& e) { return unique[e.second] == list[k]; });
                if (repeat) continue;
                byHash.emplace(hashes[k], unique.size());
                unique.push_back(std::move(list[k]));
                uniqueHashes.push_back(hashes[k]);
            }
            // Built in place: Value::orderedSet would check every element against all before it.
            out = Value::orderedSet({}, kind == ClassKind::MutableOrderedSet);
            out.list() = std::move(unique);
            hash = listHash(kSetTag, uniqueHashes);
            return true;
        }
        case ClassKind::Dictionary:
        case ClassKind::MutableDictionary: {
            auto keys = r_.lookup(index, "NS.keys");
            auto values = r_.lookup(index, "NS.objects");
            Value::List keyList, valueList;
            std::vector<std::uint64_t> keyHashes, valueHashes;
            if (keys && !decodeUidList(*keys, depth, keyList, keyHashes)) return false;
            if (values && !decodeUidList(*values, depth, valueList, valueHashes)) return false;
            if (keyList.size() != valueList.size()) return fail("dictionary with unequal key and value counts");
            // A repeated key keeps its first place and takes the later value, as Value::set
            // does, through an index instead of a search of the entries for every key.
            Value::Entries entries;
            std::vector<std::uint64_t> entryHashes;
            std::unordered_map<std::string_view, std::size_t> position;
            entries.reserve(keyList.size());
            entryHashes.reserve(keyList.size());
            position.reserve(keyList.size());
            for (std::size_t k = 0; k < keyList.size(); ++k) {
                if (!keyList[k].isString()) return fail("dictionary key is not a string");
                std::uint64_t entryHash = mix(keyHashes[k], valueHashes[k]);
                auto [at, inserted] = position.emplace(keyList[k].string(), entries.size());
                if (!inserted) {
                    entries[at->second].second = std::move(valueList[k]);
                    entryHashes[at->second] = entryHash;
                    continue;
                }
                entries.emplace_back(keyList[k].string(), std::move(valueList[k]));
                entryHashes.push_back(entryHash);
            }
            out = Value::dictionary({}, kind == ClassKind::MutableDictionary);
            out.entries() = std::move(entries);
            // Dictionaries are equal whatever their order: a sum of the entries' hashes.
            hash = kDictionaryTag;
            for (std::uint64_t h : entryHashes) hash += h;
            hash = mix(kDictionaryTag, hash);
            return true;
        }
        case ClassKind::Unknown:
            break;
        }
        return fail("object of a class that is not accepted");
    }

    static constexpr std::uint64_t kArrayTag = 6, kSetTag = 7, kDictionaryTag = 8;

    static std::uint64_t mix(std::uint64_t a, std::uint64_t b)
    {
        // splitmix64's finaliser over the pair.
        std::uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    static std::uint64_t listHash(std::uint64_t tag, const std::vector<std::uint64_t>& items)
    {
        std::uint64_t h = mix(tag, items.size());
        for (std::uint64_t item : items) h = mix(h, item);
        return h;
    }

    static std::uint64_t leafHash(const Value& v)
    {
        switch (v.type()) {
        case Value::Type::Bool:
            return mix(1, v.boolValue() ? 1 : 0);
        case Value::Type::Integer:
            return mix(2, static_cast<std::uint64_t>(v.integerValue()));
        case Value::Type::Real: {
            double d = v.doubleValue();
            if (d == 0.0) d = 0.0;  // 0.0 and -0.0 are equal
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mix(3, bits);
        }
        case Value::Type::String:
            return mix(4, std::hash<std::string_view>()(v.string()));
        case Value::Type::Data: {
            const auto& b = v.bytes();
            return mix(
                5, std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
        }
        default:
            return 0;
        }
    }

    // Ordered sets written as "NS.object.0", "NS.object.1", ... in one pass over the keys.
    bool decodeNumberedObjects(std::size_t wrapper, std::size_t depth, Value::List& out,
                               std::vector<std::uint64_t>& hashes)
    {
        static constexpr std::string_view prefix = "NS.object.";
        std::map<std::size_t, std::uint64_t> byIndex;
        for (std::size_t e = 0; e < r_.count(wrapper); ++e) {
            std::size_t k = r_.key(wrapper, e);
            if (r_.kind(k) != BinaryPlistReader::Kind::String) return fail("object key is not a string");
            const std::string& name = r_.string(k);
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            std::string_view digits = std::string_view(name).substr(prefix.size());
            if (digits.empty() || digits.size() > 9) return fail("bad element key");
            std::size_t i = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return fail("bad element key");
                i = i * 10 + static_cast<std::size_t>(c - '0');
            }
            std::uint64_t uid;
            if (!uidAt(r_.value(wrapper, e), uid)) return false;
            if (!byIndex.emplace(i, uid).second) return fail("repeated element key");
        }
        std::size_t expect = 0;
        for (const auto& [i, uid] : byIndex) {
            if (i != expect++) return fail("gap in the element keys");
            Value item;
            std::uint64_t hash;
            if (!decode(uid, depth + 1, item, hash)) return false;
            out.push_back(std::move(item));
            hashes.push_back(hash);
        }
        return true;
    }

    const BinaryPlistReader& r_;
    const KeyedArchiveLimits& limits_;
    std::size_t objects_ = 0;
    std::size_t decoded_ = 0;
    std::size_t expanded_ = 0;
    std::string error_;
    std::unordered_set<std::uint64_t> visitedUids_;
    std::unordered_set<std::size_t> visitedObjects_;
    std::unordered_map<std::uint64_t, Value> leafCache_;
    std::unordered_map<std::size_t, ClassKind> classCache_;
};

}  // namespace

std::vector<std::uint8_t> archiveKeyed(const Value& root) { return Archiver().run(root); }

std::optional<Value> unarchiveKeyed(const std::uint8_t* bytes, std::size_t size, std::string* error,
                                    const KeyedArchiveLimits& limits)
{
    std::string why;
    std::optional<Value> result;
    if (size > limits.maxBytes) {
        why = "archive larger than its limit";
    } else {
        BinaryPlistReader reader;
        if (reader.parse(bytes, size, limits.maxObjects, &why)) result = Unarchiver(reader, limits).run(why);
    }
    if (!result && error) *error = why;
    return result;
}
