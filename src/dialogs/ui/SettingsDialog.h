#pragma once
// The channel I/O table's window: the channel table, the group name table, the output pair
// pop-up, the enabled count and the buttons. It draws SettingsViewController's rows, stores
// what the operator edits into them and forwards every action; the rules live in the logic.
//
// Qt details the table relies on: a click on a check box or pop-up inside the selected rows
// keeps the selection (the change then reaches every selected row); the checks of typed
// values run after the edit is committed, from the event loop, so an alert cannot end the
// same edit twice; Escape cancels like Cancel.

#include "platform/FirstShowDialog.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class SettingsViewController;

namespace settingsdialog {
class ChannelModel;
class GroupModel;
class CellDelegate;
}  // namespace settingsdialog

class SettingsDialog : public FirstShowDialog {
    Q_OBJECT
public:
    // Columns of the channel table.
    enum Column {
        NumberColumn,
        NameColumn,
        EnabledColumn,
        DetectionColumn,
        RfWarningColumn,
        SoloColumn,
        GainColumn,
        PanColumn,
        GroupColumn,
        ReceiverColumn,
        ColumnCount
    };

    SettingsDialog(SettingsViewController& logic, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    QTableView* channelTable() const { return channels_; }
    QTableView* groupTable() const { return groups_; }
    QComboBox* outputPairs() const { return outputPairs_; }
    QLabel* channelAmountLabel() const { return amount_; }
    QPushButton* enableButton() const { return enable_; }
    QPushButton* disableButton() const { return disable_; }
    QPushButton* refreshGroupsButton() const { return refreshGroups_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

    // The end of an edit in the channel table (queued by the cell delegate).
    void channelEditEnded(int row, int column, bool returnPressed);
    void groupEditEnded();

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The first show: the controller hears that its view appeared, then the output pop-up is
    // filled and the channel table takes the focus.
    void appeared();
    void refresh();
    void selectionToLogic();
    bool clickInRow(QMouseEvent* event);

    SettingsViewController& logic_;
    settingsdialog::ChannelModel* channelModel_;
    settingsdialog::GroupModel* groupModel_;
    settingsdialog::CellDelegate* cellDelegate_;
    QTableView* channels_;
    QTableView* groups_;
    QComboBox* outputPairs_;
    QLabel* amount_;
    QPushButton* enable_;
    QPushButton* disable_;
    QPushButton* refreshGroups_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    bool swallowRelease_ = false;
};
