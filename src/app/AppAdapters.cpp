/*
 * Connects the shell's ports to the stores that do the work. The show file store turns a failed
 * result into a log line and an empty optional or false, so callers never see the error text. The
 * other two adapters pass calls straight on to an object they hold by reference, which must
 * outlive them.
 */
#include "app/AppAdapters.h"

#include "base/Defaults.h"
#include "base/Log.h"
#include "base/Plist.h"
#include "base/UserSettingsManager.h"

std::optional<Value> PlistShowFileStore::read(const std::string& path)
{
    PlistResult r = readPlistFile(path);
    if (!r.ok()) {
        logLine("Show file " + path + " could not be read: " + r.error);
        return std::nullopt;
    }
    // Without the move, returning a member of a local would copy it.
    return std::move(r.value);
}

bool PlistShowFileStore::write(const std::string& path, const Value& root)
{
    const FileStatus s = writePlistFile(path, root);
    if (!s.ok()) logLine("Show file " + path + " could not be written: " + s.error);
    return s.ok();
}

Value DefaultsAdapter::object(const std::string& key) const { return defaults_.object(key); }

void DefaultsAdapter::setObject(const std::string& key, const Value& value) { defaults_.set(key, value); }

bool DefaultsAdapter::synchronize() { return defaults_.synchronize(); }

bool UserSettingsAdapter::soloOn() const { return settings_.soloOn(); }

std::int32_t UserSettingsAdapter::streamingMode() const { return settings_.streamingMode(); }

bool UserSettingsAdapter::disableAllWarnings() const { return settings_.disableAllWarnings(); }
