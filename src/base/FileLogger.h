#pragma once
// Appends time-stamped lines to "LVLogFile.txt" in the folder of the executable. Its switch
// is off: callers call it all the same, and it then touches no file at all. Tests can
// switch it on and point it at a folder of their own.

#include <string>

class WallClock;

class FileLogger {
public:
    // Made once; with the switch on, making it starts a new, empty log file.
    static FileLogger& sharedInstance();
    // The switch (off in the program).
    static bool useLogger();
    // Local time as "dd-MM-yyyy HH:mm:ss".
    static std::string timeNow();
    // Appends "<timeNow>:<message>\n" when the switch is on; a line that cannot be written
    // is lost without a message.
    static void write(const std::string& message);
    // Full path of the log file.
    static std::string logFile();

    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

private:
    FileLogger() = default;
};

namespace fileLoggerTesting {
// Switches the logger on, with its file in `folder`, and forgets the shared instance so the
// next sharedInstance() behaves as the first of a run.
void switchOn(const std::string& folder);
// Back to the program's state: off, beside the executable, instance forgotten.
void restore();
// Time source of timeNow(); nullptr uses the system's clock.
void setWallClock(const WallClock* clock);
}  // namespace fileLoggerTesting
