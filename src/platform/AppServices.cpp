/*
 * Appends timestamped lines to text files in a state directory: usage, crash reports and feedback
 * all go through appendLine. For crashes, installIssueReporter stores the object in a process-wide
 * pointer and sets a terminate handler, which writes through that pointer before aborting.
 */
#include "platform/AppServices.h"

#include "base/Log.h"
#include "base/Scheduler.h"

#include <QDateTime>
#include <QInputDialog>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

namespace {

// The reporter of the running program (one per process).
const AppServices* g_reporter = nullptr;

std::string now() { return QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")).toStdString(); }

// A terminate handler must not return, hence the abort. With no current exception the default text
// stands, and with no reporter the message still reaches stderr.
[[noreturn]] void onTerminate()
{
    std::string what = "unknown failure";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            // An exception_ptr can't be inspected directly, so it is rethrown and caught here to
            // get at its text.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = std::string("unhandled exception: ") + ex.what();
        } catch (...) {
            what = "unhandled exception of an unknown type";
        }
    }
    if (g_reporter != nullptr) g_reporter->writeCrashReport(what);
    std::fprintf(stderr, "lumvara: %s\n", what.c_str());
    std::abort();
}

}  // namespace

AppServices::AppServices(Scheduler& scheduler, std::string version, std::string stateDir)
    : scheduler_(scheduler),
      version_(std::move(version)),
      stateDir_(stateDir.empty() ? defaultStateDir() : stateDir)
{
}

AppServices::~AppServices()
{
    // Another instance may have registered since, and its registration must survive. After
    // clearing, the handler stays installed but only prints.
    if (g_reporter == this) g_reporter = nullptr;
}

std::string AppServices::defaultStateDir()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative or empty value is ignored and HOME is used, so HOME=/home/x gives
    // /home/x/.local/state/lumvara.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/lumvara";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/.local/state/lumvara";
}

bool AppServices::appendLine(const std::string& file, const std::string& line) const
{
    std::error_code ec;
    // The error code form doesn't throw; if the directory can't be made, the failed open below
    // reports it.
    std::filesystem::create_directories(stateDir_, ec);
    std::ofstream out(stateDir_ + "/" + file, std::ios::app);
    if (!out) return false;
    out << now() << ": " << line << '\n';
    return static_cast<bool>(out);
}

void AppServices::sendUsageReport()
{
    const std::string line = "Lumvara " + version_ + " started";
    logLine("Usage report: " + line);
    appendLine("usage.log", line);
}

void AppServices::installIssueReporter()
{
    g_reporter = this;
    std::set_terminate(onTerminate);
}

bool AppServices::writeCrashReport(const std::string& what) const
{
    return appendLine("crash-report.txt", "Lumvara " + version_ + ": " + what);
}

void AppServices::showFeedbackDialog(QWidget* parent)
{
    bool ok = false;
    QString text;
    {
        // The inner block ends the modal scope as soon as the dialog closes, before any file is
        // written.
        ModalScope modal(scheduler_);
        text = QInputDialog::getMultiLineText(parent, QStringLiteral("Send Feedback"),
                                              QStringLiteral("Your feedback (kept on this machine):"), QString(), &ok);
    }
    // Cancelling or entering only whitespace saves nothing. Text is stored untrimmed, and with
    // several lines only the first gets the timestamp.
    if (ok && !text.trimmed().isEmpty()) {
        appendLine("feedback.txt", text.toStdString());
        logLine("Feedback saved in " + stateDir_ + "/feedback.txt");
    }
}
