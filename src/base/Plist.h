#pragma once
// XML property lists to and from Value.
//
// Reading is strict: the text is checked for well-formed structure and well-formed scalar
// values before it is decoded, so a file that is not a property list, or that holds text
// the decoder would quietly bend (an integer "12x", a key without a value, an integer out
// of the 64-bit range, broken base64), is refused with a message instead of producing a
// half-right value. Dates are refused: nothing in this program stores one.
//
// Writing: bool, integer (negative ones included), real, string, data, array, ordered set
// (written as an array) and dictionary (in its insertion order). Null cannot be written,
// and neither can text that XML cannot carry (invalid UTF-8, control characters other than
// tab, line feed and carriage return).

#include "base/AtomicFile.h"
#include "base/Value.h"

#include <string>
#include <string_view>

struct PlistResult {
    Value value;
    std::string error;         // empty on success
    bool fileMissing = false;  // set by the file readers when the file does not exist
    bool ok() const { return error.empty(); }
};

struct PlistText {
    std::string xml;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Containers nested deeper than this are refused.
constexpr int kPlistMaxDepth = 256;

PlistResult plistFromXml(std::string_view xml);
PlistText plistToXml(const Value& value);
// Whether plistToXml() can write `value`; when not, `why` (if given) says what is in the way.
bool plistCanHold(const Value& value, std::string* why = nullptr);

PlistResult readPlistFile(const std::string& path);
// As readPlistFile, and the root must be a dictionary.
PlistResult readPlistDictionaryFile(const std::string& path);
// Writes the XML form of `value` with writeFileAtomically.
FileStatus writePlistFile(const std::string& path, const Value& value);
