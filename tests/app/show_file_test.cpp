// Show files as property lists on disk, checked against Python's plistlib in both
// directions.

#include "app/AppAdapters.h"
#include "support/app/ControllerRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own and a real PlistShowFileStore, so shows pass through actual
// files. The folder and all in it go away in TearDown.
class ShowFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/lumvara-showfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a Python script with the show file's path as its argument; returns the exit code.
    int python(const std::string& script, const std::string& path)
    {
        const std::string scriptPath = dir + "/check.py";
        // The temporary stream closes at the end of this statement, so the whole script is on disk
        // before Python starts.
        std::ofstream(scriptPath) << script;
        // The quotes keep the shell from splitting the paths; they hold because the names used
        // here contain no single quote.
        const std::string cmd = "python3 '" + scriptPath + "' '" + path + "'";
        const int rc = std::system(cmd.c_str());
        // system() returns a wait status, not an exit code. A run that did not end normally gives
        // -1, so it cannot pass for success.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::string dir;
    PlistShowFileStore store;
};

}  // namespace

TEST_F(ShowFiles, SavedShowOpensInPlistlibWithTheRightKinds)
{
    ControllerRig rig(&store);
    rig.start(16, 4);
    Value rows = rig.vc->chanList();
    // Row 0 keeps its default gain, the text "0.0", while this row gets a real number; the script
    // checks that both kinds survive side by side.
    rows[1].set("channelGain", Value(-3.5));
    rows[1].set("groupIndex", Value(2));
    rows[1].set("deviceName", Value("RX 1"));
    rig.vc->channelsChanged(rows, rig.vc->groupList(), 2);
    // The script finds this long click as channelSoloed true in the second entry, index 1.
    rig.vc->longClicked(true, 1);
    // Given without a suffix, yet the file is looked for as show.lmf.
    rig.panels.saveAnswers = {dir + "/show"};
    rig.app->saveAs();
    ASSERT_TRUE(rig.alerter.alerts.empty());
    const std::string path = dir + "/show.lmf";
    ASSERT_TRUE(fs::exists(path));

    // The script compares types with `type(...) is int` because isinstance would also let a bool
    // through. check() leaves with 1 at the first mismatch, and an uncaught exception ends in a
    // nonzero code as well.
    const char* script = R"PY(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
def check(ok, what):
    if not ok:
        print('bad:', what); sys.exit(1)
check(isinstance(d, dict), 'root')
check(type(d['outputChannel']) is int and d['outputChannel'] == 2, 'outputChannel')
check(d['inputDeviceUID'] == 'in-uid' and d['outputDeviceUID'] == 'out-uid', 'uids')
g = d['groupList']
check(len(g) == 9 and g[0] == {'groupName': 'None'} and g[8] == {'groupName': 'Gr 8'}, 'groups')
c = d['chanList']
check(len(c) == 16, 'count')
e0, e1 = c[0], c[1]
check(e0['channelNumber'] == '01' and e0['channelName'] == 'Ch 1', 'names')
check(e0['channelEnabled'] is True and e1['channelEnabled'] is False, 'bools')
check(e0['detectionDisabled'] is False and e0['rfDisabled'] is False, 'switches')
check(e0['channelGain'] == '0.0' and e0['channelPan'] == '0', 'gain and pan text')
check(type(e1['channelGain']) is float and e1['channelGain'] == -3.5, 'real gain')
check(type(e1['groupIndex']) is int and e1['groupIndex'] == 2, 'groupIndex')
check(e1['channelSoloed'] is True and e0['channelSoloed'] is False, 'soloed')
check(e1['deviceName'] == 'RX 1', 'deviceName')
check(e0['groupNames'] == ['Gr 1', 'Gr 2', 'Gr 3', 'Gr 4'], 'groupNames')
)PY";
    EXPECT_EQ(python(script, path), 0);
}

TEST_F(ShowFiles, PlistlibFileOpensHere)
{
    const std::string path = dir + "/from-python.lmf";
    // Entries are written in the order 10, 2, 1 and with a key the program does not set itself, so
    // sorting and the keeping of unknown keys both show after opening.
    const char* script = R"PY(
import plistlib, sys
entries = []
for n in (10, 2, 1):
    entries.append({'channelNumber': '%02d' % n, 'channelName': 'Py %d' % n, 'channelEnabled': n != 10,
                    'detectionDisabled': False, 'rfDisabled': n == 2, 'channelGain': 1.5, 'channelPan': -20,
                    'groupIndex': 1, 'groupNames': ['Gr 1'], 'deviceName': 'No device', 'extra': b'\x01\x02'})
show = {'chanList': entries, 'groupList': [{'groupName': 'None'}, {'groupName': 'Drums'}], 'outputChannel': 2,
        'inputDeviceUID': 'elsewhere'}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(show, f)
)PY";
    ASSERT_EQ(python(script, path), 0);

    ControllerRig rig(&store);
    rig.start(16, 4);
    rig.panels.openAnswers = {path};
    rig.app->openDocument();
    // The message is evaluated only when the assertion fails, and then the list has a first
    // element.
    ASSERT_TRUE(rig.alerter.alerts.empty()) << rig.alerter.alerts.front();
    const Value& chans = rig.vc->chanList();
    ASSERT_EQ(chans.size(), 3u);
    EXPECT_EQ(chans.at(0).get("channelNumber"), Value("01"));
    EXPECT_EQ(chans.at(1).get("channelNumber"), Value("02"));
    EXPECT_EQ(chans.at(2).get("channelNumber"), Value("10"));
    EXPECT_EQ(chans.at(1).get("rfDisabled"), Value(true));
    EXPECT_EQ(chans.at(0).get("channelGain"), Value(1.5));
    EXPECT_EQ(chans.at(0).get("channelPan"), Value(-20));
    EXPECT_EQ(chans.at(0).get("extra"), Value(Value::Bytes{1, 2}));
    EXPECT_EQ(rig.vc->groupList().at(1).get("groupName"), Value("Drums"));
    EXPECT_EQ(rig.engine.pair, 2);
    // Channel numbers start at 1 and the engine's sets at 0: "01" and "02" are enabled and become
    // 0 and 1, while "10" is not and leaves 9 out.
    EXPECT_EQ(rig.engine.enabled, (ChannelSet{0, 1}));
    EXPECT_EQ(rig.app->currentPath(), std::optional<std::string>(path));
}

TEST_F(ShowFiles, SaveAndReopenGivesBackTheSameShow)
{
    ControllerRig rig(&store);
    rig.start(8, 4);
    Value rows = rig.vc->channelTableCopies().channelList;  // the table's own keys included
    rows[0].set("channelGain", Value(6.25));
    rows[3].set("channelPan", Value(40));
    rows[3].set("groupIndex", Value(3));
    rig.vc->channelsChanged(rows, rig.vc->groupList(), 2);
    rig.panels.saveAnswers = {dir + "/rt.lmf"};
    rig.app->saveAs();
    const Value saved = rig.vc->settingsDictionary();

    // Shares only the store with the first rig, so what it holds after opening came from the file.
    // It needs the same 8 inputs and 4 outputs: fewer inputs would have the show refused, and with
    // 2 outputs pair 2 would be replaced.
    ControllerRig other(&store);
    other.start(8, 4);
    other.panels.openAnswers = {dir + "/rt.lmf"};
    other.app->openDocument();
    EXPECT_EQ(other.vc->chanList(), saved.get("chanList"));
    EXPECT_EQ(other.vc->groupList(), saved.get("groupList"));
    EXPECT_EQ(other.engine.pair, 2);
}

// A refused file must leave three things as they were: the current show, the current path and the
// file's own bytes.
TEST_F(ShowFiles, GarbageFileIsRefusedAndNeverOverwritten)
{
    const std::string path = dir + "/garbage.lmf";
    std::ofstream(path) << "this is not a property list";
    ControllerRig rig(&store);
    rig.start();
    const Value before = rig.vc->settingsDictionary();
    rig.panels.openAnswers = {path};
    rig.app->openDocument();
    EXPECT_EQ(rig.alerter.alerts, std::vector<std::string>{show::unreadableFileAlert()});
    EXPECT_EQ(rig.vc->settingsDictionary(), before);
    // Without a current path the show is not tied to the unreadable file.
    EXPECT_FALSE(rig.app->currentPath().has_value());
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "this is not a property list");
}

TEST_F(ShowFiles, WriteIntoAMissingFolderFails)
{
    // The missing folders are not created. Both failures come back as return values, false here
    // and an empty optional for the read.
    EXPECT_FALSE(store.write(dir + "/no/such/folder/x.lmf", Value::dictionary()));
    EXPECT_FALSE(store.read(dir + "/missing.lmf").has_value());
}
