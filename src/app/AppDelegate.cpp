/*
 * Carries out the show file commands, with currentPath_ deciding where Save writes. Commands that
 * touch the show first ask ready() and do nothing until the engine exists. Save falls back to Save
 * As when there is no path, and both write through writeShow, which also reports failure. The path
 * and the "PreviousShowFile" default move on only after a write or a load has succeeded.
 */
#include "app/AppDelegate.h"

#include "app/ViewController.h"
#include "base/Alerter.h"
#include "base/FilePanels.h"
#include "base/Log.h"

AppDelegate::AppDelegate(AppDelegateDeps deps) : deps_(deps) {}

void AppDelegate::applicationDidFinishLaunching()
{
    if (deps_.services != nullptr) {
        deps_.services->sendUsageReport();
        deps_.services->installIssueReporter();
    }
    if (deps_.defaults != nullptr) {
        deps_.defaults->setObject(kUpdaterTestModeKey, Value(true));
        deps_.defaults->synchronize();
    }
    if (deps_.services != nullptr) deps_.services->installIssueReporter();
}

std::string AppDelegate::saveFailedAlert(const std::string& path)
{
    return "The show file could not be saved to " + path + "!";
}

// Uses the view controller unchecked, so callers must have passed ready(). Without a file store
// this counts as a failed write.
bool AppDelegate::writeShow(const std::string& path)
{
    const bool ok = deps_.files != nullptr && deps_.files->write(path, deps_.viewController->settingsDictionary());
    if (!ok) {
        if (deps_.alerter != nullptr)
            deps_.alerter->showAlert(saveFailedAlert(path));
        else
            logLine(saveFailedAlert(path));
    }
    return ok;
}

void AppDelegate::newDocument()
{
    if (!ready()) return;
    // Forgetting the path makes the next Save ask for a name instead of overwriting the earlier
    // show.
    currentPath_.reset();
    deps_.viewController->newDocument();
}

void AppDelegate::save()
{
    if (!ready()) return;
    if (!currentPath_) {
        saveAs();
        return;
    }
    writeShow(*currentPath_);
}

void AppDelegate::saveAs()
{
    if (!ready()) return;
    std::optional<std::string> path = deps_.panels->runSavePanel(kShowFileExtension);
    if (!path || path->empty()) return;
    const std::string suffix = std::string(".") + kShowFileExtension;
    // "a" becomes "a.lmf" and "a.lmf" stays as it is; the match is case-sensitive, so "a.LMF"
    // becomes "a.LMF.lmf". The size test comes first because the subtraction would wrap around on
    // a shorter path.
    if (path->size() < suffix.size() || path->compare(path->size() - suffix.size(), suffix.size(), suffix) != 0)
        *path += suffix;
    // A failed write changes neither the current path nor "PreviousShowFile".
    if (!writeShow(*path)) return;
    currentPath_ = *path;
    if (deps_.defaults != nullptr) {
        deps_.defaults->setObject("PreviousShowFile", Value(*path));
        deps_.defaults->synchronize();
    }
}

void AppDelegate::openDocument()
{
    if (!ready()) return;
    ViewController& vc = *deps_.viewController;
    // The engine stays stopped while the panel is open and the show is replaced, so every return
    // below has to start it again.
    vc.stopEngine();
    const std::optional<std::string> path = deps_.panels->runOpenPanel(kShowFileExtension);
    if (!path || path->empty()) {
        vc.startEngine();
        return;
    }
    logLine(fileURLText(*path));
    const std::optional<Value> file = deps_.files != nullptr ? deps_.files->read(*path) : std::nullopt;
    // A file that could not be read arrives here as an empty optional. On refusal the current path
    // stays with the show that was open.
    if (!vc.updateWithSettings(file)) {
        vc.startEngine();
        return;
    }
    vc.updateChannelsAndGroups();
    vc.updateChannelStrips();
    currentPath_ = *path;
    if (deps_.defaults != nullptr) {
        deps_.defaults->setObject("PreviousShowFile", Value(*path));
        deps_.defaults->synchronize();
    }
    vc.startEngine();
}

std::string AppDelegate::toggleMute()
{
    // With no engine there is nothing to flip, and the title stays that of an unmuted output.
    if (!ready()) return "Mute";
    return deps_.viewController->toggleMute() ? "Unmute" : "Mute";
}

bool AppDelegate::ready() const
{
    // Before the engine exists there is no show to act on.
    return deps_.viewController != nullptr && deps_.viewController->audioEngine() != nullptr;
}

void AppDelegate::sendFeedback()
{
    if (deps_.services != nullptr) deps_.services->showFeedbackDialog();
}
