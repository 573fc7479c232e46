#pragma once
// The user-defaults store: one XML property list whose root dictionary is keyed by the
// user-default names ("UserSettings", "Settings", "PreviousShowFile", ...).
//
// The file is read once, when the store is made. A missing file reads as empty. A file
// that cannot be read or is not a dictionary property list also reads as empty, with a log
// line; the first synchronize() that would replace it first copies it to
// "<file>.bad" and says so in the log, so the operator's old settings are never lost
// silently. If that copy cannot be made, the file is not replaced.

#include "base/Value.h"

#include <mutex>
#include <string>
#include <string_view>

class Defaults {
public:
    // The store of the program: the file at defaultPath().
    static Defaults& standardUserDefaults();
    // $XDG_CONFIG_HOME/lumvara/defaults.plist, or ~/.config/lumvara/defaults.plist when
    // XDG_CONFIG_HOME is unset, empty or not an absolute path.
    static std::string defaultPath();

    // A store on any file (tests use temporary ones).
    explicit Defaults(std::string path);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    const std::string& path() const { return path_; }

    // A copy of the value under `key`; null when absent.
    Value object(std::string_view key) const;
    bool contains(std::string_view key) const;
    // A value that a property list cannot hold (a null inside, text XML cannot carry) is
    // refused with a log line and the key keeps what it held.
    void set(std::string_view key, Value value);
    // Setting null is the same as removing the key.
    void remove(std::string_view key);
    // A copy of the whole root dictionary.
    Value dictionaryRepresentation() const;

    // Writes the store to its file atomically when something changed since the last read
    // or write. Returns false (and logs) when the file could not be written.
    bool synchronize();

    // True when the file existed at load time but could not be read as a dictionary.
    bool loadFailed() const;

private:
    void load();

    std::string path_;
    mutable std::mutex mutex_;
    Value root_ = Value::dictionary({}, true);
    bool dirty_ = false;
    bool loadFailed_ = false;
};
