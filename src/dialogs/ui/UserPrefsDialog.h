#pragma once
// The user settings dialog's window: draws UserPrefsViewController's controls and forwards
// Save and Cancel.

#include <QDialog>

class UserPrefsViewController;
class QButtonGroup;
class QCheckBox;
class QLineEdit;

class UserPrefsDialog : public QDialog {
    Q_OBJECT
public:
    UserPrefsDialog(UserPrefsViewController& logic, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void takeBack();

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
    bool appeared_ = false;
};
