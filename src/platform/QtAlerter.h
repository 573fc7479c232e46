#pragma once
// Modal alerts as Qt message boxes: the message text and one OK button. While a box is open
// the scheduler's modal depth is raised, so default-mode timers pause.

#include "base/Alerter.h"

class QWidget;
class Scheduler;

class QtAlerter : public Alerter {
public:
    QtAlerter(Scheduler& scheduler, QWidget* parent = nullptr) : scheduler_(scheduler), parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void showAlert(const std::string& message) override;

private:
    Scheduler& scheduler_;
    QWidget* parent_;
};
