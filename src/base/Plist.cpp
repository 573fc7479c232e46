/*
 * Turns XML property lists into Value trees and back through libplist, and reads and writes them
 * as files. On the way in, PlistChecker walks the whole text first and reports the first problem
 * with its line number; text that passes goes to libplist, and toValue() copies the resulting
 * nodes into a Value. On the way out, checkWritable() must accept the value before fromValue()
 * builds the node tree that libplist prints. Both libplist conversions run inside a CLocaleScope.
 * The two directions share firstBadXmlText() and the depth limit kPlistMaxDepth, counted from 1 at
 * the root value. Failures come back as error text in the result.
 */
#include "base/Plist.h"

#include "base/TextUtil.h"

#include <plist/plist.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>

namespace {

// ---------------------------------------------------------------------------------------
// libplist formats and parses reals with the C library, which follows LC_NUMERIC; a Qt
// program sets that from the environment. Switch this thread to the C locale meanwhile.
class CLocaleScope {
public:
    // uselocale() changes the calling thread only, so other threads keep their number format. If
    // newlocale() fails, c_ stays null, the thread keeps its locale and the destructor has nothing
    // to undo.
    CLocaleScope()
    {
        c_ = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (c_) previous_ = ::uselocale(c_);
    }
    ~CLocaleScope()
    {
        // The old locale goes back before c_ is freed, because a locale object must not be freed
        // while a thread still uses it.
        if (c_) {
            ::uselocale(previous_);
            ::freelocale(c_);
        }
    }
    // A copy would free c_ a second time and restore the locale twice.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t c_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

// plist_t is a plain void pointer, so the owning pointer needs this deleter; plist_free() releases
// the node with everything below it.
struct PlistDeleter {
    void operator()(plist_t p) const
    {
        if (p) ::plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---------------------------------------------------------------------------------------
// Text checks shared by reader and writer.

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A code point that XML 1.0 allows in a document.
bool isXmlChar(std::uint32_t cp)
{
    if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
    if (cp >= 0x20 && cp <= 0xD7FF) return true;
    if (cp >= 0xE000 && cp <= 0xFFFD) return true;
    // What falls through the ranges is refused: NUL and the other control characters below 0x20,
    // the surrogates, 0xFFFE, 0xFFFF and anything above 0x10FFFF.
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Checks that `s` is UTF-8 made of XML characters; returns the byte offset of the first
// fault, or npos.
std::size_t firstBadXmlText(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // The lead byte gives the sequence length and the top bits of the code point; each
        // following byte adds six bits. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives
        // 0xE9. A continuation byte in lead position matches no pattern and is a fault.
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is a fault at its lead byte; without this test
        // the loop below would read past the view.
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms and surrogates are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return i;
        if (cp >= 0xD800 && cp <= 0xDFFF) return i;
        if (!isXmlChar(cp)) return i;
        i += len;
    }
    return std::string_view::npos;
}

// ---------------------------------------------------------------------------------------
// The strict pre-check of an XML property list. It follows the document structure the
// decoder will see and refuses what the decoder would accept loosely.

class PlistChecker {
public:
    // Keeps only a view, so the text must outlive the checker.
    explicit PlistChecker(std::string_view text) : s_(text) {}

    // Empty string when the text is a well-formed property list.
    std::string check()
    {
        if (s_.empty()) return "the file is empty";
        // The whole text is tested before any parsing, so the methods below can step byte by byte
        // and compare with ASCII characters without meeting a broken sequence or a NUL.
        std::size_t bad = firstBadXmlText(s_);
        if (bad != std::string_view::npos) {
            pos_ = bad;
            return where() + "the text is not UTF-8 XML (a stray byte or a control character)";
        }
        if (!document()) return error_;
        return {};
    }

private:
    bool fail(const std::string& what)
    {
        // The first message wins: outer methods may fail again while the recursion unwinds, but
        // the innermost reason is kept. Returning false lets callers write "return fail(...)".
        if (error_.empty()) error_ = where() + what;
        return false;
    }

    std::string where() const
    {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i)
            if (s_[i] == '\n') ++line;
        return "line " + std::to_string(line) + ": ";
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // At the end of the text substr() yields an empty view, so this is false there and may be
    // called before atEnd(). pos_ must never go beyond the size, since substr() would then throw.
    bool startsWith(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
    void skipSpace()
    {
        while (!atEnd() && isXmlSpace(s_[pos_])) ++pos_;
    }

    bool skipUntil(std::string_view terminator, const char* what)
    {
        // On success pos_ lands just behind the terminator. On failure it goes to the end of the
        // text, so the message names the last line.
        std::size_t at = s_.find(terminator, pos_);
        if (at == std::string_view::npos) {
            pos_ = s_.size();
            return fail(std::string("unterminated ") + what);
        }
        pos_ = at + terminator.size();
        return true;
    }

    // White space and comments between elements.
    bool skipMisc()
    {
        // Loops because a comment may be followed by more white space and further comments; it
        // stops at the first thing that is neither, which may be the end of the text.
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                pos_ += 4;
                if (!skipUntil("-->", "comment")) return false;
                continue;
            }
            return true;
        }
    }

    bool document()
    {
        // The byte order mark is stepped over only here, at the very start, and an XML declaration
        // counts only directly behind it: white space before "<?xml" makes startTag() refuse the
        // text later.
        if (startsWith("\xEF\xBB\xBF")) pos_ += 3;
        if (startsWith("<?xml")) {
            if (!skipUntil("?>", "XML declaration")) return false;
        }
        for (;;) {
            if (!skipMisc()) return false;
            if (startsWith("<!DOCTYPE")) {
                std::size_t end = s_.find('>', pos_);
                // A '[' ahead of the first '>' means the declaration carries an internal subset,
                // which could define entities that reference() does not know. A '[' further on,
                // such as that of a character data section, does not matter.
                std::size_t bracket = s_.find('[', pos_);
                if (end == std::string_view::npos) return fail("unterminated document type");
                if (bracket != std::string_view::npos && bracket < end)
                    return fail("document type declarations with their own definitions are not accepted");
                pos_ = end + 1;
                continue;
            }
            break;
        }
        if (atEnd()) return fail("no property list found (the file holds no element)");
        if (s_[pos_] != '<') return fail("not a property list: text where the <plist> element should start");
        Tag root;
        if (!startTag(root)) return false;
        if (root.name != "plist")
            return fail("not a property list: the root element is <" + root.name + ">, not <plist>");
        if (root.selfClosing) return fail("the property list holds no value");
        if (!skipMisc()) return false;
        if (startsWith("</")) return fail("the property list holds no value");
        // The root value has depth 1. Exactly one value fits in <plist>: after it only white space
        // and comments may come before the end tag, so a second value fails in endTag().
        if (!value(1)) return false;
        if (!skipMisc()) return false;
        if (!endTag("plist")) return false;
        if (!skipMisc()) return false;
        if (!atEnd()) return fail("text after the end of the property list");
        return true;
    }

    // What startTag() reports about a tag. When selfClosing is set, no content and no end tag
    // follow, so the caller must not go on to text() or endTag().
    struct Tag {
        std::string name;
        bool selfClosing = false;
    };

    static bool nameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    }

    // Reads one start tag and leaves pos_ behind its '>'. Attributes are checked for form and then
    // dropped: <plist version="1.0"> yields just the name "plist".
    bool startTag(Tag& tag)
    {
        if (atEnd() || s_[pos_] != '<') return fail("an element was expected");
        ++pos_;
        std::size_t start = pos_;
        while (!atEnd() && nameChar(s_[pos_])) ++pos_;
        if (pos_ == start) return fail("malformed element");
        tag.name = std::string(s_.substr(start, pos_ - start));
        for (;;) {
            // Remembered so that an attribute without white space before it can be told apart: in
            // a="1"b="2" the loop comes back at 'b' with nothing skipped, and the tag is refused.
            std::size_t beforeSpace = pos_;
            skipSpace();
            if (atEnd()) return fail("unterminated <" + tag.name + "> tag");
            if (startsWith("/>")) {
                pos_ += 2;
                tag.selfClosing = true;
                return true;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                tag.selfClosing = false;
                return true;
            }
            // An attribute: name = "value" (or 'value'), after white space.
            if (pos_ == beforeSpace) return fail("malformed <" + tag.name + "> tag");
            std::size_t an = pos_;
            while (!atEnd() && nameChar(s_[pos_])) ++pos_;
            if (pos_ == an) return fail("malformed attribute in <" + tag.name + ">");
            skipSpace();
            if (atEnd() || s_[pos_] != '=') return fail("malformed attribute in <" + tag.name + ">");
            ++pos_;
            skipSpace();
            if (atEnd() || (s_[pos_] != '"' && s_[pos_] != '\''))
                return fail("malformed attribute in <" + tag.name + ">");
            // The value runs to the next quote of the same kind, so a double-quoted value may
            // contain single quotes and the reverse.
            char q = s_[pos_++];
            std::size_t close = s_.find(q, pos_);
            if (close == std::string_view::npos) return fail("unterminated attribute in <" + tag.name + ">");
            if (s_.substr(pos_, close - pos_).find('<') != std::string_view::npos)
                return fail("malformed attribute in <" + tag.name + ">");
            pos_ = close + 1;
        }
    }

    // White space is allowed between the name and '>', as in "</dict >", but not between "</" and
    // the name.
    bool endTag(const std::string& name)
    {
        if (!startsWith("</")) {
            if (atEnd()) return fail("the file ends inside <" + name + ">");
            return fail("</" + name + "> expected");
        }
        pos_ += 2;
        std::size_t start = pos_;
        while (!atEnd() && nameChar(s_[pos_])) ++pos_;
        std::string_view got = s_.substr(start, pos_ - start);
        skipSpace();
        if (got != name || atEnd() || s_[pos_] != '>')
            return fail("</" + name + "> expected, found </" + std::string(got) + ">");
        ++pos_;
        return true;
    }

    // Reads character data up to the next tag, decoding references, and then the end tag.
    bool text(const std::string& name, bool allowCdata, std::string& out)
    {
        // The result is collected in pieces, so plain characters, references and data sections may
        // be mixed. On success pos_ is already behind the end tag, and an element with no text
        // gives an empty string.
        out.clear();
        for (;;) {
            if (atEnd()) return fail("the file ends inside <" + name + ">");
            char c = s_[pos_];
            if (c == '<') {
                if (startsWith("<![CDATA[")) {
                    if (!allowCdata) return fail("character data sections are not accepted in <" + name + ">");
                    pos_ += 9;
                    std::size_t end = s_.find("]]>", pos_);
                    if (end == std::string_view::npos) return fail("unterminated character data section");
                    // Copied as it stands: inside a data section '&' and '<' are ordinary
                    // characters, so no reference is decoded here.
                    out.append(s_.substr(pos_, end - pos_));
                    pos_ = end + 3;
                    continue;
                }
                if (startsWith("<!--")) return fail("a comment inside <" + name + "> is not accepted");
                if (startsWith("</")) return endTag(name);
                return fail("<" + name + "> holds an element; it must hold text only");
            }
            if (c == '&') {
                if (!reference(out)) return false;
                continue;
            }
            if (c == ']' && startsWith("]]>")) return fail("\"]]>\" is not allowed in text");
            out.push_back(c);
            ++pos_;
        }
    }

    bool reference(std::string& out)
    {
        std::size_t semi = s_.find(';', pos_);
        // The distance limit keeps a stray '&' from being paired with a ';' far away. The longest
        // code point in hexadecimal, "&#x10FFFF;", has its ';' at distance 9 and fits.
        if (semi == std::string_view::npos || semi - pos_ > 12) return fail("malformed character reference");
        std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
        pos_ = semi + 1;
        if (ref == "lt")
            out.push_back('<');
        else if (ref == "gt")
            out.push_back('>');
        else if (ref == "amp")
            out.push_back('&');
        else if (ref == "quot")
            out.push_back('"');
        else if (ref == "apos")
            out.push_back('\'');
        else if (ref.size() >= 2 && ref[0] == '#') {
            std::uint32_t cp = 0;
            // Only a lower-case 'x' marks hexadecimal; with 'X' the reference is taken as decimal
            // and fails on that letter.
            bool hex = ref[1] == 'x';
            std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return fail("malformed character reference");
            for (char d : digits) {
                int v;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                else
                    return fail("malformed character reference");
                // For "&#x41;" cp becomes 4, then 4 * 16 + 1 = 65, the letter A. The range test
                // runs after each digit, so cp is at most 0x10FFFF before the next multiplication
                // and cannot overflow 32 bits, however many leading zeros there are.
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                if (cp > 0x10FFFF) return fail("character reference out of range");
            }
            // A reference must not bring in a character that the first pass refuses in raw form,
            // so "&#0;" fails here.
            if (!isXmlChar(cp) || (cp >= 0xD800 && cp <= 0xDFFF))
                return fail("character reference to a character XML does not allow");
            textutil::appendUtf8(out, cp);
        } else {
            return fail("unknown entity &" + std::string(ref) + ";");
        }
        return true;
    }

    static std::string_view trimmed(std::string_view t)
    {
        while (!t.empty() && isXmlSpace(t.front())) t.remove_prefix(1);
        while (!t.empty() && isXmlSpace(t.back())) t.remove_suffix(1);
        return t;
    }

    // Plain decimal within the signed 64-bit range. Leading zeros are refused because the
    // decoder would read them as octal.
    static bool integerText(std::string_view t)
    {
        t = trimmed(t);
        bool negative = false;
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
        // cannot wrap around before it is compared with the limit.
        if (t.empty() || t.size() > 19) return false;
        if (t.size() > 1 && t[0] == '0') return false;
        std::uint64_t v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The negative side reaches one further: "-9223372036854775808" passes, while the same
        // digits without the sign are refused and 9223372036854775807 is the largest positive
        // value.
        const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
        return v <= limit;
    }

    // Accepts an optional sign, digits with an optional point, and an optional exponent. "-1.5e+3"
    // passes with one digit in each part; "5." and ".5" pass because one side of the point is
    // enough; "." and "1e" do not.
    static bool realText(std::string_view t)
    {
        t = trimmed(t);
        std::string_view body = t;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
        // Ignores ASCII case in `a` only, so `b` must be given in lower case.
        auto lowerEquals = [](std::string_view a, std::string_view b) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                char c = a[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != b[i]) return false;
            }
            return true;
        };
        if (lowerEquals(body, "nan") || lowerEquals(body, "inf") || lowerEquals(body, "infinity")) return true;
        std::size_t i = 0;
        std::size_t intDigits = 0, fracDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++intDigits;
        if (i < body.size() && body[i] == '.') {
            ++i;
            while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++fracDigits;
        }
        if (intDigits + fracDigits == 0) return false;
        if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
            ++i;
            if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
            std::size_t expDigits = 0;
            while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
            if (expDigits == 0) return false;
        }
        // Anything left over, such as a second point or a space within the number, makes the text
        // invalid.
        return i == body.size();
    }

    // Padding counts towards the groups of four: "QQ==" has four characters and passes, "QQ=" has
    // three and fails. White space may stand anywhere, since long data is wrapped over lines, and
    // empty text is valid empty data.
    static bool base64Text(std::string_view t)
    {
        std::size_t count = 0, padding = 0;
        for (char c : t) {
            if (isXmlSpace(c)) continue;
            bool alpha =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
            if (c == '=') {
                ++padding;
                if (padding > 2) return false;
            } else if (!alpha || padding > 0) {
                return false;  // a data character after padding
            }
            ++count;
        }
        return count % 4 == 0;
    }

    // Checks one value of any kind and leaves pos_ behind it. Containers recurse with depth + 1,
    // and the limit counts values, not just containers: a plain string inside an array at depth
    // kPlistMaxDepth is already too deep. This bounds the recursion here and also in toValue(),
    // which sees only text that passed.
    bool value(int depth)
    {
        if (depth > kPlistMaxDepth) return fail("containers nested too deeply");
        if (atEnd()) return fail("the file ends where a value was expected");
        // Kept so that a refused element is reported at the line of its own tag, although
        // startTag() has moved on by then.
        std::size_t tagPos = pos_;
        Tag tag;
        if (!startTag(tag)) return false;
        const std::string& n = tag.name;
        std::string content;
        if (n == "dict") {
            if (tag.selfClosing) return true;
            // Each round takes a <key> and then one value, until an end tag appears. An end tag
            // directly after a key is an error, so keys and values always pair up.
            for (;;) {
                if (!skipMisc()) return false;
                if (startsWith("</")) return endTag("dict");
                if (atEnd()) return fail("the file ends inside <dict>");
                Tag key;
                std::size_t keyPos = pos_;
                if (!startTag(key)) return false;
                if (key.name != "key") {
                    pos_ = keyPos;
                    return fail("<" + key.name + "> in a dictionary where a <key> was expected");
                }
                std::string keyText;
                if (!key.selfClosing && !text("key", true, keyText)) return false;
                if (!skipMisc()) return false;
                if (atEnd() || startsWith("</")) return fail("the key \"" + keyText + "\" has no value");
                // Caught here to name the key that lacks a value; value() would only complain
                // about a <key> outside a dictionary.
                if (startsWith("<key")) return fail("the key \"" + keyText + "\" has no value");
                if (!value(depth + 1)) return false;
            }
        }
        if (n == "array") {
            if (tag.selfClosing) return true;
            for (;;) {
                if (!skipMisc()) return false;
                if (startsWith("</")) return endTag("array");
                if (atEnd()) return fail("the file ends inside <array>");
                if (!value(depth + 1)) return false;
            }
        }
        if (n == "string") {
            return tag.selfClosing || text(n, true, content);
        }
        if (n == "true" || n == "false") {
            // Both <true/> and <true></true> are accepted, with nothing but white space between
            // the tags in the long form.
            if (tag.selfClosing) return true;
            skipSpace();
            return endTag(n);
        }
        if (n == "integer" || n == "real" || n == "data") {
            if (tag.selfClosing) {
                // Empty data is a proper value, but an empty integer or real has no number to
                // give.
                if (n == "data") return true;
                pos_ = tagPos;
                return fail("empty <" + n + ">");
            }
            // text() runs past the end tag, so pos_ is set back to the content before failing;
            // otherwise content spread over several lines would be reported at its last line.
            std::size_t contentPos = pos_;
            if (!text(n, false, content)) return false;
            bool good = n == "integer" ? integerText(content) : n == "real" ? realText(content) : base64Text(content);
            if (!good) {
                pos_ = contentPos;
                if (n == "integer") return fail("malformed integer \"" + content + "\" (or outside the 64-bit range)");
                if (n == "real") return fail("malformed real \"" + content + "\"");
                return fail("malformed base64 data");
            }
            return true;
        }
        pos_ = tagPos;
        if (n == "date") return fail("dates are not accepted");
        if (n == "key") return fail("a <key> outside a dictionary");
        return fail("unknown element <" + n + ">");
    }

    std::string_view s_;
    // Offset of the next unread byte, between 0 and the size of the text.
    std::size_t pos_ = 0;
    std::string error_;
};

// ---------------------------------------------------------------------------------------
// libplist nodes to Value and back.

bool toValue(plist_t node, Value& out, std::string& error)
{
    // Builds a Value by copying, so the result does not depend on the node tree. `out` is assigned
    // only on success; on failure the reason is in `error`.
    switch (::plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        ::plist_get_bool_val(node, &b);
        out = Value(b != 0);
        return true;
    }
    case PLIST_UINT: {
        // No signed kind in this libplist: negatives come back as their two's complement.
        std::uint64_t u = 0;
        ::plist_get_uint_val(node, &u);
        out = Value(static_cast<long long>(static_cast<std::int64_t>(u)));
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        ::plist_get_real_val(node, &d);
        out = Value(d);
        return true;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        ::plist_get_string_val(node, &s);
        // The string getter hands over a buffer of its own, which must be released once it is
        // copied. The data getter and the dictionary keys below follow the same rule.
        out = Value(std::string(s ? s : ""));
        std::free(s);
        return true;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        std::uint64_t len = 0;
        ::plist_get_data_val(node, &d, &len);
        // Without a buffer both ends of the range are null, which gives empty bytes.
        Value::Bytes bytes(d ? reinterpret_cast<std::uint8_t*>(d) : nullptr,
                           d ? reinterpret_cast<std::uint8_t*>(d) + len : nullptr);
        std::free(d);
        out = Value::data(std::move(bytes));
        return true;
    }
    case PLIST_ARRAY: {
        Value::List items;
        const std::uint32_t n = ::plist_array_get_size(node);
        items.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            Value item;
            if (!toValue(::plist_array_get_item(node, i), item, error)) return false;
            items.push_back(std::move(item));
        }
        out = Value::array(std::move(items));
        return true;
    }
    case PLIST_DICT: {
        Value::Entries entries;
        plist_dict_iter it = nullptr;
        ::plist_dict_new_iter(node, &it);
        // A failed item ends the loop through this flag instead of an immediate return, so that
        // the key and the iterator are still freed.
        bool good = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            ::plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the dictionary.
            if (!item) {
                std::free(key);
                break;
            }
            Value v;
            good = toValue(item, v, error);
            if (good) entries.emplace_back(std::string(key ? key : ""), std::move(v));
            std::free(key);
            if (!good) break;
        }
        std::free(it);
        if (!good) return false;
        out = Value::dictionary(std::move(entries));
        return true;
    }
    // A backstop for node types without a case above, such as dates, which the checker already
    // refuses in the text.
    default:
        error = "the property list holds a kind of value this program does not read";
        return false;
    }
}

bool textFitsXml(std::string_view s) { return firstBadXmlText(s) == std::string_view::npos; }

// What a property list can hold: no null, text and keys that XML can carry, bounded depth.
bool checkWritable(const Value& v, std::string& error, int depth)
{
    // The same count as in PlistChecker::value(), also starting at 1, so a value accepted here is
    // not too deep to be read back.
    if (depth > kPlistMaxDepth) {
        error = "containers nested too deeply to write";
        return false;
    }
    switch (v.type()) {
    case Value::Type::Null:
        error = "a null value cannot be written to a property list";
        return false;
    case Value::Type::String:
        if (!textFitsXml(v.string())) {
            error =
                "the text \"" + v.debugString() + "\" is not UTF-8 or holds control characters that XML cannot carry";
            return false;
        }
        return true;
    case Value::Type::Array:
    // Ordered sets are allowed but have no form of their own in a property list: fromValue()
    // writes them as arrays, and toValue() reads them back as arrays.
    case Value::Type::OrderedSet:
        for (const Value& item : v.list())
            if (!checkWritable(item, error, depth + 1)) return false;
        return true;
    case Value::Type::Dictionary:
        for (const auto& [key, item] : v.entries()) {
            if (!textFitsXml(key)) {
                error = "the key \"" + key + "\" is not UTF-8 or holds control characters that XML cannot carry";
                return false;
            }
            if (!checkWritable(item, error, depth + 1)) return false;
        }
        return true;
    // Booleans, integers, reals and data hold neither text nor further values, so nothing about
    // them needs checking here.
    default:
        return true;
    }
}

// Builds the libplist tree of a value that checkWritable() accepted.
plist_t fromValue(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Bool:
        return ::plist_new_bool(v.boolValue() ? 1 : 0);
    case Value::Type::Integer:
        // Stored as the two's complement; this libplist writes it back as signed decimal.
        return ::plist_new_uint(static_cast<std::uint64_t>(v.integerValue()));
    case Value::Type::Real:
        return ::plist_new_real(v.doubleValue());
    case Value::Type::String:
        // Passing a C string loses nothing, because checkWritable() refuses text with a NUL in it;
        // the same holds for the keys below.
        return ::plist_new_string(v.string().c_str());
    case Value::Type::Data: {
        const auto& b = v.bytes();
        return ::plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Value::Type::Array:
    case Value::Type::OrderedSet: {
        plist_t arr = ::plist_new_array();
        // The array takes ownership of each node appended, and the dictionary of each node set, so
        // freeing the root frees the whole tree.
        for (const Value& item : v.list()) ::plist_array_append_item(arr, fromValue(item));
        return arr;
    }
    case Value::Type::Dictionary: {
        plist_t dict = ::plist_new_dict();
        for (const auto& [key, item] : v.entries()) ::plist_dict_set_item(dict, key.c_str(), fromValue(item));
        return dict;
    }
    case Value::Type::Null:
        break;
    }
    // Reached for null only. checkWritable() refuses null at every level, so no null node is put
    // into a container.
    return nullptr;
}

}  // namespace

PlistResult plistFromXml(std::string_view xml)
{
    PlistResult r;
    // Checked before libplist sees the text, so the caller gets a line number and libplist never
    // has to decode text that was refused.
    std::string problem = PlistChecker(xml).check();
    if (!problem.empty()) {
        r.error = "not a valid property list: " + problem;
        return r;
    }
    // The checker allows a byte order mark, but the decoder is given the text without it.
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    // The decoder takes a 32-bit length; the cast below would silently cut a larger one.
    if (xml.size() > std::numeric_limits<std::uint32_t>::max()) {
        r.error = "the property list is too large";
        return r;
    }
    plist_t root = nullptr;
    {
        CLocaleScope c;
        ::plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    }
    // Takes ownership straight away, so the tree is freed on each return path below.
    PlistPtr holder(root);
    if (!root) {
        r.error = "not a valid property list: the XML could not be decoded";
        return r;
    }
    Value v;
    std::string error;
    if (!toValue(root, v, error)) {
        r.error = "not a valid property list: " + error;
        return r;
    }
    r.value = std::move(v);
    return r;
}

bool plistCanHold(const Value& value, std::string* why)
{
    std::string error;
    const bool ok = checkWritable(value, error, 1);
    // Written in both cases: an accepted value clears `why`, so text left from an earlier call
    // does not remain there.
    if (why) *why = error;
    return ok;
}

PlistText plistToXml(const Value& value)
{
    PlistText out;
    // The reason goes directly into the result's error, and the encoder is never started for a
    // value it could not represent.
    if (!plistCanHold(value, &out.error)) return out;
    PlistPtr root(fromValue(value));
    if (!root) {
        out.error = "the property list could not be encoded";
        return out;
    }
    char* xml = nullptr;
    std::uint32_t len = 0;
    {
        CLocaleScope c;
        ::plist_to_xml(root.get(), &xml, &len);
    }
    if (!xml) {
        out.error = "the property list could not be encoded";
        return out;
    }
    // A carriage return inside a string would be turned into a line feed by any XML reader;
    // a character reference keeps it. The encoder's own layout uses only tabs and line feeds.
    out.xml.reserve(len);
    // The string "a", carriage return, "b" comes out as a&#13;b. When it is read back, reference()
    // accepts 13 as an allowed character.
    for (std::uint32_t i = 0; i < len; ++i) {
        if (xml[i] == '\r')
            out.xml += "&#13;";
        else
            out.xml.push_back(xml[i]);
    }
    std::free(xml);
    return out;
}

PlistResult readPlistFile(const std::string& path)
{
    PlistResult r;
    FileContents file = readWholeFile(path);
    if (!file.ok()) {
        r.error = file.error;
        // Lets the caller tell a file that does not exist from one that is there but cannot be
        // read or decoded.
        r.fileMissing = file.missing;
        return r;
    }
    r = plistFromXml(file.bytes);
    // Decoding errors know only the line, so the path is added here; the error from reading the
    // file is passed on unchanged.
    if (!r.ok()) r.error = path + ": " + r.error;
    return r;
}

PlistResult readPlistDictionaryFile(const std::string& path)
{
    PlistResult r = readPlistFile(path);
    if (r.ok() && !r.value.isDictionary()) {
        r.error = path + ": the property list does not hold a dictionary at its top";
        // The decoded value is dropped as well, so a failed result does not carry a value of the
        // wrong kind.
        r.value = Value();
    }
    return r;
}

FileStatus writePlistFile(const std::string& path, const Value& value)
{
    // The text is complete before the file is touched, so a value that cannot be encoded leaves an
    // existing file as it was.
    PlistText text = plistToXml(value);
    if (!text.ok()) return FileStatus::failure("cannot write " + path + ": " + text.error);
    return writeFileAtomically(path, text.xml);
}
