#pragma once
// Modal alerts: a fixed message text and the standard OK button. showAlert() returns when
// the alert has closed. While it is open the Scheduler's modal depth is raised, so timers
// of the default mode pause (the real implementation lives in src/platform; tests record).

#include <string>

class Alerter {
public:
    virtual ~Alerter() = default;
    virtual void showAlert(const std::string& message) = 0;
};
