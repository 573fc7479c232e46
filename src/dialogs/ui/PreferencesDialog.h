/*
 * A modal window whose widgets hold no settings of their own: signals pass each choice to the
 * referenced logic object, and the callbacks set on that object make the window redraw or close.
 * The logic object must outlive the window.
 */
#pragma once
// The start-up device dialog's window: draws PreferencesViewController's state and
// forwards the operator's actions to it.

#include "platform/FirstShowDialog.h"

class PreferencesViewController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class PreferencesDialog : public FirstShowDialog {
    Q_OBJECT
public:
    PreferencesDialog(PreferencesViewController& logic, QWidget* parent = nullptr);

    QComboBox* inputDevices() const { return inputDevices_; }
    QComboBox* outputDevices() const { return outputDevices_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* previousButton() const { return previous_; }
    QPushButton* cancelButton() const { return cancel_; }
    QCheckBox* launchButton() const { return launch_; }
    QLineEdit* launchTime() const { return launchTime_; }
    QLabel* statusLabel() const { return status_; }

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void secondsEntered();

    PreferencesViewController& logic_;
    QComboBox* inputDevices_;
    QComboBox* outputDevices_;
    QPushButton* confirm_;
    QPushButton* previous_;
    QPushButton* cancel_;
    QCheckBox* launch_;
    QLineEdit* launchTime_;
    QLabel* status_;
    // True while refresh() writes to the widgets, so the change signals this raises are not taken
    // for choices of the operator.
    bool refreshing_ = false;
};
