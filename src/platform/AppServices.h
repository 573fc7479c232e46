#pragma once
// The local stand-in for the outside application-services framework: the usage report at
// start, the issue reporter for unhandled failures, and the feedback dialog. Nothing is sent
// anywhere: reports go to the log and to files in $XDG_STATE_HOME/lumvara/ (by default
// ~/.local/state/lumvara/).

#include <string>

class Scheduler;
class QWidget;

class AppServices {
public:
    // `stateDir` empty: the default folder above.
    AppServices(Scheduler& scheduler, std::string version, std::string stateDir = {});

    // The terminate handler stops writing reports once the reporter that installed it is gone.
    ~AppServices();

    static std::string defaultStateDir();
    const std::string& stateDir() const { return stateDir_; }

    // Logs one line naming the program and its version, and appends it to "usage.log".
    void sendUsageReport();
    // Installs a terminate handler that writes "crash-report.txt" (the unhandled exception's
    // text) before the process ends. Installing twice is the same as once.
    void installIssueReporter();
    // A modal dialog that takes a free text and appends it to "feedback.txt".
    void showFeedbackDialog(QWidget* parent = nullptr);

    // Writes the crash report for `what` (used by the terminate handler; tests call it).
    bool writeCrashReport(const std::string& what) const;

private:
    bool appendLine(const std::string& file, const std::string& line) const;

    Scheduler& scheduler_;
    std::string version_;
    std::string stateDir_;
};
