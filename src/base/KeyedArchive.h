#pragma once
// Keyed archives: the platform keyed archiver's object graph ($archiver "NSKeyedArchiver",
// $version 100000, $top {root}, $objects with "$null" first) in a binary property list.
//
// Writing: strings, numbers and immutable data are plain objects; dictionaries, arrays and
// ordered sets become NSDictionary/NSArray/NSOrderedSet objects, or their NSMutable… classes
// when the Value is marked mutable; mutable data becomes an NSMutableData object. Each class
// description is written once, and equal strings and numbers are written once.
//
// Reading is for untrusted input. It accepts only strings (NSString, NSMutableString),
// numbers, data (NSData, NSMutableData), arrays, ordered sets and dictionaries with string
// keys; it refuses nil references, shared or cyclic containers and any other class, and it
// stops at the limits below, so neither a deep nor a self-multiplying archive can take much
// time or memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

struct KeyedArchiveLimits {
    std::size_t maxBytes = 1 << 20;   // size of the archive itself
    std::size_t maxObjects = 100000;  // property-list objects, and decoded values
    std::size_t maxDepth = 64;        // container nesting
    // String and data bytes produced, shared ones counted each time. No more than one frame
    // body may carry: a decoded message is echoed to every client, so a small archive that
    // names one block many times must not grow into a message larger than the link allows.
    std::size_t maxExpandedBytes = 1 << 20;
};

// The archive of `root` (any value except null, which is written as nil).
std::vector<std::uint8_t> archiveKeyed(const Value& root);

// The root object, or nothing with the reason in `error`.
std::optional<Value> unarchiveKeyed(const std::uint8_t* bytes, std::size_t size, std::string* error = nullptr,
                                    const KeyedArchiveLimits& limits = {});
inline std::optional<Value> unarchiveKeyed(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr,
                                           const KeyedArchiveLimits& limits = {})
{
    return unarchiveKeyed(bytes.data(), bytes.size(), error, limits);
}
