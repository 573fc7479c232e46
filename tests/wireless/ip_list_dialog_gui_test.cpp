// The receiver IP list dialog's window offscreen, driven with the keyboard: a refused IP
// stays in editing, an edit and a kind choice land in their own row whatever is selected,
// Remove takes the selection, Add gives the new row its pop-up, Close and Escape store.
#include "IPListFixture.h"

#include "wireless/ui/WirelessListDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Runs the real dialog on an offscreen window and sends it key presses and mouse clicks, then
// compares three things: what the table shows, the live list behind it and the list stored in the
// defaults. The fixture fills the live list before it opens the dialog, and destroys the dialog
// before the objects it was built on. Key presses need an active window with the right focus, so
// each dialog is waited for before it is used.
class IPListDialogGui : public IPListFixture {
protected:
    void SetUp() override
    {
        IPListFixture::SetUp();
        live() = {{"127.0.0.1", 3}, {"127.0.0.2", 5}, {"127.0.0.3", 0}};
        openDialog();
    }
    void TearDown() override
    {
        // The dialog was built on *controller, so it has to go before the base fixture takes its
        // own objects down.
        dialog.reset();
        IPListFixture::TearDown();
    }
    void openDialog()
    {
        dialog = std::make_unique<WirelessListDialog>(*controller);
        // open() returns at once, unlike exec(), which would run its own event loop and leave the
        // test waiting.
        dialog->open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    IPListTable& table() { return *dialog->table(); }
    QModelIndex cell(int row, int column) { return table().model()->index(row, column); }
    QComboBox* popUp(int row)
    {
        // Gives null both when the cell has no widget and when the widget is no combo box, so
        // callers check the result before they use it.
        return qobject_cast<QComboBox*>(table().indexWidget(cell(row, WirelessListDialog::kKindColumn)));
    }
    void selectRows(std::initializer_list<int> rows)
    {
        // The selection is cleared first because select() below only adds: rows picked earlier
        // would otherwise stay in.
        table().selectionModel()->clearSelection();
        for (int r : rows)
            table().selectionModel()->select(cell(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Starts editing an IP cell from the keyboard (F2), replaces its text and presses Return.
    void typeIP(int row, const QString& text, bool startEditing = true)
    {
        // Without startEditing the text goes into the editor that is already open, as after a
        // refused address.
        if (startEditing) {
            table().setFocus();
            table().setCurrentIndex(cell(row, WirelessListDialog::kIPColumn));
            QTest::keyClick(&table(), Qt::Key_F2);
        }
        QWidget* editor = table().ipEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasFocus());
        // Selects the old text so that the typed characters replace it instead of being added to
        // it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // Lets queued events run, so that the checks that follow see whether the editor has
        // closed.
        QApplication::processEvents();
    }

    std::unique_ptr<WirelessListDialog> dialog;
};

}  // namespace

TEST_F(IPListDialogGui, ShowsTheLiveListWithAKindPopUpPerRowAndPausesNoTimer)
{
    // An open dialog must not count as modal for the scheduler, or its timers would pause while
    // the list is being edited.
    EXPECT_EQ(scheduler.modalDepth(), 0);
    ASSERT_EQ(table().model()->rowCount(), 3);
    EXPECT_EQ(cell(1, 0).data().toString(), "127.0.0.2");
    EXPECT_EQ(cell(1, 1).data().toString(), "Sennheiser EM");
    for (int row = 0; row < 3; ++row) {
        QComboBox* box = popUp(row);
        ASSERT_NE(box, nullptr) << row;
        // The order of the eight items is part of the data: an entry's kind number is used
        // directly as the index, so kind 3 must show item 3.
        ASSERT_EQ(box->count(), 8);
        EXPECT_EQ(box->itemText(0), "Shure ULX-D");
        EXPECT_EQ(box->itemText(7), "Lectrosonics Venue 2");
        EXPECT_EQ(box->currentIndex(), static_cast<int>(live()[std::size_t(row)].type)) << row;
    }
}

TEST_F(IPListDialogGui, RefusedIPStaysInEditingUntilCorrected)
{
    // Row 0 is selected while row 1 is edited, so that a value written to the first selected row
    // would be noticed.
    selectRows({0});
    for (const QString& wrong : {QStringLiteral("127.0.0"), QStringLiteral("a.b.c.d")}) {
        log.clear();
        // The first round has to open the editor; in the second it is still open from the refusal,
        // so typing simply goes on there.
        typeIP(1, wrong, table().ipEditor() == nullptr);
        EXPECT_TRUE(logged("Wrong format!!")) << wrong.toStdString();
        QWidget* editor = table().ipEditor();
        ASSERT_NE(editor, nullptr) << "the refused edit ended";
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), wrong);
        EXPECT_EQ(live()[1].ip, "127.0.0.2");
    }
    // Corrected in the same editor: stored into the edited row, its kind kept; the editor closes.
    typeIP(1, QStringLiteral("127.0.0.9"), false);
    EXPECT_EQ(table().ipEditor(), nullptr);
    EXPECT_EQ(live(), (Entries{{"127.0.0.1", 3}, {"127.0.0.9", 5}, {"127.0.0.3", 0}}));
    EXPECT_EQ(cell(1, 0).data().toString(), "127.0.0.9");

    // Escape gives a refused text up and leaves the entry as it was.
    typeIP(2, QStringLiteral("300.0.0.1"));
    ASSERT_NE(table().ipEditor(), nullptr);
    QTest::keyClick(table().ipEditor(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(table().ipEditor(), nullptr);
    EXPECT_EQ(live()[2].ip, "127.0.0.3");
    // Escape ended only the edit. The same key pressed on the dialog itself would store the list
    // and close the window.
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(IPListDialogGui, KindChoiceChangesTheRowOfItsPopUpNotTheSelectedOne)
{
    // The selected row holds kind 3 and the pop-up belongs to row 2, so a change to the selected
    // row would show in the expected list.
    selectRows({0});
    QComboBox* box = popUp(2);
    ASSERT_NE(box, nullptr);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);  // Shure ULX-D -> Shure Axient
    QApplication::processEvents();
    EXPECT_EQ(live(), (Entries{{"127.0.0.1", 3}, {"127.0.0.2", 5}, {"127.0.0.3", 1}}));
    EXPECT_EQ(cell(2, 1).data().toString(), "Shure Axient");
}

TEST_F(IPListDialogGui, RemoveTakesTheSelectedRowsAndAddGivesTheNewRowItsPopUp)
{
    // The rows are not neighbours: once row 0 is gone, the old row 2 sits at index 1, so removing
    // by the old numbers one after the other from the top would miss it.
    selectRows({0, 2});
    QTest::mouseClick(dialog->removeButton(), Qt::LeftButton);
    EXPECT_EQ(live(), (Entries{{"127.0.0.2", 5}}));
    ASSERT_EQ(table().model()->rowCount(), 1);

    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    EXPECT_EQ(live(), (Entries{{"127.0.0.2", 5}, {"127.0.0.3", 5}}));
    ASSERT_EQ(table().model()->rowCount(), 2);
    ASSERT_NE(popUp(1), nullptr);
    EXPECT_EQ(popUp(1)->currentIndex(), 5);
    EXPECT_EQ(cell(1, 0).data().toString(), "127.0.0.3");
}

TEST_F(IPListDialogGui, CloseAndEscapeStoreTheListAndCloseTheDialog)
{
    // Added behind the table's back, so the stored list can only match if closing saves the live
    // list and not the rows on display.
    registry->deviceIPs().push_back({"127.0.0.4", 7});
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(storedUserIPS(), live());

    // A second dialog left with Escape stores as well.
    auto second = std::make_unique<WirelessListDialog>(*controller);
    second->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
    controller->addClicked();
    QTest::keyClick(second.get(), Qt::Key_Escape);
    EXPECT_FALSE(second->isVisible());
    // Three entries from SetUp, one pushed directly and one from addClicked() make five, so Escape
    // saved the last addition too.
    EXPECT_EQ(storedUserIPS().size(), 5u);
}

TEST_F(IPListDialogGui, CloseThatCannotStoreKeepsTheDialogOpen)
{
    // The dialog is closed before the defaults are exchanged; openDialog() then builds a new one
    // on the controller in place at that time.
    dialog.reset();
    useDefaults(unwritablePath("defaults.plist"));
    openDialog();
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    // One alert for the Close button and one for Escape: each attempt tries to store again and
    // reports its own failure.
    EXPECT_EQ(alerter.alerts.size(), 2u);
}

TEST_F(IPListDialogGui, LoadRedrawsAddressesAndPopUpsEvenAtTheSameLength)
{
    // The file holds three entries, as many as the live list, so a redraw that depends on a
    // changed row count would leave the old rows standing.
    const std::string path = write("three.lmp", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                                "<array><array><string>127.0.0.7</string><integer>7</integer></array>"
                                                "<array><string>127.0.0.8</string><integer>6</integer></array>"
                                                "<array><string>127.0.0.9</string><integer>2</integer></array></array>"
                                                "\n</plist>\n");
    // Queued before the click, as the answer the file panel gives when Load asks for a path.
    panels.openAnswers.push_back(path);
    QTest::mouseClick(dialog->loadButton(), Qt::LeftButton);
    EXPECT_TRUE(alerter.alerts.empty());
    const int kinds[] = {7, 6, 2};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(cell(row, 0).data().toString(), QStringLiteral("127.0.0.%1").arg(7 + row));
        ASSERT_NE(popUp(row), nullptr);
        // The pop-ups are checked apart from the text because they are widgets laid over the cells
        // and could keep an old choice while the addresses change.
        EXPECT_EQ(popUp(row)->currentIndex(), kinds[row]) << row;
    }
}
