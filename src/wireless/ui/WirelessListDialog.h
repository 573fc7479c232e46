#pragma once
// The receiver IP list dialog's window: a table of the list (the IP address, editable, and
// the receiver kind as a pop-up) and the buttons Add, Remove, Load…, Save As… and Close. It
// draws WirelessListViewController's table and forwards every action to it.
//
// The dialog blocks the main window while it is up but does not pause the scheduler's
// timers, so receiver discovery goes on and sees each change at once.

#include "platform/FirstShowDialog.h"

#include <QDialog>
#include <QTableView>

class IPListModel;
class QPushButton;
class WirelessListViewController;

// The table. An IP cell whose edit the logic refuses stays in editing, with the refused
// text marked, until the operator corrects it (or cancels the edit with Escape).
class IPListTable : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    // The line editor of the IP cell being edited, or null.
    QWidget* ipEditor() const { return ipEditor_; }

protected:
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class IPDelegate;
    QWidget* ipEditor_ = nullptr;
    QPersistentModelIndex ipEditorIndex_;
    QWidget* refused_ = nullptr;
};

class WirelessListDialog : public FirstShowDialog {
    Q_OBJECT
public:
    static constexpr int kIPColumn = 0;
    static constexpr int kKindColumn = 1;

    WirelessListDialog(WirelessListViewController& logic, QWidget* parent = nullptr);
    ~WirelessListDialog() override;

    IPListTable* table() const { return table_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* loadButton() const { return load_; }
    QPushButton* saveAsButton() const { return saveAs_; }
    QPushButton* closeButton() const { return close_; }

protected:
    // Escape and the window's close box leave the dialog as Close does: the list is stored.
    void reject() override;

private:
    WirelessListViewController& logic_;
    IPListModel* model_;
    IPListTable* table_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* load_;
    QPushButton* saveAs_;
    QPushButton* close_;
};
