/*
 * Shows a blocking warning box: exec() runs a nested event loop, and `modal` lasts until it
 * returns.
 */
#include "platform/QtAlerter.h"

#include "base/Scheduler.h"

#include <QMessageBox>

void QtAlerter::showAlert(const std::string& message)
{
    ModalScope modal(scheduler_);
    QMessageBox box(parent_);
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(message));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
