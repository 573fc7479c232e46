// The channel I/O table reached through the main window's "Ch I/O" button: a confirmed edit
// reaches the engine, the strips and the clients; Cancel changes nothing; File > Open comes
// back after every close. The receiver names of its pop-ups follow the user's locale.

#include "app/ui/MainWindow.h"
#include "app/ui/ReceiverNameOrder.h"
#include "dialogs/ui/SettingsDialog.h"
#include "strips/ui/LVButton.h"
#include "support/app/ControllerRig.h"
#include "support/dialogs/TableInput.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sends a left press and release straight to the widget, at a point 5 pixels in from its corner.
// The release reports no button as held, as Qt does for a real one, and the queue is then run so
// that work posted by the click is done on return.
void clickButton(QWidget* w)
{
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    QApplication::processEvents();
}

// The real window as the controller's view, the receiver names in the user's order, and
// the start-up dialog left out.
struct WindowHolder {
    MainWindow window;
};

// The order of the bases matters: the window must exist before ControllerRig is given its address,
// and it is destroyed after the rig that uses it.
struct TableRig : WindowHolder, ControllerRig {
    TableRig() : ControllerRig(nullptr, &window, {}, receiverNameOrder())
    {
        window.setStartupDialogHandler([] {});
        window.setController(vc.get());
        window.show();
        QApplication::processEvents();
        vc->devicesChanged("in", "out", std::nullopt);
    }
    // Runs before the bases are torn down, so the window lets go of the controller while that
    // still exists.
    ~TableRig() { window.setController(nullptr); }

    // Clicks the main window's button and returns the dialog, or null when none opened, which
    // callers assert on. The dialog is made the active window because the tests also send it key
    // presses.
    SettingsDialog* openTable()
    {
        clickButton(window.channelIOLVButton());
        SettingsDialog* d = window.channelIODialog();
        if (d != nullptr) {
            QApplication::setActiveWindow(d);
            QApplication::processEvents();
        }
        return d;
    }
    // The dialog goes from the event loop once it has closed.
    bool tableGone()
    {
        // Bounded to five rounds, so a dialog that never closes gives a failed assertion and not a
        // hang.
        for (int i = 0; i < 5 && window.channelIODialog() != nullptr; ++i) QApplication::processEvents();
        return window.channelIODialog() == nullptr;
    }
    bool openCommandShown() const { return window.openAction()->isVisible() && window.openAction()->isEnabled(); }
    // Counts from 0, so entry(1) is channel 2.
    const Value& entry(int i) const { return vc->chanList().at(static_cast<std::size_t>(i)); }
};

}  // namespace

TEST(ChannelIOTableGui, ConfirmedEditsReachEngineStripsAndClientsCancelChangesNothing)
{
    TableRig rig;
    // The edits below rely on this start: with channel index 0 alone enabled, adding 2 and
    // removing 0 must leave {2}.
    ASSERT_EQ(rig.engine.enabled, ChannelSet{0});
    rig.clients.sent.clear();
    // Remembered so that the layout read after confirming is known to be a new one.
    const std::size_t layouts = rig.strips.layouts.size();

    SettingsDialog* table = rig.openTable();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isVisible());
    EXPECT_FALSE(rig.window.openAction()->isVisible());
    EXPECT_FALSE(rig.window.openAction()->isEnabled());
    EXPECT_EQ(table->channelTable()->model()->rowCount(), 16);

    // Rename channel 2, enable channel 3, disable channel 1, confirm.
    ASSERT_TRUE(
        tableinput::enterText(table->channelTable(), 1, SettingsDialog::NameColumn, QStringLiteral("Lead vox")));
    tableinput::clickCell(*table, 2, SettingsDialog::EnabledColumn);
    tableinput::clickCell(*table, 0, SettingsDialog::EnabledColumn);
    // One enabled at the start, plus one, minus one. The label follows the edits before they are
    // confirmed.
    EXPECT_EQ(table->channelAmountLabel()->text(), "1/64 channels enabled");
    table->confirmButton()->click();
    ASSERT_TRUE(rig.tableGone());
    EXPECT_TRUE(rig.alerter.alerts.empty());

    EXPECT_EQ(rig.entry(1).get("channelName"), Value("Lead vox"));
    EXPECT_FALSE(rig.entry(0).get("channelEnabled").boolValue());
    EXPECT_TRUE(rig.entry(2).get("channelEnabled").boolValue());
    EXPECT_EQ(rig.engine.enabled, ChannelSet{2});
    ASSERT_GT(rig.strips.layouts.size(), layouts);
    const Value::List& laidOut = rig.strips.layouts.back();
    ASSERT_EQ(laidOut.size(), 16u);
    EXPECT_EQ(laidOut[1].get("channelName"), Value("Lead vox"));
    EXPECT_TRUE(laidOut[2].get("channelEnabled").boolValue());
    const std::vector<Value> channels = rig.clients.toEveryone("Channels");
    // Three edits confirmed together reach the clients as one message holding the full list.
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].get("Value").at(1).get("channelName"), Value("Lead vox"));
    EXPECT_FALSE(channels[0].get("Value").at(0).get("channelEnabled").boolValue());
    EXPECT_TRUE(rig.openCommandShown());

    // Open it again, change things, Cancel: nothing changes, and Open comes back.
    const Value before = rig.vc->chanList();
    // The enabled set alone would not reveal a needless push of the same values, so the number of
    // pushes is compared too.
    const std::size_t pushes = rig.engine.pushes.size();
    rig.clients.sent.clear();
    table = rig.openTable();
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(rig.window.openAction()->isVisible());
    // Edits a name and a check box first, so Cancel has real changes to discard.
    ASSERT_TRUE(tableinput::enterText(table->channelTable(), 4, SettingsDialog::NameColumn, QStringLiteral("Spare")));
    tableinput::clickCell(*table, 5, SettingsDialog::EnabledColumn);
    table->cancelButton()->click();
    ASSERT_TRUE(rig.tableGone());
    EXPECT_EQ(rig.vc->chanList(), before);
    EXPECT_EQ(rig.engine.pushes.size(), pushes);
    EXPECT_EQ(rig.engine.enabled, ChannelSet{2});
    EXPECT_TRUE(rig.clients.sent.empty());
    EXPECT_TRUE(rig.openCommandShown());

    // Escape closes it the same way.
    table = rig.openTable();
    ASSERT_NE(table, nullptr);
    tableinput::clickCell(*table, 7, SettingsDialog::SoloColumn);
    tableinput::pressKey(Qt::Key_Escape);
    ASSERT_TRUE(rig.tableGone());
    EXPECT_EQ(rig.vc->chanList(), before);
    EXPECT_TRUE(rig.openCommandShown());
}

TEST(ChannelIOTableGui, ReceiverNamesSortCaseInsensitivelyForTheUsersLocale)
{
    // German sorts Ö together with O, so "Ölfass" comes before "zulu"; Swedish treats Ö as a
    // letter after Z, so it comes last. "Beta" after "alpha" shows that capitals do not sort ahead
    // of small letters.
    struct Case {
        QLocale locale;
        std::vector<std::string> order;
    };
    // ASCII folding would put both accented names after "zulu".
    const std::vector<Case> cases = {
        {QLocale(QLocale::German, QLocale::Germany), {"alpha", "Beta", "Émile", "Ölfass", "zulu"}},
        {QLocale(QLocale::Swedish, QLocale::Sweden), {"alpha", "Beta", "Émile", "zulu", "Ölfass"}},
    };
    // A default-constructed QLocale takes the current default, kept here to be put back after the
    // loop.
    const QLocale saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // Has to precede the rig, whose constructor asks for the receiver name order.
        QLocale::setDefault(c.locale);
        TableRig rig;
        rig.wireless.names = {"zulu", "Ölfass", "Beta", "Émile", "alpha"};
        SettingsDialog* table = rig.openTable();
        ASSERT_NE(table, nullptr);
        // "No device" stays at the top, outside the sorting; sorted by name it would land after
        // "Émile".
        std::vector<std::string> expected{"No device"};
        expected.insert(expected.end(), c.order.begin(), c.order.end());
        // The receiver pop-up of a row, as the operator opens it.
        tableinput::clickCell(*table, 0, SettingsDialog::ReceiverColumn);
        // The item view makes its cell editor a child of the viewport, so the pop-up exists there
        // only after the click on the cell.
        auto* popUp = table->channelTable()->viewport()->findChild<QComboBox*>();
        ASSERT_NE(popUp, nullptr);
        std::vector<std::string> offered;
        for (int i = 0; i < popUp->count(); ++i) offered.push_back(popUp->itemText(i).toStdString());
        EXPECT_EQ(offered, expected);
        table->cancelButton()->click();
        ASSERT_TRUE(rig.tableGone());
    }
    QLocale::setDefault(saved);
}
