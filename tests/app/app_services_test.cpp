// The local application-services stand-in keeps its reports on this machine.

#include "platform/AppServices.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Returns the whole file, or an empty string when it cannot be opened, so a missing report fails
// the searches below instead of stopping the test.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(AppServices, ReportsGoToFilesInTheStateFolder)
{
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/lumvara-state-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Neither nested folder exists yet; the reports can be found only if the service creates both.
    const std::string dir = std::string(tmpl) + "/nested/lumvara";
    ManualClock clock;
    ManualScheduler scheduler(clock);
    AppServices services(scheduler, "9.9", dir);
    services.sendUsageReport();
    services.sendUsageReport();
    EXPECT_TRUE(services.writeCrashReport("unhandled exception: boom"));
    const std::string usage = slurp(dir + "/usage.log");
    EXPECT_NE(usage.find("Lumvara 9.9 started"), std::string::npos);
    // Two newlines for two reports show that the second is appended and does not replace the
    // first.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 2);
    EXPECT_NE(slurp(dir + "/crash-report.txt").find("Lumvara 9.9: unhandled exception: boom"), std::string::npos);
    fs::remove_all(tmpl);
}

TEST(AppServices, DefaultStateFolderFollowsXdg)
{
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", "/var/tmp/xdg-state", 1);
    EXPECT_EQ(AppServices::defaultStateDir(), "/var/tmp/xdg-state/lumvara");
    // A relative path is not accepted, so the folder under .local/state is used instead.
    setenv("XDG_STATE_HOME", "relative/path", 1);
    EXPECT_NE(AppServices::defaultStateDir().find("/.local/state/lumvara"), std::string::npos);
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST(AppServices, ReportsStopWhenTheReporterIsGone)
{
    char tmpl[] = "/tmp/lumvara-state-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ManualClock clock;
    ManualScheduler scheduler(clock);
    const std::terminate_handler before = std::get_terminate();
    {
        // The inner scope destroys the reporter while its terminate handler remains installed.
        AppServices services(scheduler, "1.0", tmpl);
        services.installIssueReporter();
        services.installIssueReporter();  // twice is once
        EXPECT_NE(std::get_terminate(), before);
    }
    // The handler stays installed; it must not reach the destroyed reporter. It ends the
    // process, so it runs in a death test.
    EXPECT_DEATH(std::terminate(), "lumvara: unknown failure");
    // The death test ends a child process, but both share the file system, so a report written
    // there would be seen here.
    EXPECT_FALSE(fs::exists(std::string(tmpl) + "/crash-report.txt"));
    std::set_terminate(before);
    fs::remove_all(tmpl);
}
