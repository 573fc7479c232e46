// Our keyed archives checked by an independent reader (Python's plistlib, walking $objects
// itself, since plistlib leaves UIDs unresolved), and archives made by an independent
// writer (plistlib with hand-built $objects) read by ours. Skipped without python3.

#include "base/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// Checks the 32-byte trailer, then walks the objects from the root and prints them as one line of
// text. Each width must satisfy a strict inequality: 256 objects need two-byte references,
// although the highest index, 255, would fit in one byte. Only containers enter the seen set, so a
// number or string may be shared but a second visit to a container fails. bool is tested before
// int because Python's bool is a subclass of int. A second argument gives the expected object
// count and silences the printed result.
const char* kReader = R"PY(
import plistlib, struct, sys
raw = open(sys.argv[1], 'rb').read()
# The platform's own reader checks the trailer more strictly than plistlib does.
offset_size, ref_size, count, top, table = struct.unpack('>6xBBQQQ', raw[-32:])
assert 2 ** (8 * ref_size) > count, 'reference width %d too narrow for %d objects' % (ref_size, count)
assert 2 ** (8 * offset_size) > table, 'offset width %d too narrow for a table at %d' % (offset_size, table)
assert len(raw) == table + count * offset_size + 32, 'bytes after the trailer'
if len(sys.argv) > 2:
    assert count == int(sys.argv[2]), 'object count %d' % count
a = plistlib.loads(raw)
assert a['$archiver'] == 'NSKeyedArchiver', a['$archiver']
assert a['$version'] == 100000 and type(a['$version']) is int
objs = a['$objects']
assert objs[0] == '$null'
seen = set()
def cls(o):
    c = objs[o['$class'].data]
    assert c['$classes'][0] == c['$classname'] and c['$classes'][-1] == 'NSObject', c
    return c['$classname']
def walk(uid):
    o = objs[uid.data]
    if isinstance(o, bool): return 'bool:%s' % o
    if isinstance(o, int): return 'int:%d' % o
    if isinstance(o, float): return 'real:%r' % o
    if isinstance(o, str): return 'str:' + o
    if isinstance(o, bytes): return 'data:' + o.hex()
    assert isinstance(o, dict), o
    assert uid.data not in seen, 'container written twice'
    seen.add(uid.data)
    name = cls(o)
    if name in ('NSDictionary', 'NSMutableDictionary'):
        keys = [walk(k) for k in o['NS.keys']]
        vals = [walk(v) for v in o['NS.objects']]
        return name + '{' + ','.join(k + '=' + v for k, v in zip(keys, vals)) + '}'
    if name in ('NSArray', 'NSMutableArray'):
        return name + '[' + ','.join(walk(v) for v in o['NS.objects']) + ']'
    if name in ('NSOrderedSet', 'NSMutableOrderedSet'):
        n = len([k for k in o if k.startswith('NS.object.')])
        return name + '(' + ','.join(walk(o['NS.object.%d' % i]) for i in range(n)) + ')'
    if name == 'NSMutableData':
        return name + ':' + o['NS.data'].hex()
    raise AssertionError('unexpected class ' + name)
out = walk(a['$top']['root'])
if len(sys.argv) <= 2:
    print(out)
)PY";

// UIDs are positions in objs, counted by element and not by row, so inserting an entry shifts
// every number after it. Position 1 is the root, 2 to 8 are its keys, and 12 to 14 are the numbers
// 1, 5 and 42. The set names 14 and then 12, so it must decode as 42, 1 while sharing those
// objects with the array. "Name" points to a string object with its own class instead of a plain
// string, which the decoder has to accept as text.
const char* kWriter = R"PY(
import plistlib, sys
from plistlib import UID
def cls(name, *chain):
    return {'$classname': name, '$classes': [name, *chain, 'NSObject']}
objs = ['$null',
  {'NS.keys': [UID(2), UID(3), UID(4), UID(5), UID(6), UID(7), UID(8)],
   'NS.objects': [UID(9), UID(10), UID(11), UID(15), UID(16), UID(17), UID(18)],
   '$class': UID(19)},
  'Command', 'Value', 'Gains', 'Flag', 'Blob', 'Set', 'Name',
  'ActiveChannels',
  {'NS.objects': [UID(12), UID(13), UID(14)], '$class': UID(20)},
  {'NS.objects': [UID(21), UID(22)], '$class': UID(23)},
  1, 5, 42,
  False, b'\x00\xffab',
  {'NS.object.0': UID(14), 'NS.object.1': UID(12), '$class': UID(24)},
  {'NS.string': 'Fl\u00fbte \U0001F3B5', '$class': UID(25)},
  cls('NSMutableDictionary', 'NSDictionary'),
  cls('NSArray'),
  0.5, -1.25,
  cls('NSMutableArray', 'NSArray'),
  cls('NSOrderedSet'),
  cls('NSMutableString', 'NSString'),
]
archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': UID(1)}, '$objects': objs}
open(sys.argv[1], 'wb').write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
)PY";

// Runs Python scripts on files in a temporary folder. Tests write a script with write(), start it
// with run() and look at status_ before they trust the output.
class KeyedArchivePython : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp before a folder is made, and the test body does not run.
        if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
        char dir[] = "/tmp/lumvara-archive-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        // TearDown runs after a skip as well, and then dir_ is still empty and there is nothing to
        // delete.
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // The unnamed stream closes at the end of its statement, so the bytes are in the file before
    // the path is handed to Python.
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Collects standard output only, which is why callers add 2>&1: a Python traceback then shows
    // up in the failure message. Each call overwrites status_, so it must be checked before the
    // next one.
    std::string run(const std::string& command)
    {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        status_ = ::pclose(p);
        return out;
    }
    std::string dir_;
    int status_ = 0;
};

TEST_F(KeyedArchivePython, OurArchivesReadInPlistlibToTheRightClassesAndKinds)
{
    // Covers one value of each kind that the reader script can print. The extra true arguments ask
    // for mutable containers and data, which must come out under the NSMutable class names. The
    // false next to the 7 shows that a boolean is not stored as the integer 0.
    Value v = Value::dictionary(
        {{"Command", "Channels"},
         {"Value", Value::array({Value::dictionary({{"groupName", "None"}}, true), Value(7), Value(false)}, true)},
         {"Rate", Value::real32(48000.0f)},
         {"Gain", Value(0.25)},
         {"Count", Value(-3)},
         {"Set", Value::orderedSet({Value(4), Value(2)})},
         {"Bytes", Value::data({0x00, 0xFF})},
         {"Scratch", Value::data({0x10}, true)},
         {"Name", "Fl\xC3\xBBte"}});
    auto archive = archiveKeyed(v);
    std::string path = write("ours.bplist", std::string(archive.begin(), archive.end()));
    std::string reader = write("reader.py", kReader);
    std::string out = run("python3 '" + reader + "' '" + path + "' 2>&1");
    ASSERT_EQ(status_, 0) << out;
    // The comparison is on the complete text, so key order, set order and class names all count.
    // The final newline comes from Python's print.
    EXPECT_EQ(out, "NSDictionary{str:Command=str:Channels,"
                   "str:Value=NSMutableArray[NSMutableDictionary{str:groupName=str:None},int:7,bool:False],"
                   "str:Rate=real:48000.0,str:Gain=real:0.25,str:Count=int:-3,"
                   "str:Set=NSOrderedSet(int:4,int:2),str:Bytes=data:00ff,str:Scratch=NSMutableData:10,"
                   "str:Name=str:Fl\xC3\xBBte}\n");
}

TEST_F(KeyedArchivePython, ArchivesFromAnIndependentWriterDecodeHere)
{
    std::string path = dir_ + "/theirs.bplist";
    std::string writer = write("writer.py", kWriter);
    std::string out = run("python3 '" + writer + "' '" + path + "' 2>&1");
    ASSERT_EQ(status_, 0) << out;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto v = unarchiveKeyed(bytes, &error);
    ASSERT_TRUE(v) << error;
    // The last argument marks the root itself as mutable, matching NSMutableDictionary in the
    // script; "Gains" is the one mutable array.
    Value expected = Value::dictionary({{"Command", "ActiveChannels"},
                                        {"Value", Value::array({Value(1), Value(5), Value(42)})},
                                        {"Gains", Value::array({Value(0.5), Value(-1.25)}, true)},
                                        {"Flag", Value(false)},
                                        {"Blob", Value::data({0x00, 0xFF, 'a', 'b'})},
                                        {"Set", Value::orderedSet({Value(42), Value(1)})},
                                        {"Name", "Fl\xC3\xBBte \xF0\x9F\x8E\xB5"}},
                                       true);
    EXPECT_EQ(*v, expected) << v->debugString();
    // Mutability and the boolean kind are asserted directly, so these checks do not depend on what
    // equality takes into account.
    EXPECT_TRUE(v->isMutable());
    EXPECT_TRUE(v->get("Gains").isMutable());
    EXPECT_TRUE(v->get("Flag").isBool());
}

// Archives of exactly 2^8 and 2^16 objects, and one either side, where the widths of the
// object references change.
TEST_F(KeyedArchivePython, ArchivesAtEveryReferenceWidthBoundaryPassTheTrailerRules)
{
    // Reads the object count from the trailer, where it is a big-endian 64-bit number in bytes 8
    // to 15 of the last 32, hence 24 to 16 bytes before the end. Final bytes 01 00 give 1 << 8 | 0
    // = 256.
    auto objectCount = [](const std::vector<std::uint8_t>& a) {
        std::uint64_t n = 0;
        for (std::size_t i = a.size() - 24; i < a.size() - 16; ++i) n = n << 8 | a[i];
        return n;
    };
    // A distinct number adds two objects (the number and its reference); the number 100000
    // is the archive's version already, so it adds its reference only.
    auto archiveOf = [](std::uint64_t distinct, std::uint64_t oneMore) {
        Value::List list;
        // The largest count below, 65537, needs at most 32768 numbers, so the values stay at or
        // under 33767. They remain distinct and cannot meet 100000, which would upset the
        // two-objects-per-number sum.
        for (std::uint64_t i = 0; i < distinct; ++i) list.emplace_back(static_cast<long long>(i) + 1000);
        if (oneMore) list.emplace_back(100000);
        return archiveKeyed(Value::dictionary({{"Command", "ActiveChannels"}, {"Value", Value::array(list)}}));
    };
    // Measures the objects that do not depend on the list: one distinct number adds two, and these
    // are taken off again. Measuring keeps the test valid if the fixed part of the archive
    // changes, as long as it stays below 255.
    const std::uint64_t fixed = objectCount(archiveOf(1, 0)) - 2;
    std::string reader = write("reader.py", kReader);
    // By the reader's rule 255 objects may use one-byte references and 256 may not; 65535 and
    // 65536 are the same step for two bytes.
    for (std::uint64_t count : {255ull, 256ull, 257ull, 65535ull, 65536ull, 65537ull}) {
        SCOPED_TRACE(count);
        // Pairs fill most of the gap and the version number supplies an odd one. If the fixed part
        // were 21, a count of 256 would leave 235: 117 numbers and one extra, 21 + 234 + 1 = 256.
        auto archive = archiveOf((count - fixed) / 2, (count - fixed) % 2);
        // Confirms the sum first; with a wrong count the boundary would be missed and the checks
        // below would prove nothing about it.
        ASSERT_EQ(objectCount(archive), count);
        std::string path = write("sized.bplist", std::string(archive.begin(), archive.end()));
        std::string out = run("python3 '" + reader + "' '" + path + "' " + std::to_string(count) + " 2>&1");
        EXPECT_EQ(status_, 0) << out;
        // Our own decoder must cope with the same widths, not just the Python reader.
        EXPECT_TRUE(unarchiveKeyed(archive));
    }
}

}  // namespace
