#pragma once
// The open and save panels as Qt file dialogs, listing only one file extension. Both are
// modal and raise the scheduler's modal depth while they are up.

#include "app/AppPorts.h"

class QWidget;
class Scheduler;

class QtFilePanels : public FilePanels {
public:
    QtFilePanels(Scheduler& scheduler, QWidget* parent = nullptr) : scheduler_(scheduler), parent_(parent) {}
    // The window the panels open over.
    void setParent(QWidget* parent) { parent_ = parent; }
    std::optional<std::string> runOpenPanel(const std::string& extension) override;
    std::optional<std::string> runSavePanel(const std::string& extension) override;

private:
    Scheduler& scheduler_;
    QWidget* parent_;
};
