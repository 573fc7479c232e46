/*
 * Tests property lists as XML text in both directions, then as files, then the plain file helpers
 * for atomic writing, appending and reading. sampleDocument is the common input: it is read back,
 * exchanged with Python's plistlib and damaged at random. Ordered sets return from XML as arrays,
 * so results are compared through asRead, or through canonical, which prints both kinds alike.
 * File tests keep their files in a TempDir, and the Python tests are skipped where python3 cannot
 * load plistlib.
 */
#include "base/AtomicFile.h"
#include "base/Plist.h"
#include "support/FifoGuard.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Owns a fresh folder and removes it with its contents at the end of the scope, so paths from
// file() are good only while the object lives. Pass it by reference, as runPython does: a copy
// would delete the folder when it goes away.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // string literal.
        std::string tmpl = "/tmp/lumvara-plist-XXXXXX";
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Lists the entries in the order the system returns them, without "." and "..". The callers
    // expect a single name, so the order does not matter to them. A folder that cannot be opened
    // gives an empty list.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(path_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            ::closedir(d);
        }
        return out;
    }

private:
    std::string path_;
};

// Writes without the code under test, so broken input can be put on disk. The stream closes on
// return, and the bytes are then there for the next reader.
void writeRaw(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// Reads without the code under test. A file that cannot be opened comes back as an empty string,
// so a comparison with expected text fails rather than passes.
std::string readRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string hex(std::string_view s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a plain char may be negative from 0x80 up, and the
    // shift would then give a negative index. The byte 0xFC becomes "fc".
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The same canonical text the Python side prints: kinds and exact values.
std::string canonical(const Value& v)
{
    char buf[64];
    switch (v.type()) {
    case Value::Type::Bool:
        return v.boolValue() ? "b:1" : "b:0";
    case Value::Type::Integer:
        std::snprintf(buf, sizeof buf, "i:%" PRId64, v.integerValue());
        return buf;
    case Value::Type::Real:
        // 17 significant digits identify a double exactly, and Python's %.17g prints the same
        // text. A whole real such as 3.0 prints as "r:3", so only the prefix keeps it apart from
        // the integer "i:3".
        std::snprintf(buf, sizeof buf, "r:%.17g", v.doubleValue());
        return buf;
    case Value::Type::String:
        return "s:" + hex(v.string());
    case Value::Type::Data:
        return "d:" + hex(std::string_view(reinterpret_cast<const char*>(v.bytes().data()), v.bytes().size()));
    case Value::Type::Array:
    // Both kinds print as "a[", because XML property lists have only arrays and Python sees a list
    // in either case.
    case Value::Type::OrderedSet: {
        std::string out = "a[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + canonical(v.at(i));
        return out + "]";
    }
    // Entries are printed in their stored order, without sorting, so a lost key order shows up as
    // a difference in the text.
    case Value::Type::Dictionary: {
        std::string out = "D{";
        bool first = true;
        for (const auto& [k, item] : v.entries()) {
            out += (first ? "" : ",") + hex(k) + "=" + canonical(item);
            first = false;
        }
        return out + "}";
    }
    case Value::Type::Null:
        break;
    }
    return "?";
}

// The script prints the same form as canonical, and the two must be changed together. It tests
// bool before int because True is also an int in Python. sort_keys=False keeps the written order,
// and end='' avoids a newline that the C++ text does not have.
const char* kPythonHelper = R"PY(
import plistlib, sys
def c(v):
    if isinstance(v, bool): return 'b:1' if v else 'b:0'
    if isinstance(v, int): return 'i:%d' % v
    if isinstance(v, float): return 'r:%.17g' % v
    if isinstance(v, str): return 's:' + v.encode('utf-8').hex()
    if isinstance(v, bytes): return 'd:' + v.hex()
    if isinstance(v, list): return 'a[' + ','.join(c(x) for x in v) + ']'
    if isinstance(v, dict): return 'D{' + ','.join(k.encode('utf-8').hex() + '=' + c(x) for k, x in v.items()) + '}'
    return '?' + type(v).__name__
mode, path = sys.argv[1], sys.argv[2]
if mode == 'read':
    with open(path, 'rb') as f:
        print(c(plistlib.load(f)), end='')
else:
    d = {'yes': True, 'no': False, 'neg': -42, 'min': -2**63, 'max': 2**63 - 1,
         'third': 1.0 / 3, 'tiny': -2.5e-300, 'text': 'Gr\u00fc\u00dfe \u2713 \U0001F600 <&>',
         'empty': '', 'blob': bytes([0, 1, 254, 255]), 'list': [1, 'two', [3.5, False]],
         'inner': {'k': 'v', 'n': {}}}
    with open(path, 'wb') as f:
        plistlib.dump(d, f, fmt=plistlib.FMT_XML, sort_keys=False)
    print(c(d), end='')
)PY";

bool pythonAvailable() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

// Runs the helper; returns its standard output, or sets ok=false.
std::string runPython(const TempDir& dir, const std::string& mode, const std::string& path, bool& ok)
{
    // The script is written into the test's folder on each call, so it goes away with the folder
    // but also shows up in names().
    const std::string script = dir.file("helper.py");
    writeRaw(script, kPythonHelper);
    const std::string cmd = "python3 '" + script + "' " + mode + " '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (!p) {
        ok = false;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is available only from pclose. A Python exception ends with a non-zero
    // status and so clears ok; its traceback goes to standard error and is not in the returned
    // text.
    ok = ::pclose(p) == 0;
    return out;
}

// Gathers values that are easy to lose in XML: both ends of the 64-bit range, a whole-number real,
// empty strings, data and containers, markup characters in text and in a key, and "]]>". The
// "\r\n" matters because XML parsers turn a literal carriage return and newline into a single
// newline, so the writer has to protect it.
Value sampleDocument()
{
    return Value::dictionary({
        {"yes", Value(true)},
        {"no", Value(false)},
        {"zero", Value(0)},
        {"negative", Value(-5)},
        {"int64 min", Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min()))},
        {"int64 max", Value(static_cast<long long>(std::numeric_limits<std::int64_t>::max()))},
        {"minus one", Value(-1)},
        {"tenth", Value(0.1)},
        {"huge", Value(1e300)},
        {"negative real", Value(-2.5e-10)},
        {"whole real", Value(3.0)},
        {"text", Value("Gr\u00fc\u00dfe \u2713 \U0001F600 <&> \"quoted\" 'single' ]]>")},
        {"controls", Value("tab\there\r\nline")},
        {"empty", Value("")},
        {"blob", Value::data({0, 1, 2, 0x7f, 0x80, 0xfe, 0xff})},
        {"empty blob", Value::data({})},
        {"list", Value::array({Value(1), Value("two"), Value::array(), Value::dictionary()})},
        {"set", Value::orderedSet({Value(3), Value(1), Value(2)})},
        {"nested", Value::dictionary({{"a", Value::dictionary({{"b", Value::array({Value(true), Value(-0.5)})}})}})},
        {"k\u00e9y & <odd>", Value(7)},
    });
}

// The value as it reads back: ordered sets come back as arrays.
Value asRead(const Value& v)
{
    // Containers are rebuilt level by level because a set may lie anywhere inside them. Scalars
    // are returned unchanged, and keys keep their order.
    switch (v.type()) {
    case Value::Type::OrderedSet:
    case Value::Type::Array: {
        Value::List items;
        for (const Value& item : v.list()) items.push_back(asRead(item));
        return Value::array(std::move(items));
    }
    case Value::Type::Dictionary: {
        Value::Entries entries;
        for (const auto& [k, item] : v.entries()) entries.emplace_back(k, asRead(item));
        return Value::dictionary(std::move(entries));
    }
    default:
        return v;
    }
}

}  // namespace

TEST(Plist, RoundTripKeepsKindsValuesAndOrder)
{
    const Value doc = sampleDocument();
    PlistText text = plistToXml(doc);
    ASSERT_TRUE(text.ok()) << text.error;
    PlistResult back = plistFromXml(text.xml);
    ASSERT_TRUE(back.ok()) << back.error << "\n" << text.xml;
    EXPECT_EQ(back.value, asRead(doc)) << back.value.debugString();
    // Equality does not look at the order of the keys, so it is checked here against the original
    // document.
    EXPECT_EQ(back.value.keys(), doc.keys());

    EXPECT_TRUE(back.value.get("yes").isBool());
    EXPECT_TRUE(back.value.get("zero").isInteger());
    EXPECT_TRUE(back.value.get("whole real").isReal());
    EXPECT_EQ(back.value.get("negative").integerValue(), -5);
    EXPECT_EQ(back.value.get("int64 min").integerValue(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(back.value.get("controls").string(), "tab\there\r\nline");
    EXPECT_TRUE(back.value.get("set").isArray());
}

TEST(Plist, ScalarRootsRoundTrip)
{
    // The root may be of any writable kind, down to an empty string. Only readPlistDictionaryFile
    // insists on a dictionary.
    const Value roots[] = {Value(true), Value(false),     Value(-9),      Value(0.25),        Value("x"),
                           Value(""),   Value::data({9}), Value::array(), Value::dictionary()};
    for (const Value& root : roots) {
        PlistText text = plistToXml(root);
        ASSERT_TRUE(text.ok()) << text.error;
        PlistResult back = plistFromXml(text.xml);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(back.value, root) << root.debugString();
    }
}

TEST(Plist, SpecialRealsRoundTrip)
{
    // Infinity has no digits and needs a spelling that both directions agree on. The smallest
    // denormal and the largest finite values must come back exactly, without being taken for
    // underflow or overflow.
    const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest()};
    for (double d : values) {
        PlistResult back = plistFromXml(plistToXml(Value(d)).xml);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(back.value.doubleValue(), d);
    }
    PlistResult nan = plistFromXml(plistToXml(Value(std::nan(""))).xml);
    ASSERT_TRUE(nan.ok()) << nan.error;
    // NaN is unequal to itself, so it cannot go through the comparison in the loop above.
    EXPECT_TRUE(std::isnan(nan.value.doubleValue()));
}

TEST(Plist, NegativeIntegersAreWrittenAsSignedDecimal)
{
    // The smallest 64-bit integer has no positive counterpart: its magnitude, 9223372036854775808,
    // is one more than the largest value, so it cannot be negated first and then printed.
    PlistText text =
        plistToXml(Value::array({Value(-1), Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min()))}));
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.xml.find("<integer>-1</integer>"), std::string::npos) << text.xml;
    EXPECT_NE(text.xml.find("<integer>-9223372036854775808</integer>"), std::string::npos) << text.xml;
}

TEST(Plist, UnwritableValuesAreRefused)
{
    // Null has no property list form, neither as the root nor inside a dictionary. The others fail
    // on their text: control characters that XML 1.0 does not allow, in a value and in a key, and
    // bytes that are not UTF-8.
    const Value bad[] = {
        Value(),
        Value::dictionary({{"k", Value()}}),
        Value::array({Value("bell\x07")}),
        Value("bad utf-8 \xff\xfe"),
        Value::dictionary({{"key\x01", Value(1)}}),
    };
    for (const Value& v : bad) {
        PlistText text = plistToXml(v);
        EXPECT_FALSE(text.ok()) << v.debugString();
        EXPECT_FALSE(text.error.empty());
        std::string why;
        EXPECT_FALSE(plistCanHold(v, &why)) << v.debugString();
        // plistCanHold has to reject the same values for the same reason as the writer, so a
        // caller can ask beforehand and show the message it would get on writing.
        EXPECT_EQ(why, text.error);
    }
    EXPECT_TRUE(plistCanHold(sampleDocument()));
}

TEST(Plist, RefusesWhatIsNotAStrictPropertyList)
{
    const std::string valid = plistToXml(sampleDocument()).xml;
    struct Case {
        const char* name;
        std::string text;
        const char* mentions;  // a part of the message, or nullptr
    };
    // The integer bounds are tested one past each end: 9223372036854775808 is the maximum plus
    // one. "AAE" has three base64 characters where groups of four are needed. Text with binary
    // bytes is given an explicit length, since a NUL would otherwise end it.
    const Case cases[] = {
        {"empty file", "", "empty"},
        {"binary junk", std::string("\x00\x01\x02\xff\xfe\x80junk", 11), nullptr},
        {"binary property list", std::string("bplist00\xd1\x01\x02", 11), nullptr},
        {"plain text", "hello, world\n", nullptr},
        {"truncated", valid.substr(0, valid.size() / 2), nullptr},
        {"cut before the end tag", valid.substr(0, valid.rfind("</plist>")), nullptr},
        {"other XML", "<?xml version=\"1.0\"?><html><body/></html>", "<html>"},
        {"integer with trailing junk", "<plist><integer>12x</integer></plist>", "12x"},
        {"integer too large", "<plist><integer>9223372036854775808</integer></plist>", "integer"},
        {"integer too small", "<plist><integer>-9223372036854775809</integer></plist>", "integer"},
        {"integer read as octal by the decoder", "<plist><integer>012</integer></plist>", "integer"},
        {"hexadecimal integer", "<plist><integer>0x10</integer></plist>", "integer"},
        {"empty integer", "<plist><integer></integer></plist>", "integer"},
        {"real with junk", "<plist><real>1.5abc</real></plist>", "real"},
        {"hexadecimal real", "<plist><real>0x1p3</real></plist>", "real"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", "\"a\" has no value"},
        {"two keys in a row", "<plist><dict><key>a</key><key>b</key><string>x</string></dict></plist>", "has no value"},
        {"value without key", "<plist><dict><string>x</string></dict></plist>", "<key>"},
        {"key outside a dictionary", "<plist><key>x</key></plist>", "<key>"},
        {"broken base64", "<plist><data>AAE</data></plist>", "base64"},
        {"base64 junk", "<plist><data>!!!!</data></plist>", "base64"},
        {"date", "<plist><date>2020-01-01T00:00:00Z</date></plist>", "date"},
        {"unknown element", "<plist><thing/></plist>", "<thing>"},
        {"no value", "<plist></plist>", "no value"},
        {"empty plist element", "<plist/>", "no value"},
        {"two values", "<plist><string>a</string><string>b</string></plist>", nullptr},
        {"text after the end", "<plist><true/></plist>trailing", "after the end"},
        {"unknown entity", "<plist><string>&bogus;</string></plist>", "entity"},
        {"reference to NUL", "<plist><string>&#0;</string></plist>", nullptr},
        {"raw control character", "<plist><string>a\x01</string></plist>", nullptr},
        {"invalid UTF-8", "<plist><string>\xc3\x28</string></plist>", "UTF-8"},
        {"mismatched end tag", "<plist><array><true/></dict></plist>", nullptr},
        {"element inside a string", "<plist><string>a<b/>c</string></plist>", nullptr},
        {"internal document type", "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><string>&x;</string></plist>", nullptr},
        {"unterminated comment", "<plist><!-- <true/></plist>", "comment"},
    };
    for (const Case& c : cases) {
        PlistResult r = plistFromXml(c.text);
        EXPECT_FALSE(r.ok()) << c.name << " was accepted as " << r.value.debugString();
        EXPECT_FALSE(r.error.empty()) << c.name;
        // A refused document must leave no partly read value behind, even when the error comes
        // late, as with text after the end tag.
        EXPECT_TRUE(r.value.isNull()) << c.name;
        if (c.mentions) {
            EXPECT_NE(r.error.find(c.mentions), std::string::npos) << c.name << ": " << r.error;
        }
    }
}

TEST(Plist, RefusesDeepNestingWithoutCrashing)
{
    std::string deep = "<plist>";
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    PlistResult r = plistFromXml(deep);
    EXPECT_FALSE(r.ok());
    // The input is also unterminated, so the word in the message shows that the depth limit
    // stopped the parser, and did so before 100000 levels could exhaust the stack.
    EXPECT_NE(r.error.find("deep"), std::string::npos) << r.error;

    Value v = Value::array();
    // The writer has a depth limit too: five wraps more than kPlistMaxDepth around an empty array
    // must be refused.
    for (int i = 0; i < kPlistMaxDepth + 5; ++i) v = Value::array({v});
    EXPECT_FALSE(plistToXml(v).ok());
}

TEST(Plist, AcceptsTheWellFormedVariants)
{
    struct Case {
        const char* name;
        std::string text;
        Value expected;
    };
    // Spellings a strict reader still has to take. White space around numbers and inside base64 is
    // skipped: AAEC decodes to 0, 1, 2 and Aw== to 3. Inside a CDATA section it is kept, along
    // with the markup characters. &#65; is the letter A.
    const Case cases[] = {
        {"spaces around an integer", "<plist><integer>\n  -7 \n</integer></plist>", Value(-7)},
        {"plus sign", "<plist><integer>+5</integer></plist>", Value(5)},
        {"single zero", "<plist><integer>0</integer></plist>", Value(0)},
        {"exponent real", "<plist><real>1e3</real></plist>", Value(1000.0)},
        {"leading dot real", "<plist><real>.5</real></plist>", Value(0.5)},
        {"integral real stays real", "<plist><real>2</real></plist>", Value(2.0)},
        {"true with end tag", "<plist><true></true></plist>", Value(true)},
        {"false", "<plist version=\"1.0\"><false/></plist>", Value(false)},
        {"empty string", "<plist><string/></plist>", Value("")},
        {"entities and references", "<plist><string>a&amp;b&lt;&gt;&quot;&apos;&#65;&#x1F600;</string></plist>",
         Value("a&b<>\"'A\U0001F600")},
        {"character data", "<plist><string><![CDATA[<raw> & ]]></string></plist>", Value("<raw> & ")},
        {"prolog, comments and byte order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><!-- x --><dict><!-- y --><key>k</key><!-- z --><integer>1</integer></dict></plist>\n",
         Value::dictionary({{"k", Value(1)}})},
        {"data with line breaks", "<plist><data>\n\tAAEC\n\tAw==\n</data></plist>", Value::data({0, 1, 2, 3})},
        {"empty containers", "<plist><array><dict/><array/><data/></array></plist>",
         Value::array({Value::dictionary(), Value::array(), Value::data({})})},
    };
    for (const Case& c : cases) {
        PlistResult r = plistFromXml(c.text);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
        EXPECT_EQ(r.value, c.expected) << c.name << ": " << r.value.debugString();
    }
}

TEST(PlistFile, MissingFolderAndWrongRootKind)
{
    TempDir dir;
    PlistResult missing = readPlistFile(dir.file("absent.plist"));
    EXPECT_FALSE(missing.ok());
    // fileMissing separates a file that does not exist from one that cannot be used; the folder
    // and the junk file below exist, so for them it must stay false.
    EXPECT_TRUE(missing.fileMissing);

    PlistResult folder = readPlistFile(dir.path());
    EXPECT_FALSE(folder.ok());
    EXPECT_FALSE(folder.fileMissing);

    ASSERT_TRUE(writePlistFile(dir.file("array.plist"), Value::array({Value(1)})).ok());
    EXPECT_TRUE(readPlistFile(dir.file("array.plist")).ok());
    // The same file was just read without error as a plain property list, so the refusal comes
    // from the root's kind alone. The message has to name the file, and the array must not be
    // handed out.
    PlistResult notDict = readPlistDictionaryFile(dir.file("array.plist"));
    EXPECT_FALSE(notDict.ok());
    EXPECT_NE(notDict.error.find("dictionary"), std::string::npos) << notDict.error;
    EXPECT_NE(notDict.error.find("array.plist"), std::string::npos) << notDict.error;
    EXPECT_TRUE(notDict.value.isNull());

    writeRaw(dir.file("junk.plist"), "not a plist at all");
    PlistResult junk = readPlistDictionaryFile(dir.file("junk.plist"));
    EXPECT_FALSE(junk.ok());
    EXPECT_FALSE(junk.fileMissing);
}

// Reading a FIFO must not wait for a writer (the guard turns a wait into a failure).
TEST(PlistFile, FifoAndSocketAreRefusedWithoutWaiting)
{
    TempDir dir;
    const std::string fifo = dir.file("show.lmf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PlistResult r;
    FileContents raw;
    {
        // The guard lives only for the two reads that might wait, and the results are declared
        // outside the braces so they can be checked once it is gone.
        FifoGuard guard(fifo);
        r = readPlistFile(fifo);
        raw = readWholeFile(fifo);
    }

    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.fileMissing);
    EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("show.lmf"), std::string::npos) << r.error;
    EXPECT_FALSE(raw.ok());

    const std::string sock = dir.file("defaults.plist");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed-size array. Strictly less leaves room for the terminating NUL, which the
    // copy below includes with size() + 1.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    // Binding creates the socket's entry in the folder, which gives the reader something that
    // exists but is not a regular file. Closing the descriptor does not remove the entry; the
    // TempDir does.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    PlistResult fromSocket = readPlistDictionaryFile(sock);
    ::close(s);
    EXPECT_FALSE(fromSocket.ok());
    EXPECT_FALSE(fromSocket.fileMissing);
    EXPECT_NE(fromSocket.error.find("defaults.plist"), std::string::npos) << fromSocket.error;
}

TEST(PlistFile, WrittenHereReadByPython)
{
    if (!pythonAvailable()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TempDir dir;
    const Value doc = sampleDocument();
    ASSERT_TRUE(writePlistFile(dir.file("ours.plist"), doc).ok());
    bool ok = false;
    std::string seen = runPython(dir, "read", dir.file("ours.plist"), ok);
    ASSERT_TRUE(ok) << seen;
    // The original document can be used without asRead, because canonical prints its ordered set
    // as an array. Python dictionaries keep the order of the file, so the order of the keys is
    // compared as well.
    EXPECT_EQ(seen, canonical(doc));
}

TEST(PlistFile, WrittenByPythonReadHere)
{
    if (!pythonAvailable()) GTEST_SKIP() << "python3 with plistlib is not installed";
    TempDir dir;
    bool ok = false;
    // In write mode the script prints its own dictionary after saving it, so the expected text
    // comes from Python's values and not from anything read here.
    std::string expected = runPython(dir, "write", dir.file("theirs.plist"), ok);
    ASSERT_TRUE(ok) << expected;
    PlistResult r = readPlistDictionaryFile(dir.file("theirs.plist"));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(canonical(r.value), expected);
    EXPECT_TRUE(r.value.get("yes").isBool());
    EXPECT_EQ(r.value.get("min").integerValue(), std::numeric_limits<std::int64_t>::min());
}

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporaryFiles)
{
    TempDir dir;
    const std::string path = dir.file("out.txt");
    ASSERT_TRUE(writeFileAtomically(path, "first").ok());
    EXPECT_EQ(readRaw(path), "first");
    ::chmod(path.c_str(), 0600);
    // 15 is 6 bytes for "second", one NUL and 8 for "with nul", so a writer that stopped at the
    // NUL would be caught. The mode was set to 0600 just before, which lets the check below see
    // whether replacing the file keeps it.
    ASSERT_TRUE(writeFileAtomically(path, std::string("second\0with nul", 15)).ok());
    EXPECT_EQ(readRaw(path), std::string("second\0with nul", 15));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";
    // A temporary file left beside the target would appear in this list.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});

    FileContents c = readWholeFile(path);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.bytes.size(), 15u);
    // A file of 15 bytes with a limit of 4 is an error, not a read cut short at 4.
    EXPECT_FALSE(readWholeFile(path, 4).ok()) << "larger than the limit";
}

TEST(AtomicFile, AppendCreatesThenAddsToTheEnd)
{
    TempDir dir;
    const std::string path = dir.file("log.txt");
    ASSERT_TRUE(appendToFile(path, "one\n").ok());
    ASSERT_TRUE(appendToFile(path, "two\n").ok());
    EXPECT_EQ(readRaw(path), "one\ntwo\n");
    // Appending creates a missing file but not the folders above it, and the error names the path
    // that failed.
    FileStatus s = appendToFile(dir.file("no/such/log.txt"), "x");
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.error.find("no/such/log.txt"), std::string::npos) << s.error;
}

TEST(AtomicFile, FailureNamesThePathAndKeepsTheOldFile)
{
    TempDir dir;
    FileStatus s = writeFileAtomically(dir.file("no/such/folder/x"), "data");
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.error.find("no/such/folder/x"), std::string::npos) << s.error;

    // The target is a folder: the rename fails and the folder stays.
    ASSERT_TRUE(makeDirectories(dir.file("sub/inner")).ok());
    FileStatus onFolder = writeFileAtomically(dir.file("sub"), "data");
    EXPECT_FALSE(onFolder.ok());
    struct stat st {};
    // The inner folder must still exist, which shows that the failed write did not clear away its
    // target.
    ASSERT_EQ(::stat(dir.file("sub/inner").c_str(), &st), 0);
    // Only "sub" is left, so the temporary file was removed although the write failed.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sub"});

    writeRaw(dir.file("plain"), "x");
    // A plain file standing where the folder should go is an error, unlike a folder that is
    // already there.
    EXPECT_FALSE(makeDirectories(dir.file("plain")).ok());
}

// Damaged files: every cut and byte change of a real document either reads as a property
// list that writes back the same, or is refused; nothing crashes (the sanitizers watch).
TEST(Plist, DamagedDocumentsAreReadOrRefusedNeverMisread)
{
    const std::string valid = plistToXml(sampleDocument()).xml;
    // The fixed seed gives the same 3000 damaged texts on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that wraps at 2^32 repeat after short cycles, so they are
        // dropped before the callers take a remainder.
        return seed >> 8;
    };
    const char replacements[] = {'<', '>', '/', '&', ';', '0', '-', 'x', ' ', '\n', '"', '=', '\x80', '\0', 'A'};
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string damaged = valid;
        // Every third text is cut to a random shorter length, possibly zero. The others get i % 4
        // + 1 replaced characters, so i = 4 changes one and i = 7 up to four, as positions may
        // repeat. They are not cut, so their size is never zero in the remainder.
        if (i % 3 == 0) {
            damaged.resize(next() % valid.size());
        } else {
            for (int k = 0; k <= i % 4; ++k)
                damaged[next() % damaged.size()] = replacements[next() % sizeof replacements];
        }
        PlistResult r = plistFromXml(damaged);
        if (!r.ok()) {
            EXPECT_TRUE(r.value.isNull());
            continue;
        }
        ++accepted;
        PlistText again = plistToXml(r.value);
        // Whatever the reader accepts must be something the writer can express, and reading that
        // text again must give the same value. An accepted document that failed here would have
        // been misread.
        ASSERT_TRUE(again.ok()) << again.error;
        PlistResult back = plistFromXml(again.xml);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(back.value, r.value);
    }
    // Without one accepted text the checks after the refusal branch would not have run at all.
    EXPECT_GT(accepted, 0) << "some changes (inside text) leave a valid document";
}
