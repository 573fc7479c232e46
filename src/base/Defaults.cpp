/*
 * Keeps a dictionary of settings in memory and saves it to a property list file on request. The
 * constructor loads the file, set() and remove() change only memory and mark it dirty, and
 * synchronize() writes it out. One mutex guards the dictionary and both flags. A file that exists
 * but could not be read is remembered, so that its content is put aside before the first save
 * replaces it.
 */
#include "base/Defaults.h"

#include "base/AtomicFile.h"
#include "base/Log.h"
#include "base/Plist.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// HOME counts only as an absolute path; otherwise the user database is asked, and /tmp is the last
// resort.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
    return "/tmp";
}

}  // namespace

std::string Defaults::defaultPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && *xdg == '/') ? std::string(xdg) : homeFolder() + "/.config";
    return base + "/lumvara/defaults.plist";
}

Defaults& Defaults::standardUserDefaults()
{
    // Never destroyed: shared instances may still use it while the process exits.
    static Defaults* shared = new Defaults(defaultPath());
    return *shared;
}

Defaults::Defaults(std::string path) : path_(std::move(path)) { load(); }

void Defaults::load()
{
    PlistResult r = readPlistDictionaryFile(path_);
    if (r.ok()) {
        root_ = std::move(r.value);
        root_.setMutable(true);
        return;
    }
    root_ = Value::dictionary({}, true);
    // No file yet is the normal first start, so it is neither logged nor treated as a failed load.
    if (r.fileMissing) return;
    loadFailed_ = true;
    logLine("Defaults: cannot read " + path_ + " (" + r.error + "); starting with empty defaults");
}

Value Defaults::object(std::string_view key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return root_.get(key);
}

bool Defaults::contains(std::string_view key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return root_.contains(key);
}

void Defaults::set(std::string_view key, Value value)
{
    // This has to come before the lock is taken: remove() locks the same mutex, which is not
    // recursive.
    if (value.isNull()) {
        remove(key);
        return;
    }
    // A value the file cannot hold is refused here, as the key would otherwise stop every
    // later synchronize() from saving anything.
    std::string why;
    // The one-entry dictionary puts the key through the same test as the value.
    if (!plistCanHold(Value::dictionary({{std::string(key), value}}), &why)) {
        logLine("Defaults: not storing \"" + std::string(key) + "\": " + why);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    root_.set(key, std::move(value));
    dirty_ = true;
}

void Defaults::remove(std::string_view key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (root_.remove(key)) dirty_ = true;
}

Value Defaults::dictionaryRepresentation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return root_;
}

bool Defaults::loadFailed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loadFailed_;
}

bool Defaults::synchronize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With nothing changed the disk is not touched, so an unreadable file stays as it is until a
    // setting is really altered.
    if (!dirty_) return true;

    FileStatus folder = makeDirectories(folderOf(path_));
    if (!folder.ok()) {
        logLine("Defaults: cannot save: " + folder.error);
        return false;
    }

    if (loadFailed_) {
        // The file on disk is one we could not read: keep it before it is replaced.
        const std::string backup = path_ + ".bad";
        FileContents old = readWholeFile(path_);
        bool kept = false;
        if (old.ok()) {
            // Copying leaves the original in place until the new file replaces it. The rename
            // below is for what readWholeFile() refuses, such as a file above its size limit.
            FileStatus s = writeFileAtomically(backup, old.bytes);
            kept = s.ok();
            if (!kept) logLine("Defaults: cannot keep a copy of the unreadable " + path_ + ": " + s.error);
        } else if (old.missing) {
            kept = true;  // gone meanwhile: nothing to keep
        } else if (std::rename(path_.c_str(), backup.c_str()) == 0) {
            kept = true;
        } else {
            logLine("Defaults: cannot keep a copy of the unreadable " + path_ + " (" + old.error + ")");
        }
        if (!kept) {
            logLine("Defaults: not saving, so that the unreadable " + path_ + " is not lost");
            return false;
        }
        if (!old.missing)
            logLine("Defaults: replacing the unreadable " + path_ + "; its old content is kept in " + backup);
    }

    FileStatus s = writePlistFile(path_, root_);
    // After a failure both flags stay set, so the next call tries again, including the backup
    // step.
    if (!s.ok()) {
        logLine("Defaults: cannot save: " + s.error);
        return false;
    }
    dirty_ = false;
    loadFailed_ = false;
    return true;
}
