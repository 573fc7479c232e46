/*
 * Answers at once where a real alert or panel would wait for a user. An alert is stored in a list,
 * a panel run takes the next answer from its queue, and each holds a modal scope meanwhile if a
 * scheduler was given.
 */
#include "support/PanelFakes.h"

#include <algorithm>

void RecordingAlerter::showAlert(const std::string& message)
{
    if (scheduler_ != nullptr) {
        ModalScope modal(*scheduler_);
        maxModalDepthSeen = std::max(maxModalDepthSeen, scheduler_->modalDepth());
    }
    alerts.push_back(message);
}

namespace {

// One panel run: modal while "up", then the next scripted answer (none when the script ran out).
std::optional<std::string> runScripted(Scheduler* scheduler, int& modalDepthSeen,
                                       std::deque<std::optional<std::string>>& answers)
{
    // Declared outside the if so that the scope lasts until the function returns, not just to the
    // end of the block.
    std::optional<ModalScope> modal;
    if (scheduler != nullptr) {
        modal.emplace(*scheduler);
        modalDepthSeen = std::max(modalDepthSeen, scheduler->modalDepth());
    }
    // The caller cannot tell a used-up script from a scripted nullopt; both look like a panel
    // without an answer.
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
}

}  // namespace

std::optional<std::string> ScriptedPanels::runOpenPanel(const std::string& ext)
{
    ++opens;
    extensions.push_back(ext);
    return runScripted(scheduler_, modalDepthSeen, openAnswers);
}

std::optional<std::string> ScriptedPanels::runSavePanel(const std::string& ext)
{
    ++saves;
    extensions.push_back(ext);
    return runScripted(scheduler_, modalDepthSeen, saveAnswers);
}
