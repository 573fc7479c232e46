#pragma once
// The few outside services the application shell's logic uses, as small interfaces: the
// user settings it reads, the user defaults it writes, and show-file reading and writing.
// The program hands in adapters over the real stores; tests use plain ones.

#include "base/FilePanels.h"
#include "base/Value.h"

#include <cstdint>
#include <optional>
#include <string>

// The user settings the listening rules, the greeting and the controller timer read. They
// are read afresh at every use.
class ControllerSettings {
public:
    virtual ~ControllerSettings() = default;
    virtual bool soloOn() const = 0;
    virtual std::int32_t streamingMode() const = 0;
    virtual bool disableAllWarnings() const = 0;
};

// The application's user defaults ("Settings", "PreviousShowFile", "InputDeviceUID", ...).
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    virtual Value object(const std::string& key) const = 0;  // null when absent
    virtual void setObject(const std::string& key, const Value& value) = 0;
    virtual bool synchronize() = 0;
};

// Show files: XML property lists.
class ShowFileStore {
public:
    virtual ~ShowFileStore() = default;
    // The root of the file, or none when it cannot be read as a property list.
    virtual std::optional<Value> read(const std::string& path) = 0;
    // Writes atomically; false when the file could not be written (the old one stays).
    virtual bool write(const std::string& path, const Value& root) = 0;
};

// The outside application-services framework: usage report at start, issue reporter for
// unhandled failures, feedback dialog. The local stand-in sends nothing anywhere.
class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;
    virtual void sendUsageReport() = 0;
    virtual void installIssueReporter() = 0;
    virtual void showFeedbackDialog() = 0;
};

// Plain values, for tests and for a program without a settings store.
class FixedControllerSettings : public ControllerSettings {
public:
    bool solo = true;
    std::int32_t streaming = 0;
    bool disableAll = false;
    bool soloOn() const override { return solo; }
    std::int32_t streamingMode() const override { return streaming; }
    bool disableAllWarnings() const override { return disableAll; }
};
