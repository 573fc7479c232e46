// The receiver IP list dialog's logic on a registry of fake sockets: Add, Remove, the kind
// pop-up, the IP edit, Close into "UserIPS", Load and Save As of ".lmp" files.
#include "IPListFixture.h"

#include "base/AtomicFile.h"
#include "base/Plist.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Drives the receiver list dialog through its controller and compares the outcome with expected
// lists. Tests put entries into live(), the list that discovery reads, then call the method behind
// a button, a pop-up or a cell edit, and check the list, the log and the recorded alerts. Edits
// and loads act on that list at once, whereas the defaults file is written on Close. Panel answers
// must be queued before Load or Save As is called, because the fake panels hand them out during
// the call. The two counters record the reload and close callbacks.
class IPListDialogTest : public IPListFixture {
protected:
    void SetUp() override
    {
        IPListFixture::SetUp();
        controller->onReload = [this] { ++reloads; };
        controller->onClosed = [this] { ++closes; };
        controller->viewDidAppear();
        // Discards whatever reloads the appearing view caused, so a test counts just those of its
        // own actions.
        reloads = 0;
    }

    // Wraps the body in an XML declaration and a plist root. The body goes in unescaped, so the
    // caller must pass well-formed markup; a case can still be wrong inside it, such as the
    // integer "2x".
    static std::string plist(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    }

    // Counts onReload calls. Loops over cases set it back to zero before each action, since the
    // fixture object lives for the whole test.
    int reloads = 0;
    // Needs no reset in the tests, because GoogleTest builds a new fixture object for each one.
    int closes = 0;
};

}  // namespace

TEST_F(IPListDialogTest, AddProposesTheNextAddressOfTheLastEntry)
{
    struct Case {
        Entries before;
        WirelessIPEntry added;
    };
    const Case cases[] = {
        {{}, {"192.168.0.1", 3}},
        {{{"127.0.0.30", 0}, {"127.0.0.9", 7}}, {"127.0.0.10", 7}},
        {{{"127.0.0.252", 2}}, {"127.0.0.253", 2}},
        {{{"127.0.0.253", 5}}, {"127.0.0.253", 5}},
        {{{"127.0.0.254", 4}}, {"127.0.0.254", 4}},
        {{{"127.0.0.0", 6}}, {"127.0.0.1", 6}},
        // Only a hand-made list can hold text without four parts: Add copies it as it is.
        {{{"receiver-1", 1}}, {"receiver-1", 1}},
        {{{"1.2.3", 1}}, {"1.2.3", 1}},
    };
    for (const auto& c : cases) {
        live() = c.before;
        reloads = 0;
        controller->addClicked();
        Entries expected = c.before;
        expected.push_back(c.added);
        EXPECT_EQ(live(), expected) << "after " << (c.before.empty() ? "nothing" : c.before.back().ip);
        // One Add means one reload, also when the new row merely repeats the last address.
        EXPECT_EQ(reloads, 1);
        EXPECT_EQ(controller->numberOfRowsInTableView(), static_cast<long>(expected.size()));
    }
}

TEST_F(IPListDialogTest, EditsReachTheNextDiscoveryCycleWithoutClose)
{
    live() = {{"127.0.0.5", 2}};
    controller->addClicked();  // 127.0.0.6, UHF-R
    ASSERT_TRUE(controller->tableView().textDidEndEditing(0, "127.0.0.7"));
    auto& socket = uhfrSocket("127.0.0.3");
    // Drops earlier traffic so that the hosts collected below come from this one discovery cycle.
    socket.sent.clear();
    registry->doDiscovery();
    std::vector<std::string> hosts;
    for (const auto& s : socket.sent) hosts.push_back(s.host);
    // Two messages go to each entry, in list order. Row 0 was .5 and is now .7, and the added row
    // is .6, so the old address .5 must no longer appear.
    EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.7", "127.0.0.7", "127.0.0.6", "127.0.0.6"}));
    // Only Close writes the stored list.
    EXPECT_FALSE(fs::exists(dir / "defaults.plist"));
    EXPECT_FALSE(defaults->contains("UserIPS"));
}

TEST_F(IPListDialogTest, IPEditStoresOnlyAddressesIntoTheEditedRow)
{
    struct Case {
        long row;
        const char* text;
        bool stored;
        const char* refusal;  // the log line when refused
        const char* ip;       // row 1's IP afterwards
    };
    const Case cases[] = {
        {1, "127.0.0.9", true, "", "127.0.0.9"},
        {1, "::ffff:127.0.0.8", true, "", "127.0.0.8"},
        {1, "127.0.0", false, "Wrong format!!", "127.0.0.2"},
        {1, "a.b.c.d", false, "Wrong format!!", "127.0.0.2"},
        {1, "127.0.0.256", false, "Wrong format!!", "127.0.0.2"},
        {1, "127.0.0.09", false, "Wrong format!!", "127.0.0.2"},
        {1, " 127.0.0.9", false, "Wrong format!!", "127.0.0.2"},
        {1, "127.0.0.9.", false, "Wrong format!!", "127.0.0.2"},
        {1, "", false, "Wrong format!!", "127.0.0.2"},
        {3, "127.0.0.9", false, "Not enough devices", "127.0.0.2"},
        {-1, "127.0.0.9", false, "Not enough devices", "127.0.0.2"},
    };
    for (const auto& c : cases) {
        live() = {{"127.0.0.1", 3}, {"127.0.0.2", 5}, {"127.0.0.3", 0}};
        // The check of log.front() below needs an empty log here, or it would see a line from the
        // previous case.
        log.clear();
        reloads = 0;
        EXPECT_EQ(controller->tableView().textDidEndEditing(c.row, c.text), c.stored) << c.text;
        ASSERT_FALSE(log.empty());
        // The edit is logged before it is checked, so this line comes first for refused input as
        // well.
        EXPECT_EQ(log.front(), "Editing IP  to " + std::string(c.text) + " at row " + std::to_string(c.row));
        // Only the IP of row 1 may differ. Its kind stays 5, and the neighbours catch an edit that
        // lands in the wrong row.
        const Entries expected = {{"127.0.0.1", 3}, {c.ip, 5}, {"127.0.0.3", 0}};
        EXPECT_EQ(live(), expected) << c.text;
        EXPECT_EQ(reloads, c.stored ? 1 : 0) << c.text;
        if (!c.stored) {
            EXPECT_TRUE(logged(c.refusal)) << c.text;
        }
    }
}

TEST_F(IPListDialogTest, KindChangeReplacesTheEntryOfItsOwnRow)
{
    struct Case {
        long row;
        long kind;
        Entries after;
        const char* refusal;
    };
    const Entries before = {{"127.0.0.1", 3}, {"127.0.0.2", 5}};
    // Kinds run from 0 to 7, so 8 and -1 are the nearest refused values. Row 2 is one past the end
    // of the two entries.
    const Case cases[] = {
        {1, 2, {{"127.0.0.1", 3}, {"127.0.0.2", 2}}, ""},
        {0, 7, {{"127.0.0.1", 7}, {"127.0.0.2", 5}}, ""},
        {-1, 2, before, "Not enough devices"},  // no row
        {2, 2, before, "Not enough devices"},
        {0, 8, before, "Unknown receiver kind 8"},
        {0, -1, before, "Unknown receiver kind -1"},
    };
    for (const auto& c : cases) {
        live() = before;
        log.clear();
        reloads = 0;
        controller->deviceTypeChanged(c.row, c.kind);
        EXPECT_EQ(live(), c.after) << c.row << "/" << c.kind;
        if (*c.refusal) {
            EXPECT_TRUE(logged(c.refusal)) << c.row << "/" << c.kind;
            EXPECT_EQ(reloads, 0);
        } else {
            EXPECT_EQ(reloads, 1);
        }
    }
}

TEST_F(IPListDialogTest, RemoveTakesEverySelectedRow)
{
    struct Case {
        std::vector<long> selected;
        Entries after;
    };
    const Entries before = {{"127.0.0.1", 0}, {"127.0.0.2", 1}, {"127.0.0.3", 2}, {"127.0.0.4", 3}};
    // Selected rows are positions in the list as it was before any removal. For {0, 2}, erasing
    // row 0 first and then row 2 of the shortened list would take .4 instead of .3. {3, 1, 3}
    // shows that order does not matter and that a repeated row is removed once. Rows outside the
    // list are skipped.
    const Case cases[] = {
        {{0, 2}, {{"127.0.0.2", 1}, {"127.0.0.4", 3}}},
        {{3, 1, 3}, {{"127.0.0.1", 0}, {"127.0.0.3", 2}}},
        {{}, before},
        {{-1, 4, 99}, before},
        {{0, 1, 2, 3}, {}},
    };
    for (const auto& c : cases) {
        live() = before;
        controller->removeClicked(c.selected);
        EXPECT_EQ(live(), c.after);
    }
}

TEST_F(IPListDialogTest, TableShowsIPAndKindAndRefusesRowsBeyondTheList)
{
    live() = {{"127.0.0.1", 3}, {"127.0.0.2", 6}};
    EXPECT_EQ(controller->numberOfRowsInTableView(), 2);
    EXPECT_EQ(controller->objectValueForTableColumn("IP", 1), Value("127.0.0.2"));
    EXPECT_EQ(controller->objectValueForTableColumn("DEVICE_TYPE", 1), Value(6));
    EXPECT_TRUE(controller->objectValueForTableColumn("OTHER", 1).isNull());
    // Must come before the read of row 2, which logs this very text. An unknown column gives a
    // null value without logging; a row past the end gives null and logs.
    EXPECT_FALSE(logged("internal error!"));
    EXPECT_TRUE(controller->objectValueForTableColumn("IP", 2).isNull());
    EXPECT_TRUE(logged("internal error!"));
    // The table edits the registry's own list.
    EXPECT_EQ(controller->tableView().devices(), &registry->deviceIPs());
}

TEST_F(IPListDialogTest, CloseStoresTheListInUserIPSAndCloses)
{
    live() = {{"127.0.0.1", 3}, {"127.0.0.2", 6}};
    EXPECT_TRUE(controller->closeClicked());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(controller->isClosed());
    EXPECT_EQ(storedUserIPS(), live());
    EXPECT_TRUE(alerter.alerts.empty());
    // A new registry made from the stored defaults starts with the list.
    WirelessManager next(scheduler, clock, transport, lister, timings, false);
    // Reads the file from disk again instead of using the fixture's defaults object, which proves
    // that Close wrote the list out and did not just keep it in memory.
    Defaults reread((dir / "defaults.plist").string());
    next.loadDeviceIPs(reread.object("UserIPS"));
    EXPECT_EQ(next.deviceIPs(), live());
}

TEST_F(IPListDialogTest, CloseThatCannotWriteTheDefaultsAlertsAndStaysOpen)
{
    useDefaults(unwritablePath("defaults.plist"));
    // The callback is set and the view shown again after useDefaults, so that closes reports on
    // the controller used below.
    controller->onClosed = [this] { ++closes; };
    controller->viewDidAppear();
    live() = {{"127.0.0.1", 3}};
    EXPECT_FALSE(controller->closeClicked());
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(controller->isClosed());
    ASSERT_EQ(alerter.alerts.size(), 1u);
    // The alert has to name the file that could not be written.
    EXPECT_NE(alerter.alerts[0].find(defaults->path()), std::string::npos) << alerter.alerts[0];
    EXPECT_EQ(live(), (Entries{{"127.0.0.1", 3}}));  // nothing lost
}

TEST_F(IPListDialogTest, LoadReplacesTheListOnlyWithAWholeValidFile)
{
    const Entries before = {{"127.0.0.1", 3}};
    struct Case {
        const char* name;
        std::string text;
        bool taken;
        Entries after;
        const char* reason;  // part of the alert when refused
    };
    // Loading is all or nothing. In "three-parts" the first entry is valid, but the second is not,
    // so neither is taken. Entry numbers in alerts count from 1. An entry is exactly an address
    // string and an integer kind from 0 to 7; the same address may occur twice with different
    // kinds. An empty array is a valid file and clears the list.
    const Case cases[] = {
        {"two",
         plist("<array><array><string>127.0.0.4</string><integer>2</integer></array>"
               "<array><string>127.0.0.4</string><integer>7</integer></array></array>"),
         true,
         {{"127.0.0.4", 2}, {"127.0.0.4", 7}},
         ""},
        {"empty", plist("<array/>"), true, {}, ""},
        {"dictionary", plist("<dict><key>a</key><string>127.0.0.4</string></dict>"), false, before,
         "does not hold a list"},
        {"three-parts",
         plist("<array><array><string>127.0.0.4</string><integer>2</integer></array>"
               "<array><string>127.0.0</string><integer>2</integer></array></array>"),
         false, before, "entry 2 "},
        {"letters", plist("<array><array><string>a.b.c.d</string><integer>2</integer></array></array>"), false, before,
         "entry 1 "},
        {"kind-8", plist("<array><array><string>127.0.0.4</string><integer>8</integer></array></array>"), false, before,
         "entry 1 "},
        {"kind-text", plist("<array><array><string>127.0.0.4</string><string>2</string></array></array>"), false,
         before, "entry 1 "},
        {"three-items",
         plist("<array><array><string>127.0.0.4</string><integer>2</integer><integer>2</integer></array></array>"),
         false, before, "entry 1 "},
        {"flat", plist("<array><string>127.0.0.4</string><integer>2</integer></array>"), false, before, "entry 1 "},
        {"not-a-plist", "127.0.0.4 2\n", false, before, "not a property list"},
        {"bad-integer", plist("<array><array><string>127.0.0.4</string><integer>2x</integer></array></array>"), false,
         before, "not a property list"},
    };
    for (const auto& c : cases) {
        live() = before;
        alerter.alerts.clear();
        log.clear();
        const std::string path = write(std::string(c.name) + ".lmp", c.text);
        panels.openAnswers.push_back(path);
        controller->loadClicked();
        EXPECT_EQ(live(), c.after) << c.name;
        // The chosen file is logged as a file URL whether or not its content is accepted.
        EXPECT_TRUE(logged("file://" + path)) << c.name;
        if (c.taken) {
            // Calling front() on the empty alert list would be undefined, but GoogleTest evaluates
            // the streamed message only when the check fails.
            EXPECT_TRUE(alerter.alerts.empty()) << c.name << ": " << alerter.alerts.front();
        } else {
            ASSERT_EQ(alerter.alerts.size(), 1u) << c.name;
            EXPECT_NE(alerter.alerts[0].find(path), std::string::npos) << alerter.alerts[0];
            EXPECT_NE(alerter.alerts[0].find(c.reason), std::string::npos) << alerter.alerts[0];
        }
    }
    // One "lmp" is expected per case, so each load asked the panel exactly once and with that
    // extension.
    EXPECT_EQ(panels.extensions, std::vector<std::string>(std::size(cases), "lmp"));
    EXPECT_GT(panels.modalDepthSeen, 0);
}

TEST_F(IPListDialogTest, LoadRefusesMissingFilesFoldersAndFifosWithoutBlocking)
{
    const Entries before = {{"127.0.0.1", 3}};
    const std::string fifo = (dir / "fifo.lmp").string();
    // Stops the test if the FIFO cannot be made; otherwise its path would merely repeat the
    // missing file case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.lmp");
    const std::string paths[] = {(dir / "missing.lmp").string(), (dir / "folder.lmp").string(), fifo};
    for (const auto& path : paths) {
        live() = before;
        alerter.alerts.clear();
        panels.openAnswers.push_back(path);
        controller->loadClicked();  // a FIFO without a writer would block a plain open for ever
        EXPECT_EQ(live(), before) << path;
        ASSERT_EQ(alerter.alerts.size(), 1u) << path;
        EXPECT_NE(alerter.alerts[0].find(path), std::string::npos) << alerter.alerts[0];
    }
}

TEST_F(IPListDialogTest, CancelledPanelsChangeNothing)
{
    live() = {{"127.0.0.1", 3}};
    // An empty optional stands for a panel that the user cancelled.
    panels.openAnswers.push_back(std::nullopt);
    panels.saveAnswers.push_back(std::nullopt);
    controller->loadClicked();
    controller->saveAsClicked();
    EXPECT_EQ(live(), (Entries{{"127.0.0.1", 3}}));
    EXPECT_TRUE(alerter.alerts.empty());
    EXPECT_EQ(reloads, 0);
    // A directory iterator equals the end iterator when the folder is empty, so neither a list nor
    // a defaults file was created.
    EXPECT_EQ(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST_F(IPListDialogTest, SaveAsWritesAPropertyListThatLoadsBack)
{
    live() = {{"127.0.0.4", 2}, {"127.0.0.5", 7}};
    const std::string path = (dir / "show.lmp").string();
    panels.saveAnswers.push_back(path);
    controller->saveAsClicked();
    EXPECT_TRUE(alerter.alerts.empty());

    const FileContents bytes = readWholeFile(path);
    ASSERT_TRUE(bytes.ok()) << bytes.error;
    // Pins the written text, including its tab indentation, which the parsed comparison below
    // cannot see.
    EXPECT_NE(bytes.bytes.find("<array>\n\t<array>\n\t\t<string>127.0.0.4</string>\n\t\t<integer>2</integer>"),
              std::string::npos)
        << bytes.bytes;
    const PlistResult read = plistFromXml(bytes.bytes);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value, Value::array({Value::array({Value("127.0.0.4"), Value(2)}),
                                        Value::array({Value("127.0.0.5"), Value(7)})}));
    // Nothing but the file itself is left in the folder (the temporary file was renamed).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Close after loading it stores the loaded list.
    live() = {};
    panels.openAnswers.push_back(path);
    controller->loadClicked();
    EXPECT_EQ(live(), (Entries{{"127.0.0.4", 2}, {"127.0.0.5", 7}}));
    ASSERT_TRUE(controller->closeClicked());
    EXPECT_EQ(storedUserIPS(), live());
}

TEST_F(IPListDialogTest, FailedSaveAsAlertsAndChangesNothing)
{
    live() = {{"127.0.0.4", 2}};
    const std::string path = unwritablePath("show.lmp");
    panels.saveAnswers.push_back(path);
    controller->saveAsClicked();
    ASSERT_EQ(alerter.alerts.size(), 1u);
    EXPECT_NE(alerter.alerts[0].find(path), std::string::npos) << alerter.alerts[0];
    // A failed save leaves the dialog open and the list intact, so the user can try another place.
    EXPECT_FALSE(controller->isClosed());
    EXPECT_EQ(live(), (Entries{{"127.0.0.4", 2}}));
}
