/*
 * Converts between a Value tree and a keyed archive: a binary property list whose $objects array
 * holds the values side by side, each named by its position, the UID. Archiver walks the tree,
 * collects entries in objects_ and writes them once all UIDs are known. Unarchiver checks the
 * outer frame, then follows UIDs recursively from the root, with enter() and chargeBytes()
 * counting against the limits. A failure at any depth ends the decode with one message and no
 * partial result. Ordered sets and dictionaries drop repeats while they are built, helped by
 * hashes that decode() passes up from the parts.
 */
#include "base/KeyedArchive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/BinaryPlist.h"
#include "base/HashIndex.h"
#include "base/SipHash.h"

namespace {

// ---------------------------------------------------------------- writing

class Archiver {
public:
    std::vector<std::uint8_t> run(const Value& root)
    {
        // This entry must go in first, because encode() returns UID 0 for null and the other UIDs
        // are positions after it. A real string "$null" still gets a UID of its own, since leaf()
        // shares only what it added itself.
        objects_.push_back(Entry(Entry::Kind::Leaf, Value("$null")));
        std::uint64_t rootUid = encode(root);

        BinaryPlistWriter w;
        std::vector<BinaryPlistWriter::Ref> objectRefs;
        objectRefs.reserve(objects_.size());
        // Runs only after encode() has finished, since a container's entry is filled in after its
        // children. Entries go out in the order of objects_, which makes the position in $objects
        // equal to the UID; skipping or sorting one would shift the references.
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
    // One future element of $objects. It refers to other entries by UID, not by writer reference,
    // so it can name entries that come later or are not filled in yet.
    struct Entry {
        enum class Kind { Leaf, Object, ClassDescription };
        Entry(Kind k, Value v = {}) : kind(k), leaf(std::move(v)) {}
        Kind kind;
        Value leaf;  // Leaf: string, number or data; Object: the bytes of mutable data
        // Object: keys to UIDs (a single UID, or a list of UIDs); ClassDescription: class chain.
        std::vector<std::pair<std::string, std::vector<std::uint64_t>>> fields;
        std::vector<std::string> classes;
        std::uint64_t classUid = 0;
        // Tells whether field i is written as an array. The mark is needed because a list of one
        // UID looks just like a single UID, and an empty list has no front() for write() to take.
        bool listField(std::size_t i) const { return listFields_.count(i) != 0; }
        std::unordered_set<std::size_t> listFields_;
    };

    // The returned UID stays good while objects_ grows, but a reference to an entry may not.
    // Callers therefore keep the UID and look the entry up again after adding others.
    std::uint64_t addEntry(Entry e)
    {
        objects_.push_back(std::move(e));
        return objects_.size() - 1;
    }

    // Gives one description per class name in an archive. The chain runs upwards: "NSMutableArray"
    // with base "NSArray" gives NSMutableArray, NSArray, NSObject, and an empty base leaves the
    // class and NSObject. The base matters only on the first call for a name.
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

    // The unique key starts with a letter for the type, so the string "b1" (key "sb1") and the
    // boolean true (key "b1") stay apart. An empty key turns sharing off and adds a new entry each
    // time.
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

    // Adds a value and what it holds, and returns its UID. For an immutable {"a": 1} as the root,
    // the dictionary takes UID 1, the key 2, the number 3 and the class description 4. A container
    // gets a new entry at each occurrence, even when an equal one was added before. decodeObject()
    // depends on that, because it refuses a container UID it has already met.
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
            // Bytes in the leaf of an Object entry are what makes write() add an NS.data field.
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
            // Taken only after the children and the class are in: those calls grow objects_, and a
            // reference from before them could dangle.
            Entry& e = objects_[uid];
            e.classUid = cls;
            // An array has one list field, while an ordered set has one single-UID field per
            // element, the layout that numberedUids() reads back. An empty ordered set is
            // therefore written with nothing but its class.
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
            // Keys and values are encoded in turn, so their UIDs interleave, but the two lists
            // stay parallel: keys[i] belongs to values[i].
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
                // Keeps the width of a real, so that decode() can tell the two apart again and
                // rebuild the narrow one with Value::real32().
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
            // True for mutable data only; the containers leave this member at its default.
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
    // These values pass through std::int8_t in classCache_, where -1 stands for a class not looked
    // up yet. Unknown is a real answer and is cached like the others.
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

// `n` numbers, on the stack for short lists.
template <typename T> class Numbers {
public:
    // Up to 8 numbers live in inline_, more in heap_, and both start as zeros. p_ points into the
    // object itself or its vector, which is why copying is deleted: a copied p_ would still point
    // at the source.
    explicit Numbers(std::size_t n)
    {
        if (n > kInline) {
            heap_.resize(n);
            p_ = heap_.data();
        }
    }
    Numbers(const Numbers&) = delete;
    Numbers& operator=(const Numbers&) = delete;
    T& operator[](std::size_t i) { return p_[i]; }
    const T* data() const { return p_; }

private:
    static constexpr std::size_t kInline = 8;
    T inline_[kInline] = {};
    std::vector<T> heap_;
    T* p_ = inline_;
};

// Decodes one archive. It holds references to the reader and the limits, so both must outlive it.
// run() does not reset the counters or the leaf cache, so an instance serves a single run.
class Unarchiver {
public:
    Unarchiver(const BinaryPlistReader& r, const KeyedArchiveLimits& limits)
        : r_(r),
          limits_(limits),
          key_(processSipKey())
    {
    }

    // Checks the frame from the outside in and sets `error` only on failure. The version has to be
    // an integer, but its value is not compared with anything.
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
        uidCount_ = r_.count(objects_);
        // uidState_ is indexed by UID, the other two tables by property-list object. Several UIDs
        // can name one object, so the two kinds of index must not be mixed. The tables keep their
        // size from here on, which lets decodeObject() hold a reference into uidState_ across its
        // recursion.
        uidState_.assign(uidCount_, 0);
        objectSeen_.assign(r_.objectCount(), 0);
        classCache_.assign(r_.objectCount(), kClassNotLooked);
        Value out;
        if (!decode(r_.uid(*root), 0, out, nullptr)) return failed(error, error_.c_str());
        return out;
    }

private:
    static std::optional<Value> failed(std::string& error, const char* why)
    {
        error = why;
        return std::nullopt;
    }
    // Returns false so that a check can end in "return fail(...)". Callers pass the false straight
    // up, so the message stored here is the one run() reports.
    bool fail(const char* why)
    {
        error_ = why;
        return false;
    }

    // Counts what decoding produces, not what the file holds: a string of 1,000 bytes named 500
    // times is charged 500,000. Callers charge before they build the value, so the limit also
    // prevents the copy that would exceed it.
    bool chargeBytes(std::size_t n)
    {
        expanded_ += n;
        if (expanded_ > limits_.maxExpandedBytes) return fail("archive expands beyond its limit");
        return true;
    }

    // The fields of an object's wrapper that the decoder reads, found in one pass over its
    // keys (the first of repeated keys counts, as a lookup would find it).
    struct Fields {
        std::optional<std::size_t> cls, objects, keys, string, data;
    };
    // The results are property-list indices, left unset where the key is absent. Unknown keys are
    // passed over, and the kind of each value found is left for the caller to check.
    Fields fieldsOf(std::size_t wrapper) const
    {
        Fields f;
        for (std::size_t e = 0, n = r_.count(wrapper); e < n; ++e) {
            std::size_t k = r_.key(wrapper, e);
            if (r_.kind(k) != BinaryPlistReader::Kind::String) continue;
            std::string_view name = r_.string(k);
            std::optional<std::size_t>* field = name == "$class"       ? &f.cls
                                                : name == "NS.objects" ? &f.objects
                                                : name == "NS.keys"    ? &f.keys
                                                : name == "NS.string"  ? &f.string
                                                : name == "NS.data"    ? &f.data
                                                                       : nullptr;
            if (field && !*field) *field = r_.value(wrapper, e);
        }
        return f;
    }

    // Goes by $classname alone; the $classes chain is not read. The answer, Unknown included, is
    // cached under the description's object index, so many objects of one class cost a single name
    // lookup.
    ClassKind classOf(const std::optional<std::size_t>& cls)
    {
        if (!cls || r_.kind(*cls) != BinaryPlistReader::Kind::Uid) return ClassKind::Unknown;
        std::uint64_t uid = r_.uid(*cls);
        if (uid == 0 || uid >= uidCount_) return ClassKind::Unknown;
        std::size_t desc = r_.element(objects_, static_cast<std::size_t>(uid));
        if (classCache_[desc] != kClassNotLooked) return static_cast<ClassKind>(classCache_[desc]);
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
        classCache_[desc] = static_cast<std::int8_t>(kind);
        return kind;
    }

    // An array object of UIDs, read in place: `count` items, each checked as it is taken.
    struct UidList {
        std::size_t array = 0;
        std::size_t count = 0;
    };
    bool uidList(const std::optional<std::size_t>& array, UidList& list)
    {
        list = {};
        if (!array) return true;  // no field: an empty list
        if (r_.kind(*array) != BinaryPlistReader::Kind::Array) return fail("object list is not an array");
        list = {*array, r_.count(*array)};
        return true;
    }
    bool uidAt(const UidList& list, std::size_t k, std::uint64_t& uid)
    {
        std::size_t item = r_.element(list.array, k);
        if (r_.kind(item) != BinaryPlistReader::Kind::Uid) return fail("reference is not a UID");
        uid = r_.uid(item);
        return true;
    }

    // Ordered sets written as "NS.object.0", "NS.object.1", ... in one pass over the keys.
    bool numberedUids(std::size_t wrapper, std::vector<std::uint64_t>& uids)
    {
        static constexpr std::string_view prefix = "NS.object.";
        constexpr std::uint64_t kNone = ~std::uint64_t{0};
        const std::size_t keys = r_.count(wrapper);
        std::size_t numbered = 0;
        // The key count includes others such as $class, so the list starts too long and is cut to
        // the number of elements at the end.
        uids.assign(keys, kNone);  // the numbers must run 0, 1, ... so each is below the key count
        for (std::size_t e = 0; e < keys; ++e) {
            std::size_t k = r_.key(wrapper, e);
            if (r_.kind(k) != BinaryPlistReader::Kind::String) return fail("object key is not a string");
            std::string_view name = r_.string(k);
            if (name.substr(0, prefix.size()) != prefix) continue;
            std::string_view digits = name.substr(prefix.size());
            // Nine digits keep i below 1,000,000,000, so the sum below cannot overflow.
            if (digits.empty() || digits.size() > 9) return fail("bad element key");
            std::size_t i = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return fail("bad element key");
                i = i * 10 + static_cast<std::size_t>(c - '0');
            }
            std::size_t item = r_.value(wrapper, e);
            if (r_.kind(item) != BinaryPlistReader::Kind::Uid) return fail("reference is not a UID");
            if (i >= keys) return fail("gap in the element keys");
            if (uids[i] != kNone) return fail("repeated element key");
            uids[i] = r_.uid(item);
            ++numbered;
        }
        // With the numbers 0, 1 and 3 beside $class, keys is 4 and numbered is 3. Cut to three
        // slots, slot 2 still holds kNone, which shows the gap. As repeats were refused above, a
        // list without kNone means the numbers ran from 0 to numbered - 1.
        uids.resize(numbered);
        for (std::uint64_t uid : uids)
            if (uid == kNone) return fail("gap in the element keys");
        return true;
    }

    // The checks every decoded value passes; gives the property-list object of `uid`.
    bool enter(std::uint64_t uid, std::size_t depth, std::size_t& index)
    {
        if (depth > limits_.maxDepth) return fail("archive nested too deeply");
        // Each mention of a value counts, repeats included, because a small file can name one
        // object many times. The same limit given to the parser bounds only the objects stored in
        // the file.
        if (++decoded_ > limits_.maxObjects) return fail("archive holds too many values");
        // UID 0 is the place of "$null", so nil is accepted neither as the root nor as an element,
        // key or value.
        if (uid == 0) return fail("nil value in the archive");
        if (uid >= uidCount_) return fail("UID out of range");
        index = r_.element(objects_, static_cast<std::size_t>(uid));
        return true;
    }

    // Decodes the value at `uid` into `out`. When `hash` is given, it also makes a hash of
    // the value that equal values share (Value's equality: dictionaries whatever their
    // order, reals by value), from the hashes of the parts, so sets are built in linear
    // time. Values outside any ordered set need no hash and get none.
    bool decode(std::uint64_t uid, std::size_t depth, Value& out, std::uint64_t* hash)
    {
        std::size_t index;
        if (!enter(uid, depth, index)) return false;
        // Plain objects become leaves at once. A property-list dictionary is an object with a
        // class and goes to decodeObject(), which makes its own hash. An array or a bare UID
        // standing directly in $objects is not a value and fails.
        switch (r_.kind(index)) {
        case BinaryPlistReader::Kind::String:
            if (!chargeBytes(r_.string(index).size())) return false;
            out = Value(r_.string(index));
            break;
        case BinaryPlistReader::Kind::Bool:
            out = Value(r_.boolValue(index));
            break;
        case BinaryPlistReader::Kind::Integer:
            out = Value(static_cast<long long>(r_.integer(index)));
            break;
        case BinaryPlistReader::Kind::Real:
            out = r_.isReal32(index) ? Value::real32(static_cast<float>(r_.real(index))) : Value(r_.real(index));
            break;
        case BinaryPlistReader::Kind::Data:
            if (!chargeBytes(r_.dataSize(index))) return false;
            out = Value::data(r_.data(index));
            break;
        case BinaryPlistReader::Kind::Dictionary:
            return decodeObject(uid, index, depth, out, hash);
        default:
            return fail("unexpected object in the archive");
        }
        if (hash) {
            // A plain leaf named many times hashes once.
            if (plainLeafHashes_.empty()) plainLeafHashes_.assign(r_.objectCount(), 0);
            std::uint64_t& known = plainLeafHashes_[index];
            if (!known) known = leafHash(out);
            *hash = known;
        }
        return true;
    }

    // An object with a class. A UID decoded before is shared: allowed for strings and data
    // (their value is cached), refused for containers, which also rules out cycles.
    bool decodeObject(std::uint64_t uid, std::size_t index, std::size_t depth, Value& out, std::uint64_t* hash)
    {
        // The state goes from 0 to kVisited and, for strings and data, on to kCachedLeaf or above.
        // kVisited is set before any child is decoded, so a container that reaches itself meets
        // its own mark and fails instead of recursing without end.
        std::uint32_t& state = uidState_[static_cast<std::size_t>(uid)];
        if (state >= kCachedLeaf) {
            const Value& cached = leafCache_[state - kCachedLeaf];
            if (!chargeBytes(cached.isString() ? cached.string().size() : cached.bytes().size())) return false;
            out = cached;
            if (hash) *hash = leafHash(out);
            return true;
        }
        if (state == kVisited) return fail("shared or cyclic container in the archive");
        state = kVisited;
        // Two UIDs naming one property-list object would let one object be read many times.
        if (objectSeen_[index]) return fail("object shared between UIDs");
        objectSeen_[index] = 1;

        const Fields fields = fieldsOf(index);
        ClassKind kind = classOf(fields.cls);
        switch (kind) {
        case ClassKind::String:
        case ClassKind::MutableString: {
            const auto& s = fields.string;
            if (!s || r_.kind(*s) != BinaryPlistReader::Kind::String) return fail("string object without text");
            if (!chargeBytes(r_.string(*s).size())) return false;
            // A mutable string comes out as an ordinary string Value. The mutable flag is carried
            // over for data and containers only.
            out = Value(r_.string(*s));
            cacheLeaf(state, out);
            if (hash) *hash = leafHash(out);
            return true;
        }
        case ClassKind::Data:
        case ClassKind::MutableData: {
            const auto& d = fields.data;
            if (!d || r_.kind(*d) != BinaryPlistReader::Kind::Data) return fail("data object without bytes");
            if (!chargeBytes(r_.dataSize(*d))) return false;
            out = Value::data(r_.data(*d), kind == ClassKind::MutableData);
            cacheLeaf(state, out);
            if (hash) *hash = leafHash(out);
            return true;
        }
        case ClassKind::Array:
        case ClassKind::MutableArray: {
            UidList items;
            if (!uidList(fields.objects, items)) return false;
            out = Value::array({}, kind == ClassKind::MutableArray);
            Value::List& list = out.list();
            list.reserve(items.count);
            SipStream h(key_);
            for (std::size_t k = 0; k < items.count; ++k) {
                std::uint64_t item, itemHash = 0;
                if (!uidAt(items, k, item)) return false;
                // Each element is decoded straight into its slot. Only this loop grows the list,
                // so list.back() stays valid while decode() fills it, however deep that goes.
                list.emplace_back();
                if (!decode(item, depth + 1, list.back(), hash ? &itemHash : nullptr)) return false;
                if (hash) h.add(itemHash);
            }
            // The order of the elements enters the hash through the stream. Whether the array is
            // mutable does not enter it.
            if (hash) *hash = mix(kArrayTag, h.finish());
            return true;
        }
        case ClassKind::OrderedSet:
        case ClassKind::MutableOrderedSet:
            return decodeOrderedSet(index, fields, depth, kind == ClassKind::MutableOrderedSet, out, hash);
        case ClassKind::Dictionary:
        case ClassKind::MutableDictionary:
            return decodeDictionary(fields, depth, kind == ClassKind::MutableDictionary, out, hash);
        case ClassKind::Unknown:
            break;
        }
        // One object of a class outside the table in classOf() fails the whole archive; it is not
        // skipped or replaced.
        return fail("object of a class that is not accepted");
    }

    // The state doubles as the cache position: the first leaf cached gets 2, the next 3, and
    // subtracting kCachedLeaf gives back positions 0 and 1.
    void cacheLeaf(std::uint32_t& state, const Value& v)
    {
        state = static_cast<std::uint32_t>(kCachedLeaf + leafCache_.size());
        leafCache_.push_back(v);
    }

    // Decodes the elements from either layout, then removes repeats. The elements are hashed even
    // when the caller wants no hash, because the search for repeats needs it. This is where
    // hashing is switched on for everything nested inside a set.
    bool decodeOrderedSet(std::size_t index, const Fields& fields, std::size_t depth, bool isMutable, Value& out,
                          std::uint64_t* hash)
    {
        UidList items;
        std::vector<std::uint64_t> numbered;
        // NS.objects wins when it is present, and numbered keys are then not looked at.
        if (fields.objects) {
            if (!uidList(fields.objects, items)) return false;
        } else if (!numberedUids(index, numbered)) {
            return false;
        }
        const std::size_t n = fields.objects ? items.count : numbered.size();
        out = Value::orderedSet({}, isMutable);
        Value::List& list = out.list();
        list.reserve(n);
        Numbers<std::uint64_t> hashes(n);
        // Numbering starts at 1, so the 0 that a mark begins with matches no set.
        const std::uint32_t set = ++sets_;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t item;
            if (fields.objects) {
                if (!uidAt(items, k, item)) return false;
            } else {
                item = numbered[k];
            }
            // A plain leaf (string, number, data) named again in this set is a repeat: it is
            // counted and charged as any value is, but not made and compared again.
            std::uint32_t* leafMark = plainLeafMark(item);
            // The mark is a shortcut, not the whole test. If set 1 holds a leaf and set 2, nested
            // inside it, holds the same leaf, the mark becomes 2. A later repeat in set 1 is then
            // decoded again and removed by the comparison further down.
            if (leafMark && *leafMark == set) {
                std::size_t index;
                if (!enter(item, depth + 1, index) || !chargeBytes(plainLeafBytes(index))) return false;
                continue;
            }
            if (leafMark) *leafMark = set;
            list.emplace_back();
            // The hash goes to the element's position in the list, not to k, because skipped
            // repeats pull the two apart: in X, X, Y with plain leaves, Y has k = 2 but position
            // 1.
            if (!decode(item, depth + 1, list.back(), &hashes[list.size() - 1])) return false;
        }
        // A set holds no repeats: the first of equal elements stays, the later ones moving
        // up. Equal elements have equal hashes, so each element is compared only with those
        // that share its hash; a large set finds them through an index, each slot loaded a
        // few elements ahead.
        const std::size_t m = list.size();
        std::size_t kept = 0;
        // Moves element k and its hash down to the next free position. kept is never above k, so
        // only positions already dealt with are overwritten: a, b, a, c ends as a, b, c, with c
        // moved from 3 to 2.
        auto keep = [&](std::size_t k) {
            if (kept != k) {
                list[kept] = std::move(list[k]);
                hashes[kept] = hashes[k];
            }
            ++kept;
        };
        // Eight elements need at most 28 comparisons of hashes, so no index is built for them.
        if (m <= kSmall) {
            for (std::size_t k = 0; k < m; ++k) {
                bool repeat = false;
                for (std::size_t i = 0; i < kept && !repeat; ++i) repeat = hashes[i] == hashes[k] && list[i] == list[k];
                if (!repeat) keep(k);
            }
        } else {
            HashIndex byHash(m);
            constexpr std::size_t kAhead = 8;
            for (std::size_t k = 0; k < std::min(m, kAhead); ++k) byHash.prefetch(hashes[k]);
            for (std::size_t k = 0; k < m; ++k) {
                if (k + kAhead < m) byHash.prefetch(hashes[k + kAhead]);
                const std::uint64_t h = hashes[k];
                // The index is given kept, the position element k will have after its move, not k
                // itself. Getting kept back means that no equal element was found. keep() must
                // then run before the next lookup, because the index already refers to that
                // position.
                if (byHash.findOrAdd(h, kept, [&](std::size_t i) { return list[i] == list[k]; }) == kept) keep(k);
            }
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
        // Covers only the elements kept, in their order, so a set written as 1, 1, 2 hashes like
        // one written as 1, 2.
        if (hash) *hash = mix(kSetTag, sipHash13(key_, hashes.data(), kept * sizeof(std::uint64_t)));
        return true;
    }

    bool decodeDictionary(const Fields& fields, std::size_t depth, bool isMutable, Value& out, std::uint64_t* hash)
    {
        UidList keys, values;
        if (!uidList(fields.keys, keys) || !uidList(fields.objects, values)) return false;
        // A missing list counts as empty. A dictionary with neither field is therefore valid and
        // empty, while one with keys and no values fails here.
        if (keys.count != values.count) return fail("dictionary with unequal key and value counts");
        const std::size_t n = keys.count;

        // All keys first, then the values. A repeated key keeps its first place and takes
        // the later value, as Value::set does; a large dictionary finds repeats through a
        // keyed hash index rather than a search of the entries for every key.
        out = Value::dictionary({}, isMutable);
        Value::Entries& entries = out.entries();
        entries.reserve(n);
        // The entry differs from k once a key repeats: the keys a, b, a, c end with the places 0,
        // 1, 0, 2.
        Numbers<std::uint32_t> place(n);  // entry of each key
        // Key hashes serve both the index and the caller's hash, value hashes only the latter. A
        // size of 0 takes no heap memory.
        Numbers<std::uint64_t> keyHashes(hash || n > kSmall ? n : 0), valueHashes(hash ? n : 0);
        if (n <= kSmall) {
            for (std::size_t k = 0; k < n; ++k) {
                std::uint64_t uid;
                std::string key;
                if (!uidAt(keys, k, uid) || !decodeKey(uid, depth + 1, key)) return false;
                std::size_t at = 0;
                while (at < entries.size() && entries[at].first != key) ++at;
                if (at == entries.size()) {
                    // Stored under the entry's position, not k, so that the sum at the end can
                    // walk entries and hashes together.
                    if (hash) keyHashes[at] = stringHash(key);
                    entries.emplace_back(std::move(key), Value());
                }
                place[k] = static_cast<std::uint32_t>(at);
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                std::uint64_t uid;
                entries.emplace_back();
                if (!uidAt(keys, k, uid) || !decodeKey(uid, depth + 1, entries.back().first)) return false;
                keyHashes[k] = stringHash(entries.back().first);
            }
            // The first of each key, with its slot loaded a few keys ahead; then the
            // repeats (if any) leave, the later keys moving up.
            HashIndex byHash(n);
            constexpr std::size_t kAhead = 8;
            for (std::size_t k = 0; k < std::min(n, kAhead); ++k) byHash.prefetch(keyHashes[k]);
            bool repeats = false;
            for (std::size_t k = 0; k < n; ++k) {
                if (k + kAhead < n) byHash.prefetch(keyHashes[k + kAhead]);
                // Here the index holds original positions, unlike the one in decodeOrderedSet().
                // Entries must stay where they are until this loop is done, or entries[i] would no
                // longer be the key that was indexed.
                const std::size_t first = byHash.findOrAdd(
                    keyHashes[k], k, [&](std::size_t i) { return entries[i].first == entries[k].first; });
                place[k] = static_cast<std::uint32_t>(first);
                repeats = repeats || first != k;
            }
            if (repeats) {
                std::size_t kept = 0;
                // First keys move up and their places are rewritten on the way. A first key comes
                // before its repeats, so its new place is final when a repeat reads it. Keys
                // starting a, b, a, c arrive with places 0, 1, 0, 3 and leave with 0, 1, 0, 2.
                for (std::size_t k = 0; k < n; ++k) {
                    if (place[k] != k) {
                        place[k] = place[place[k]];  // the first one's new place, set already
                        continue;
                    }
                    if (kept != k) {
                        entries[kept] = std::move(entries[k]);
                        keyHashes[kept] = keyHashes[k];
                    }
                    place[k] = static_cast<std::uint32_t>(kept++);
                }
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
            }
        }
        // The number of entries is fixed from here on, so the reference handed to decode() stays
        // valid. For a repeated key, the later value and its hash replace the earlier pair
        // together, which keeps the hash true to the value that remains.
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t uid;
            if (!uidAt(values, k, uid) ||
                !decode(uid, depth + 1, entries[place[k]].second, hash ? &valueHashes[place[k]] : nullptr))
                return false;
        }
        if (hash) {
            // Dictionaries are equal whatever their order: a sum of the entries' hashes.
            std::uint64_t sum = kDictionaryTag;
            // Mixing first ties each value to its key, so {a: 1, b: 2} and {a: 2, b: 1} do not add
            // up from the same terms. Unsigned addition wraps at 64 bits and gives the same total
            // in any order.
            for (std::size_t e = 0; e < entries.size(); ++e) sum += mix(keyHashes[e], valueHashes[e]);
            *hash = mix(kDictionaryTag, sum);
        }
        return true;
    }

    // The string and data bytes a plain leaf object expands to.
    std::size_t plainLeafBytes(std::size_t index) const
    {
        return r_.kind(index) == BinaryPlistReader::Kind::String ? r_.string(index).size() : r_.dataSize(index);
    }

    // For a UID naming a plain leaf object: the number of the last ordered set that holds it.
    std::uint32_t* plainLeafMark(std::uint64_t uid)
    {
        // A bad UID gets neither a mark nor an error here; decode() reports it through enter().
        if (uid == 0 || uid >= uidCount_) return nullptr;
        const std::size_t index = r_.element(objects_, static_cast<std::size_t>(uid));
        switch (r_.kind(index)) {
        case BinaryPlistReader::Kind::String:
        case BinaryPlistReader::Kind::Bool:
        case BinaryPlistReader::Kind::Integer:
        case BinaryPlistReader::Kind::Real:
        case BinaryPlistReader::Kind::Data:
            // Marks are kept per property-list object, so two UIDs that name one plain object
            // count as the same leaf.
            if (setOfPlainLeaf_.empty()) setOfPlainLeaf_.assign(r_.objectCount(), 0);
            return &setOfPlainLeaf_[index];
        default:
            return nullptr;
        }
    }

    // A dictionary key: any value that decodes to a string.
    bool decodeKey(std::uint64_t uid, std::size_t depth, std::string& key)
    {
        std::size_t index;
        if (!enter(uid, depth, index)) return false;
        if (r_.kind(index) == BinaryPlistReader::Kind::String) {  // the usual plain string, read at once
            std::string_view s = r_.string(index);
            if (!chargeBytes(s.size())) return false;
            key.assign(s);
            return true;
        }
        // Without this, a key wrapped in a string object would count as two values against
        // maxObjects.
        --decoded_;  // counted again by decode()
        Value v;
        if (!decode(uid, depth, v, nullptr)) return false;
        // String objects of either class pass. A number or a container decodes normally first and
        // is refused only here.
        if (!v.isString()) return fail("dictionary key is not a string");
        key = v.string();
        return true;
    }

    static constexpr std::size_t kSmall = 8;  // lists this short are searched directly
    static constexpr std::uint32_t kVisited = 1, kCachedLeaf = 2;
    static constexpr std::int8_t kClassNotLooked = -1;
    // Together with the tags 1 to 5 used in leafHash() and stringHash(), these feed a different
    // number to mix() for each kind of value. A new kind needs a number of its own.
    static constexpr std::uint64_t kArrayTag = 6, kSetTag = 7, kDictionaryTag = 8;

    static std::uint64_t mix(std::uint64_t a, std::uint64_t b)
    {
        // splitmix64's finaliser over the pair.
        std::uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t stringHash(std::string_view s) const { return mix(4, sipHash13(key_, s.data(), s.size())); }

    // Every hash is keyed with the process's secret key, so a sender cannot build many
    // unequal values that share one: strings and data through SipHash, numbers through a
    // mix with the key (a bijection: distinct numbers of a kind never share a hash), and
    // containers through SipHash of their elements' hashes (dictionaries: a sum over the
    // entries, a mix of a keyed key hash and the value's hash).
    std::uint64_t leafHash(const Value& v) const
    {
        auto number = [&](std::uint64_t tag, std::uint64_t w) { return mix(key_.k0 ^ tag, w); };
        switch (v.type()) {
        case Value::Type::Bool:
            return number(1, v.boolValue() ? 1 : 0);
        case Value::Type::Integer:
            return number(2, static_cast<std::uint64_t>(v.integerValue()));
        case Value::Type::Real: {
            // Both widths of real are hashed as doubles, so 0.5 stored in 32 bits and in 64 bits
            // hash alike. The rule is that values Value calls equal must share a hash. If integer
            // 1 and real 1.0 were ever made equal there, their tags would have to become one, or a
            // set could keep both.
            double d = v.doubleValue();
            if (d == 0.0) d = 0.0;  // 0.0 and -0.0 are equal
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return number(3, bits);
        }
        case Value::Type::String:
            return stringHash(v.string());
        case Value::Type::Data: {
            const auto& b = v.bytes();
            return mix(5, sipHash13(key_, b.data(), b.size()));
        }
        default:
            return 0;
        }
    }

    const BinaryPlistReader& r_;
    const KeyedArchiveLimits& limits_;
    const SipKey& key_;
    // The property-list index of the $objects array, not a list of entries as in Archiver.
    std::size_t objects_ = 0;
    std::size_t uidCount_ = 0;
    // Running totals for the whole archive, compared with maxObjects and maxExpandedBytes; they do
    // not start again for a nested container.
    std::size_t decoded_ = 0;
    std::size_t expanded_ = 0;
    std::string error_;
    // Per UID: not seen, a container seen, or kCachedLeaf + the index of its cached value.
    std::vector<std::uint32_t> uidState_;
    std::vector<std::uint8_t> objectSeen_;  // per property-list object
    std::vector<Value> leafCache_;
    std::vector<std::uint64_t> plainLeafHashes_;  // per property-list object; 0 until made
    std::vector<std::uint32_t> setOfPlainLeaf_;   // per property-list object; see plainLeafMark
    std::uint32_t sets_ = 0;                      // ordered sets begun
    std::vector<std::int8_t> classCache_;         // per class description: its ClassKind, once looked up
};

}  // namespace

// A new Archiver for each call makes UIDs start at 0 again and keeps shared leaves within one
// archive.
std::vector<std::uint8_t> archiveKeyed(const Value& root) { return Archiver().run(root); }

std::optional<Value> unarchiveKeyed(const std::uint8_t* bytes, std::size_t size, std::string* error,
                                    const KeyedArchiveLimits& limits)
{
    // The checks run from cheap to costly: the size, then parsing with its object limit, then
    // decoding. On failure the result is empty and *error, if given, receives the reason; on
    // success *error is left as it was.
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
