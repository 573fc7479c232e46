/*
 * Both panels run through one helper that shows a modal file dialog, blocks until it closes and
 * returns the chosen path, or nothing on cancel.
 */
#include "app/ui/QtFilePanels.h"

#include "base/Scheduler.h"

#include <QFileDialog>

namespace {

std::optional<std::string> runPanel(Scheduler& scheduler, QWidget* parent, const std::string& extension, bool save)
{
    // Must outlive exec(): the scheduler's modal depth stays raised until this scope object is
    // destroyed on return.
    ModalScope modal(scheduler);
    const QString ext = QString::fromStdString(extension);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QString kind =
        ext == QStringLiteral("lmp") ? QStringLiteral("Lumvara receiver list") : QStringLiteral("Lumvara show");
    dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(kind, ext));
    dialog.setDefaultSuffix(ext);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString path = dialog.selectedFiles().first();
    // The default suffix is added only to names that have none, so "tour.v2" with "lmp" would keep
    // its own ending; here it becomes "tour.v2.lmp".
    if (save && !path.endsWith(QStringLiteral(".") + ext)) path += QStringLiteral(".") + ext;
    return path.toStdString();
}

}  // namespace

std::optional<std::string> QtFilePanels::runOpenPanel(const std::string& extension)
{
    return runPanel(scheduler_, parent_, extension, false);
}

std::optional<std::string> QtFilePanels::runSavePanel(const std::string& extension)
{
    return runPanel(scheduler_, parent_, extension, true);
}
