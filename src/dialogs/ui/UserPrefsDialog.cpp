/*
 * Builds a modal form over a controller that owns the values, with the widgets holding only a
 * working copy. The controller's onChanged copies its fields into the widgets through refresh(),
 * and Save copies them back through takeBack() before asking the controller to save. Cancel skips
 * that copy, so edits stay in the widgets. Neither button closes the window itself; the
 * controller's onClosed does so through accept().
 */
#include "dialogs/ui/UserPrefsDialog.h"

#include "dialogs/UserPrefsViewController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A row of exclusive buttons standing in for a segmented control; the id is the segment.
QButtonGroup* segments(QWidget* parent, QFormLayout* form, const char* label, const QStringList& titles)
{
    // The dialog owns the group and the buttons, and the form takes over the row layout. Ids
    // follow the title order from 0, so they must match the numbers the controller stores: with
    // Off, Low, Medium, High, Medium is 2.
    auto* group = new QButtonGroup(parent);
    auto* row = new QHBoxLayout;
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QPushButton(titles[i], parent);
        b->setCheckable(true);
        group->addButton(b, i);
        row->addWidget(b);
    }
    group->setExclusive(true);
    form->addRow(label, row);
    return group;
}

int state(QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return -1;
    default:
        return 0;
    }
}

}  // namespace

// The callback given to the base captures the parameter, because logic_ is not yet initialised
// when the base is constructed.
UserPrefsDialog::UserPrefsDialog(UserPrefsViewController& logic, QWidget* parent)
    : FirstShowDialog([&logic] { logic.viewDidAppear(); }, parent),
      logic_(logic)
{
    setWindowTitle("User Settings");
    setModal(true);
    auto* form = new QFormLayout;
    soloOn_ = new QCheckBox("Solo mode", this);
    form->addRow(soloOn_);
    sensitivity_ = segments(this, form, "Warning sensitivity", {"Low", "Medium", "High"});
    lowSensitivity_ = segments(this, form, "Low-frequency warning", {"Off", "Low", "Medium", "High"});
    streamingMode_ = segments(this, form, "Client stream", {"Mono", "Stereo"});
    rfThreshold_ = new QLineEdit(this);
    batThreshold_ = new QLineEdit(this);
    form->addRow("RF alert (%)", rfThreshold_);
    form->addRow("Battery threshold (%)", batThreshold_);
    debugTextOn_ = new QCheckBox("Debug text", this);
    disableAllWarnings_ = new QCheckBox("Disable all warnings", this);
    recoverFromRF_ = new QCheckBox("Recover from RF warning", this);
    form->addRow(debugTextOn_);
    form->addRow(disableAllWarnings_);
    form->addRow(recoverFromRF_);

    auto* save = new QPushButton("Save", this);
    auto* cancel = new QPushButton("Cancel", this);
    save->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // takeBack() has to come first, otherwise the controller would save its old values.
    connect(save, &QPushButton::clicked, this, [this] {
        takeBack();
        logic_.saveAndClose();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { logic_.cancel(); });
    // Hooked up after the widgets exist, since refresh() dereferences them all.
    logic_.onChanged = [this] { refresh(); };
    logic_.onClosed = [this] { accept(); };
}

void UserPrefsDialog::refresh()
{
    auto select = [](QButtonGroup* g, int id) {
        // An id without a button leaves the group's current selection alone.
        if (auto* b = g->button(id)) b->setChecked(true);
    };
    soloOn_->setCheckState(logic_.soloOn == 1 ? Qt::Checked : Qt::Unchecked);
    select(sensitivity_, logic_.sensitivity);
    select(lowSensitivity_, logic_.lowSensitivity);
    select(streamingMode_, logic_.streamingMode);
    rfThreshold_->setText(QString::fromStdString(logic_.rfThreshold));
    batThreshold_->setText(QString::fromStdString(logic_.batThreshold));
    debugTextOn_->setCheckState(logic_.debugTextOn == 1 ? Qt::Checked : Qt::Unchecked);
    disableAllWarnings_->setCheckState(logic_.disableAllWarnings == 1 ? Qt::Checked : Qt::Unchecked);
    recoverFromRF_->setCheckState(logic_.recoverFromRF == 1 ? Qt::Checked : Qt::Unchecked);
}

// The thresholds go back as typed, with no parsing or range check here.
void UserPrefsDialog::takeBack()
{
    logic_.soloOn = state(soloOn_);
    // checkedId() is -1 while no segment is chosen, and the stored value is then kept. A
    // sensitivity of 3 matches none of the ids 0 to 2, so if nothing was selected before, it
    // survives a save unchanged.
    logic_.sensitivity = sensitivity_->checkedId() < 0 ? logic_.sensitivity : sensitivity_->checkedId();
    logic_.lowSensitivity = lowSensitivity_->checkedId() < 0 ? logic_.lowSensitivity : lowSensitivity_->checkedId();
    logic_.streamingMode = streamingMode_->checkedId() < 0 ? logic_.streamingMode : streamingMode_->checkedId();
    logic_.rfThreshold = rfThreshold_->text().toStdString();
    logic_.batThreshold = batThreshold_->text().toStdString();
    logic_.debugTextOn = state(debugTextOn_);
    logic_.disableAllWarnings = state(disableAllWarnings_);
    logic_.recoverFromRF = state(recoverFromRF_);
}
