// The channel I/O table's window with real keyboard focus and mouse clicks: selections made
// with Shift and Ctrl survive a click on a check box or pop-up inside them, Return in a cell
// moves to the next row, a bad entry alerts once even when the alert takes the focus,
// gains and pans show and take numbers only, and Escape cancels.
#include "dialogs/SettingsViewController.h"
#include "dialogs/ui/SettingsDialog.h"

#include "base/Alerter.h"
#include "base/Value.h"
#include "support/dialogs/ChannelTableRows.h"
#include "support/dialogs/TableInput.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tableinput::pressKey;
using tableinput::type;

// An alert that, like a real modal one, takes the keyboard focus while it is up.
class FocusTakingAlerter : public Alerter {
public:
    void showAlert(const std::string& message) override
    {
        // The message is stored before the box opens, so events handled further down cannot lose
        // it. A second commit set off by the focus change would show up as one more entry in this
        // list.
        messages.push_back(message);
        QLineEdit box;
        box.setWindowTitle(QStringLiteral("alert"));
        box.show();
        // Making the box the active window takes the focus from the cell editor, which is the
        // moment an edit could be committed twice.
        QApplication::setActiveWindow(&box);
        box.setFocus();
        QApplication::processEvents();
        // The result is and-ed, so one alert that failed to get the focus leaves the flag false
        // for good. With no alert at all it stays true and proves nothing.
        tookFocus = tookFocus && QApplication::focusWidget() == &box;
    }
    bool tookFocus = true;
    std::vector<std::string> messages;
};

// Records the order of the delegate calls and the last list and output handed back. The output
// starts at -2 because -1 is a real answer, meaning that no pair is chosen.
class Handback : public SettingsViewControllerDelegate {
public:
    void channelsChanged(const Value& channels, const Value&, std::int32_t output) override
    {
        calls.push_back("channelsChanged");
        channelList = channels;
        outputChannel = output;
    }
    void ioWindowClosed() override { calls.push_back("ioWindowClosed"); }
    std::vector<std::string> calls;
    Value channelList;
    std::int32_t outputChannel = -2;
};

// Fills the logic, then opens a real dialog on it. The dialog is declared last and so destroyed
// first, before the logic it works on and the alerter and delegate that the logic points to.
struct Window {
    explicit Window(int rows = 8, int outputs = 8)
    {
        logic.channelList() = tablerows::channels(rows, {"Alpha", "beta"});
        logic.groupList() = tablerows::groups();
        logic.setChannelAmount(rows);
        logic.setOutputChannelCount(outputs);
        // The previous output is a zero-based index into the pairs, so 2 selects "3-4".
        logic.setPrevOutputChannel(2);
        logic.setDelegate(&handback);
        dialog = std::make_unique<SettingsDialog>(logic);
        dialog->show();
        dialog->activateWindow();
        // Activation and focus arrive as events. Without this pass a test that presses a key at
        // once could find no focused widget.
        QApplication::processEvents();
    }
    QTableView* table() const { return dialog->channelTable(); }
    void click(int row, int column, Qt::KeyboardModifiers mods = Qt::NoModifier) const
    {
        tableinput::clickCell(*dialog, row, column, mods);
    }
    std::vector<int> selectedRows() const
    {
        std::vector<int> rows;
        // The selection model promises no order, so the rows are sorted to compare equal to a
        // plain ascending list.
        for (const QModelIndex& i : table()->selectionModel()->selectedRows()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Reads what the logic has stored, while shown() reads the text the table model displays;
    // tests use both to tell a changed value from its formatting.
    const Value& row(int r) const { return logic.channelList().at(static_cast<std::size_t>(r)); }
    QString shown(int r, int column) const { return table()->model()->index(r, column).data().toString(); }
    QLineEdit* editCell(int r, int column) { return tableinput::editCell(table(), r, column); }

    FocusTakingAlerter alerts;
    Handback handback;
    // Takes the address of the alerter, which must therefore be declared above it.
    SettingsViewController logic{&alerts};
    std::unique_ptr<SettingsDialog> dialog;
};

}  // namespace

TEST(SettingsDialogGui, ShowsTheRowsCountAndOutputPairs)
{
    Window w(4);
    w.logic.channelList()[1].set("channelGain", Value(-6));
    w.logic.channelList()[1].set("channelPan", Value(-42.4));
    w.logic.channelList()[2].set("groupIndex", Value(3));
    w.logic.channelList()[2].set("deviceName", Value("beta"));
    // The values above were written straight into the list, so the redraw hook is called by hand
    // before the cells are read.
    w.logic.onChanged();
    EXPECT_EQ(w.shown(0, SettingsDialog::NumberColumn), "01");
    EXPECT_EQ(w.shown(0, SettingsDialog::NameColumn), "Ch 1");
    EXPECT_EQ(w.shown(0, SettingsDialog::GainColumn), "0.0");
    EXPECT_EQ(w.shown(1, SettingsDialog::GainColumn), "-6.0");
    // Pans show no decimals, so -42.4 reads "-42", while a gain of -6 gets one and reads "-6.0".
    EXPECT_EQ(w.shown(1, SettingsDialog::PanColumn), "-42");
    EXPECT_EQ(w.shown(2, SettingsDialog::GroupColumn), "Gr 3");
    EXPECT_EQ(w.shown(2, SettingsDialog::ReceiverColumn), "beta");
    EXPECT_EQ(w.dialog->channelAmountLabel()->text(), "1/64 channels enabled");
    EXPECT_TRUE(w.dialog->channelAmountLabel()->styleSheet().contains("black"));
    // Eight outputs give seven overlapping pairs, "1-2" to "7-8".
    ASSERT_EQ(w.dialog->outputPairs()->count(), 7);
    EXPECT_EQ(w.dialog->outputPairs()->currentText(), "3-4");
    EXPECT_TRUE(w.table()->hasFocus());
}

TEST(SettingsDialogGui, ClicksInsideAShiftAndCtrlSelectionKeepIt)
{
    Window w(8);
    w.click(1, SettingsDialog::NameColumn);
    // Shift extends the selection from row 1 to row 3, and Ctrl then adds row 6 alone, leaving 4
    // and 5 out.
    w.click(3, SettingsDialog::NameColumn, Qt::ShiftModifier);
    w.click(6, SettingsDialog::NameColumn, Qt::ControlModifier);
    ASSERT_EQ(w.selectedRows(), (std::vector<int>{1, 2, 3, 6}));

    // Enabling one of them enables all four; the selection stays.
    w.click(2, SettingsDialog::EnabledColumn);
    EXPECT_EQ(w.selectedRows(), (std::vector<int>{1, 2, 3, 6}));
    for (int r : {1, 2, 3, 6}) EXPECT_TRUE(w.row(r).get("channelEnabled").boolValue()) << r;
    EXPECT_FALSE(w.row(4).get("channelEnabled").boolValue());
    // The four selected rows and row 0, which starts enabled, make five.
    EXPECT_EQ(w.dialog->channelAmountLabel()->text(), "5/64 channels enabled");

    // The group pop-up of one of them: its choice reaches every selected row.
    w.click(6, SettingsDialog::GroupColumn);
    EXPECT_EQ(w.selectedRows(), (std::vector<int>{1, 2, 3, 6}));
    auto* box = w.table()->viewport()->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(2);
    // Setting the index in code does not send activated, which Qt keeps for a choice by the user,
    // so the test emits it itself.
    emit box->activated(2);
    QApplication::processEvents();
    for (int r : {1, 2, 3, 6}) EXPECT_EQ(w.row(r).get("groupIndex"), Value(2)) << r;
    // An unselected row does not even gain the key.
    EXPECT_FALSE(w.row(0).contains("groupIndex"));
    EXPECT_EQ(w.shown(3, SettingsDialog::GroupColumn), "Gr 2");

    // A check box outside the selection makes its row the selection, as any click does.
    w.click(5, SettingsDialog::SoloColumn);
    EXPECT_EQ(w.selectedRows(), std::vector<int>{5});
    EXPECT_TRUE(w.row(5).get("channelSoloed").boolValue());
    // Soloing a row also enables it, which lifts the count from five to six.
    EXPECT_TRUE(w.row(5).get("channelEnabled").boolValue());
    EXPECT_EQ(w.dialog->channelAmountLabel()->text(), "6/64 channels enabled");
    EXPECT_TRUE(w.alerts.messages.empty());
}

TEST(SettingsDialogGui, ReturnMovesToTheNextRowAndABadNameAlertsOnce)
{
    Window w(8);
    QLineEdit* line = w.editCell(5, SettingsDialog::NameColumn);
    ASSERT_NE(line, nullptr);
    type(QStringLiteral("Backing vocal 3"));  // 15 characters
    pressKey(Qt::Key_Return);
    // Comparing the whole list catches a second alert, as would come if the editor's loss of focus
    // to the alert committed the same text again.
    EXPECT_EQ(w.alerts.messages, std::vector<std::string>{"Max 12 chars"});
    EXPECT_TRUE(w.alerts.tookFocus);
    // The first 12 characters are kept: "Backing " is eight and "voca" four more.
    EXPECT_EQ(w.row(5).get("channelName"), Value("Backing voca"));
    EXPECT_EQ(w.selectedRows(), std::vector<int>{6});
    // The alert had become the active window, so the dialog is activated again before its focus is
    // checked.
    QApplication::setActiveWindow(w.dialog.get());
    QApplication::processEvents();
    EXPECT_TRUE(w.table()->hasFocus());
    EXPECT_FALSE(w.dialog->isHidden()) << "Return must not reach the dialog's buttons";

    // Return in the last row keeps the selection where it is.
    w.click(2, SettingsDialog::NameColumn);
    ASSERT_NE(w.editCell(7, SettingsDialog::NameColumn), nullptr);
    // The selection is moved off the edited row on purpose. If Return selected row 7 again, the
    // result would differ from the expected row 2.
    w.table()->selectionModel()->select(w.table()->model()->index(2, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    type(QStringLiteral("Ambience"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(w.row(7).get("channelName"), Value("Ambience"));
    EXPECT_EQ(w.selectedRows(), std::vector<int>{2});
    EXPECT_EQ(w.alerts.messages.size(), 1u);
    EXPECT_TRUE(w.handback.calls.empty());
}

TEST(SettingsDialogGui, GainAndPanCellsTakeNumbersOnly)
{
    struct Case {
        int column;
        const char* typed;
        const char* shown;
        std::vector<std::string> alerts;
    };
    const std::vector<Case> cases = {
        {SettingsDialog::GainColumn, "-6", "-6.0", {}},
        {SettingsDialog::GainColumn, "loud", "0.0", {}},  // letters are refused as typed
        {SettingsDialog::GainColumn, "12.5", "0.0", {"Allowed gain values from -48.0 to +12 dB"}},
        {SettingsDialog::PanColumn, "-100", "-100", {}},
        {SettingsDialog::PanColumn, "-101", "0", {"Allowed pan values from -100 to +100"}},
        {SettingsDialog::PanColumn, "-", "0", {}},  // no number: the value stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case gets a new window, so neither alerts nor the selection carry over.
        Window w(3);
        ASSERT_NE(w.editCell(1, c.column), nullptr);
        type(QString::fromUtf8(c.typed));
        pressKey(Qt::Key_Return);
        EXPECT_EQ(w.shown(1, c.column), c.shown);
        EXPECT_EQ(w.alerts.messages, c.alerts);
        // Return moves on to row 2 in each case, even after an alert or an entry that is no
        // number.
        EXPECT_EQ(w.selectedRows(), std::vector<int>{2});
    }
}

TEST(SettingsDialogGui, EscapeCancelsAndConfirmHandsBackTheChosenPair)
{
    {
        Window w(4);
        w.click(1, SettingsDialog::EnabledColumn);
        pressKey(Qt::Key_Escape);
        EXPECT_TRUE(w.dialog->isHidden());
        // Row 1 was enabled before Escape, yet only the close is reported: the change is not
        // handed back.
        EXPECT_EQ(w.handback.calls, std::vector<std::string>{"ioWindowClosed"});
    }
    {
        Window w(4);
        // This click enables row 3 and also selects it, so the enable button below acts on the
        // same row.
        w.click(3, SettingsDialog::EnabledColumn);
        w.dialog->outputPairs()->setCurrentIndex(5);
        w.dialog->enableButton()->click();  // row 3 is still selected
        w.dialog->confirmButton()->click();
        QApplication::processEvents();
        EXPECT_TRUE(w.dialog->isHidden());
        EXPECT_EQ(w.handback.calls, (std::vector<std::string>{"channelsChanged", "ioWindowClosed"}));
        // The index of the pair is handed back, not a channel number: 5 stands for "6-7".
        EXPECT_EQ(w.handback.outputChannel, 5);
        EXPECT_TRUE(w.handback.channelList.at(3).get("channelEnabled").boolValue());
    }
    {
        // Nothing enabled: the alert, and the table stays open.
        Window w(4);
        // Row 0 is the one row enabled at the start, so this click clears its box and leaves none.
        w.click(0, SettingsDialog::EnabledColumn);
        EXPECT_EQ(w.dialog->channelAmountLabel()->text(), "0/64 channels enabled");
        EXPECT_TRUE(w.dialog->channelAmountLabel()->styleSheet().contains("red"));
        w.dialog->confirmButton()->click();
        QApplication::processEvents();
        EXPECT_EQ(w.alerts.messages, std::vector<std::string>{"Please enable 1-64 channels"});
        EXPECT_FALSE(w.dialog->isHidden());
        EXPECT_TRUE(w.handback.calls.empty());
    }
}

TEST(SettingsDialogGui, GroupNamesReachThePopUpsAfterRefresh)
{
    Window w(3);
    QTableView* groups = w.dialog->groupTable();
    struct Case {
        int row;
        const char* typed;
        const char* after;
    };
    for (const Case& c : std::vector<Case>{{0, "Drummers!", "None"}, {3, "Drummers!", "Drumme"}}) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(tableinput::enterText(groups, c.row, 0, QString::fromUtf8(c.typed)));
        EXPECT_EQ(groups->model()->index(c.row, 0).data().toString(), c.after);
    }
    // One alert for two long names: row 0 goes back to "None" silently, and row 3 is cut to six
    // characters with a message.
    EXPECT_EQ(w.alerts.messages, std::vector<std::string>{"Max 6 chars"});
    // Each channel row holds its own copy of the group names for its pop-up, so the edit stays out
    // of it until the refresh button is pressed.
    EXPECT_EQ(w.row(0).get("groupNames").at(3), Value("Gr 3"));
    w.dialog->refreshGroupsButton()->click();
    EXPECT_EQ(w.row(0).get("groupNames").at(3), Value("Drumme"));
}
