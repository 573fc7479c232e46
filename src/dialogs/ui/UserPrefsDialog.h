/*
 * The window keeps no settings of its own: refresh() moves values from the controller to the
 * widgets, takeBack() the other way.
 */
#pragma once
// The user settings dialog's window: draws UserPrefsViewController's controls and forwards
// Save and Cancel.

#include "platform/FirstShowDialog.h"

class UserPrefsViewController;
class QButtonGroup;
class QCheckBox;
class QLineEdit;

class UserPrefsDialog : public FirstShowDialog {
    Q_OBJECT
public:
    UserPrefsDialog(UserPrefsViewController& logic, QWidget* parent = nullptr);

private:
    void refresh();
    void takeBack();

    // Held by reference and not owned, so the controller must outlive the dialog's use of it.
    UserPrefsViewController& logic_;
    QCheckBox* soloOn_;
    QButtonGroup* sensitivity_;
    QButtonGroup* lowSensitivity_;
    QButtonGroup* streamingMode_;
    QLineEdit* rfThreshold_;
    QLineEdit* batThreshold_;
    QCheckBox* debugTextOn_;
    QCheckBox* disableAllWarnings_;
    QCheckBox* recoverFromRF_;
};
