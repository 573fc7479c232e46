/*
 * Keeps one log file for the whole process, with its state in globals behind gMutex rather than in
 * the FileLogger object. write() reads the switch and the path under the lock, then stamps and
 * appends after releasing it. Only sharedInstance() empties the old file, so it has to be called
 * before the first write() of a run; lines written earlier go into the old file and vanish with
 * it.
 */
#include "base/FileLogger.h"

#include "base/AtomicFile.h"
#include "base/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex gMutex;  // guards the three below
bool gInstanceMade = false;
bool gSwitchOn = false;       // the program's switch is off
std::string gFolderOverride;  // empty: the executable's folder
// Kept outside gMutex, as write() calls timeNow() without the lock. Only the pointer is stored, so
// the clock must outlive its use here.
std::atomic<const WallClock*> gWallClock{nullptr};

std::string executableFolder()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink() adds no terminating zero, so the length has to come from n.
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "";  // "/LVLogFile.txt"
    return path.substr(0, slash);
}

// The caller must hold gMutex. Locking it here again would deadlock, since std::mutex is not
// recursive.
std::string logFileLocked()
{
    const std::string folder = gFolderOverride.empty() ? executableFolder() : gFolderOverride;
    return folder + "/LVLogFile.txt";
}

}  // namespace

FileLogger& FileLogger::sharedInstance()
{
    static FileLogger instance;
    std::lock_guard<std::mutex> lock(gMutex);
    // A flag rather than the static's own construction, because switchOn() and restore() must be
    // able to make a first call happen again.
    if (!gInstanceMade) {
        gInstanceMade = true;
        if (gSwitchOn) {
            // Each run starts a new log.
            const std::string path = logFileLocked();
            ::unlink(path.c_str());
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return instance;
}

bool FileLogger::useLogger()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gSwitchOn;
}

std::string FileLogger::timeNow()
{
    double seconds;
    if (const WallClock* clock = gWallClock.load()) {
        seconds = clock->secondsSinceEpoch();
    } else {
        seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    // A time no calendar can show (not finite, or far beyond any year) gets the fallback
    // stamp rather than an undefined conversion.
    const char* const kNoTime = "00-00-0000 00:00:00";
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return kNoTime;
    // Rounds down, not towards zero: -0.5 becomes -1, the second before the epoch.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    if (!::localtime_r(&t, &local)) return kNoTime;
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M:%S", &local);
    return std::string(buf, n);
}

void FileLogger::write(const std::string& message)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gSwitchOn) return;
        path = logFileLocked();
    }
    // A line that cannot be written is lost without a message.
    (void)appendToFile(path, timeNow() + ":" + message + "\n");
}

std::string FileLogger::logFile()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return logFileLocked();
}

namespace fileLoggerTesting {

void switchOn(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gSwitchOn = true;
    gFolderOverride = folder;
    gInstanceMade = false;
}

void restore()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gSwitchOn = false;
    gFolderOverride.clear();
    gInstanceMade = false;
}

void setWallClock(const WallClock* clock) { gWallClock.store(clock); }

}  // namespace fileLoggerTesting
