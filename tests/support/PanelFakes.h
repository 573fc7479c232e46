#pragma once
// Stand-ins for the modal things any dialog's logic asks for: a recording alerter and open
// and save panels that answer from a script. Both raise the scheduler's modal depth while
// they are "up" (they close at once), so tests can see that timers would pause.

#include "base/Alerter.h"
#include "base/FilePanels.h"
#include "base/Scheduler.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

// Records every alert; raises the scheduler's modal depth while "open" (it closes at once).
class RecordingAlerter : public Alerter {
public:
    explicit RecordingAlerter(Scheduler* scheduler = nullptr) : scheduler_(scheduler) {}
    void showAlert(const std::string& message) override;
    std::vector<std::string> alerts;
    int maxModalDepthSeen = 0;

private:
    Scheduler* scheduler_;
};

class ScriptedPanels : public FilePanels {
public:
    explicit ScriptedPanels(Scheduler* scheduler = nullptr) : scheduler_(scheduler) {}
    std::optional<std::string> runOpenPanel(const std::string& ext) override;
    std::optional<std::string> runSavePanel(const std::string& ext) override;
    std::deque<std::optional<std::string>> openAnswers, saveAnswers;
    std::vector<std::string> extensions;
    int opens = 0, saves = 0;
    int modalDepthSeen = 0;

private:
    Scheduler* scheduler_;
};
