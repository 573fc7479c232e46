// The main window offscreen: its labels and command buttons, the group buttons in their own
// places, the buttons' mouse behaviour, and the modal alert.

#include "app/ui/MainWindow.h"
#include "app/ui/QtFilePanels.h"
#include "platform/QtAlerter.h"
#include "strips/ui/GroupButton.h"
#include "strips/ui/LVButton.h"
#include "support/app/ControllerRig.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Sends one left-button event straight to the widget, so its handler has finished when the call
// returns and no event loop turn is needed. `at` is in the widget's own coordinates and may lie
// outside it, because no hit testing takes place.
void mouse(QWidget* w, QEvent::Type type, QPoint at)
{
    // A release carries an empty set of held buttons, as a real one does, while the button that
    // caused the event is still the left one.
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void mousePress(QWidget* w, QPoint at = QPoint(5, 5)) { mouse(w, QEvent::MouseButtonPress, at); }
void mouseRelease(QWidget* w, QPoint at = QPoint(5, 5)) { mouse(w, QEvent::MouseButtonRelease, at); }
void mouseClick(QWidget* w)
{
    mousePress(w);
    mouseRelease(w);
}

// Shows the widget and handles what is pending, so that show and resize handlers have run before a
// test reads geometry or visibility.
bool showAndWait(QWidget& w)
{
    w.show();
    QApplication::processEvents();
    return w.isVisible();
}

// Keeps the sender of each click in order, so a test can check both how often and by which button
// it was told. The pointers are only compared, not owned.
class RecordingLVDelegate : public LVButtonDelegate {
public:
    void LVButtonClicked(LVButtonInterface* b) override { clicks.push_back(b); }
    std::vector<LVButtonInterface*> clicks;
};

class RecordingGroupDelegate : public GroupButtonDelegate {
public:
    void groupPressed(std::int32_t g, bool s) override { presses.push_back({g, s}); }
    std::vector<std::pair<std::int32_t, bool>> presses;
};

// A controller rig whose view is the real window (made first, so it outlives the controller).
struct WindowHolder {
    MainWindow window;
};

// Bases are built in the order of this list, so WindowHolder has to stay ahead of ControllerRig.
// As a member of WindowRig the window would be built only after the rig had been handed its
// address.
struct WindowRig : WindowHolder, ControllerRig {
    WindowRig() : ControllerRig(nullptr, &window)
    {
        // Counts the requests instead of opening a dialog, which would wait for an answer.
        window.setStartupDialogHandler([this] { ++startupDialogs; });
        // The link back to the controller, which got the window's address in the base constructor;
        // it can be set only now that `vc` exists.
        window.setController(vc.get());
    }
    int startupDialogs = 0;
};

}  // namespace

// Takes one window through its stages: not yet shown, shown, told of devices, resized, hidden and
// shown again. The order counts, since the dialog count and the open action's visibility carry
// over from step to step.
TEST(MainWindowGui, LabelsButtonsAndTopBar)
{
    WindowRig rig;
    EXPECT_EQ(rig.window.leftLabel()->text(), "0 clients connected");
    EXPECT_EQ(rig.window.middleLabel()->text(), "Streaming: OFF");
    ASSERT_TRUE(showAndWait(rig.window));
    EXPECT_EQ(rig.startupDialogs, 1);
    // No devices have been reported yet, so opening a show is not offered; devicesChanged below
    // brings the action out.
    EXPECT_FALSE(rig.window.openAction()->isVisible());
    EXPECT_EQ(rig.window.versionNumber()->text(), "V0.1");
    EXPECT_EQ(rig.window.resetLVButton()->field()->text(), "Reset");
    EXPECT_EQ(rig.window.soloClearLVButton()->field()->text(), "Solo clear");
    EXPECT_EQ(rig.window.channelIOLVButton()->field()->text(), "Ch I/O");

    rig.vc->devicesChanged("in", "out", std::nullopt);
    EXPECT_EQ(rig.window.rightLabel()->text(), "16 channels / 48000.00 Hz");
    EXPECT_TRUE(rig.window.openAction()->isVisible());
    EXPECT_TRUE(rig.window.openAction()->isEnabled());

    // The top bar stays 62 high along the top edge whatever the size.
    rig.window.resize(1000, 700);
    QApplication::processEvents();
    const QRect bar = rig.window.topBar()->geometry();
    EXPECT_EQ(bar.topLeft(), QPoint(0, 0));
    EXPECT_EQ(bar.height(), MainWindow::kTopBarHeight);
    EXPECT_EQ(bar.width(), rig.window.contentView()->width());
    EXPECT_GT(rig.window.scrollView()->height(), 0);
    // QRect::bottom() is top + height - 1: a bar at 0 and 62 high has its bottom at 61, and a
    // scroll area right below it starts at 62.
    EXPECT_GE(rig.window.scrollView()->geometry().top(), bar.bottom());

    // A second appearance repeats the texts, not the decoration, and asks for the dialog again.
    const int children = rig.window.contentView()->children().size();
    rig.window.hide();
    EXPECT_TRUE(rig.defaults.values.count("Settings"));
    ASSERT_TRUE(showAndWait(rig.window));
    EXPECT_EQ(rig.window.contentView()->children().size(), children);
    EXPECT_EQ(rig.startupDialogs, 2);
}

// First come resizes that must scroll the grid back to the top, then resizes that must leave its
// position alone.
TEST(MainWindowGui, AnyWindowResizeBringsTheGridBackToItsFirstRow)
{
    WindowRig rig;
    ASSERT_TRUE(showAndWait(rig.window));
    auto* grid = new QWidget;
    grid->resize(400, 5000);
    // The scroll area takes ownership of `grid`, so the test does not delete it. A height of 5000
    // leaves far more scroll range than the 1200 used below.
    rig.window.scrollView()->setWidget(grid);
    QScrollBar* bar = rig.window.scrollView()->verticalScrollBar();
    struct Case {
        const char* what;
        std::function<void(QWidget& other)> resize;
    };
    const std::vector<Case> cases = {
        {"the main window", [&rig](QWidget&) { rig.window.resize(1100, 760); }},
        {"another window", [](QWidget& other) { other.resize(333, 222); }},
    };
    QWidget other;
    other.resize(200, 100);
    // The window has to be visible: Qt holds back the resize event of a hidden widget until it is
    // shown, and the second case would then send nothing.
    ASSERT_TRUE(showAndWait(other));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bar->setValue(1200);
        // Too short a scroll range would clamp the value. Stopping here keeps the check after the
        // resize from passing merely because the bar had never moved.
        ASSERT_EQ(bar->value(), 1200);
        c.resize(other);
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), bar->minimum());
        EXPECT_EQ(rig.window.topBar()->height(), MainWindow::kTopBarHeight);
    }
    // Neither a child widget's resize nor a pop-up's (a menu, a tool tip) is a window's.
    QWidget popup(nullptr, Qt::Popup);
    popup.resize(50, 50);
    QWidget tip(nullptr, Qt::ToolTip);
    tip.resize(50, 20);
    tip.show();
    popup.show();
    // Finishes whatever showing the two pop-ups sets off before the bar is moved, so that only the
    // three resizes below can disturb it.
    QApplication::processEvents();
    bar->setValue(1200);
    // The grid grows rather than shrinks, so 1200 stays within the scroll range and is not
    // clamped.
    grid->resize(400, 5100);
    popup.resize(80, 120);
    tip.resize(90, 20);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 1200);
}

// Puts channels into groups 3 and 7 only, then checks that all eight buttons exist, each at its
// own eighth of the view. Hidden buttons keep their place, so the visible ones do not move
// together.
TEST(MainWindowGui, GroupButtonsHiddenForUnusedGroupsInTheirOwnPlaces)
{
    WindowRig rig;
    rig.window.resize(1287, 800);  // a group view whose eighth is not a whole number
    ASSERT_TRUE(showAndWait(rig.window));
    rig.vc->devicesChanged("in", "out", std::nullopt);
    // With a width divisible by 8 the positions would be whole numbers, and the neighbour checks
    // below would say nothing about rounding.
    ASSERT_NE(rig.window.groupView()->width() % 8, 0);
    ASSERT_EQ(rig.window.groupButtons().size(), 8u);
    for (GroupButton* b : rig.window.groupButtons()) EXPECT_TRUE(b->isHidden());

    Value rows = rig.vc->chanList();
    rows[0].set("groupIndex", Value(3));
    rows[4].set("groupIndex", Value(7));
    rig.vc->channelsChanged(rows, rig.vc->groupList(), 0);
    QApplication::processEvents();
    // Fetched after channelsChanged, which puts new buttons in place of the earlier eight.
    const auto& buttons = rig.window.groupButtons();
    ASSERT_EQ(buttons.size(), 8u);
    // Narrowed to float and widened again, because the frames have single-precision widths. A view
    // 1287 wide gives 160.875, so the second button starts at qRound(160.875) = 161 and the third
    // at qRound(321.75) = 322.
    const double w = static_cast<float>(rig.window.groupView()->width() / 8.0);
    const int h = rig.window.groupView()->height();
    for (int i = 0; i < 8; ++i) {
        GroupButton* b = buttons[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b->groupID(), i + 1);
        EXPECT_EQ(b->isHidden(), !(i + 1 == 3 || i + 1 == 7));
        EXPECT_EQ(b->parentWidget(), rig.window.groupView());
        EXPECT_EQ(b->geometry().x(), qRound(i * w));
        if (i > 0) {  // neighbours meet: no gap, no overlap
            // QRect::right() is the last column inside the rectangle, hence the + 1: with the 1287
            // example the first button covers 0 to 160 and the second begins at 161.
            EXPECT_EQ(b->geometry().left(), buttons[i - 1]->geometry().right() + 1);
        }
        EXPECT_EQ(b->geometry().y(), 5);
        // Five points stay free above and five below, so a view 50 high has buttons 40 high.
        EXPECT_EQ(b->geometry().height(), h - 10);
        EXPECT_EQ(b->myButton()->field()->text(), QString("Gr %1").arg(i + 1));
        EXPECT_EQ(b->delegate(), rig.vc.get());
    }
    // The old buttons are gone once the event loop has run.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Until their DeferredDelete events are delivered the old buttons are still children of the
    // view and would be counted too. processEvents() with no event loop running leaves such events
    // in the queue, so they are sent by hand.
    EXPECT_EQ(rig.window.groupView()->findChildren<GroupButton*>().size(), 8);
}

TEST(MainWindowGui, CommandButtonsReachTheController)
{
    WindowRig rig;
    int tables = 0;
    rig.window.setChannelIOHandler([&tables] { ++tables; });
    ASSERT_TRUE(showAndWait(rig.window));
    rig.vc->devicesChanged("in", "out", std::nullopt);
    // Set beforehand so that the click has an alarm to clear; the same click must also reach the
    // strips as one reset.
    rig.window.resetLVButton()->setAlarm(true);
    mouseClick(rig.window.resetLVButton());
    EXPECT_FALSE(rig.window.resetLVButton()->alarm());
    EXPECT_EQ(rig.strips.resets, 1);
    mouseClick(rig.window.channelIOLVButton());
    EXPECT_EQ(tables, 1);
    // devicesChanged had made this action visible; after the clicks it must be hidden again.
    EXPECT_FALSE(rig.window.openAction()->isVisible());
}

// Follows a click through the button: the press changes only the picture, and the release changes
// it again and calls the delegate.
TEST(LVButtonGui, PressShowsDownReleaseTellsTheDelegateOnce)
{
    QWidget host;
    host.resize(300, 200);
    LVButton button(QRect(10, 10, 100, 40), &host);
    RecordingLVDelegate d;
    button.setDelegate(&d);
    button.setTitle("Reset");
    ASSERT_TRUE(showAndWait(host));
    EXPECT_EQ(button.title(), "Reset");
    // The label: two thirds of the height, 3 points above the lower edge.
    EXPECT_EQ(button.field()->geometry(), QRect(0, 40 - 3 - 26, 100, 26));

    button.setAlarm(true);
    EXPECT_EQ(button.currentImage(), LVButton::Image::Red);
    mousePress(&button);
    EXPECT_EQ(button.currentImage(), LVButton::Image::Down);
    EXPECT_TRUE(d.clicks.empty());
    mouseRelease(&button);
    // Up and not Red: the alarm picture does not return after the click.
    EXPECT_EQ(button.currentImage(), LVButton::Image::Up);
    EXPECT_EQ(d.clicks, std::vector<LVButtonInterface*>{&button});

    // A release away from the button still counts.
    mousePress(&button);
    // The point is in the button's own coordinates, where it spans 100 by 40, so it lies well
    // outside.
    mouseRelease(&button, QPoint(250, 150));
    EXPECT_EQ(d.clicks.size(), 2u);

    button.setOpacity(0.3);
    EXPECT_DOUBLE_EQ(button.opacity(), 0.3);
}

TEST(GroupButtonGui, PressesToggleAndGeometryPutsTheBarUnderTheButton)
{
    QWidget host;
    host.resize(400, 100);
    GroupButton b(QStringLiteral("Drums"), QColor(200, 10, 10), QRect(30, 5, 100, 40), 4, &host);
    RecordingGroupDelegate d;
    b.setDelegate(&d);
    ASSERT_TRUE(showAndWait(host));
    EXPECT_EQ(b.groupID(), 4);
    EXPECT_FALSE(b.state());
    EXPECT_EQ(b.geometry(), QRect(30, 5, 100, 40));
    // Both frames are in the group button's own coordinates. The inner button ends at 35 and the
    // bar runs from 33 to 40, so they overlap by 2 points.
    EXPECT_EQ(b.myButton()->geometry(), QRect(0, 0, 100, 35));
    EXPECT_EQ(b.barFrame(), QRect(0, 33, 100, 7));
    EXPECT_EQ(b.myButton()->field()->text(), "Drums");

    // The clicks go to the inner button; the group button answers each by flipping its state and
    // reporting the new value, here false to true and back.
    mouseClick(b.myButton());
    mouseClick(b.myButton());
    EXPECT_EQ(d.presses, (std::vector<std::pair<std::int32_t, bool>>{{4, true}, {4, false}}));
    b.setState(true);
    EXPECT_EQ(d.presses.size(), 2u);  // storing the state tells nobody
    // The click flips the state stored by setState(true), so it reports false; had setState not
    // been kept, it would report true.
    mouseClick(b.myButton());
    EXPECT_EQ(d.presses.back(), (std::pair<std::int32_t, bool>{4, false}));

    b.setGroupName(QStringLiteral("Vox"));
    EXPECT_EQ(b.myButton()->title(), "Vox");

    GroupButtonBackground bg(QRect(0, 0, 50, 20), 2, &host);
    EXPECT_FALSE(bg.isActive());
    bg.setActive(true);
    EXPECT_TRUE(bg.isActive());
}

TEST(QtAlerterGui, AlertIsModalAndRaisesTheModalDepth)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    QtAlerter alerter(scheduler);
    // A depth is not negative, so -1 left here would show that the timer never ran.
    int depthWhileOpen = -1;
    QString text;
    // showAlert blocks in the message box's own event loop, so the answer must be queued first.
    // The timer fires inside that loop and presses OK; without it the test would hang.
    QTimer::singleShot(0, [&] {
        depthWhileOpen = scheduler.modalDepth();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    alerter.showAlert("Output channels in file (4-5) are not available");
    EXPECT_EQ(depthWhileOpen, 1);
    EXPECT_EQ(text, "Output channels in file (4-5) are not available");
    EXPECT_EQ(scheduler.modalDepth(), 0);
}

namespace {

// Answers the next modal file dialog: records what it offers, then picks `name` in `dir`
// (or cancels when `name` is empty).
struct PanelAnswer {
    // `dir` and `name` are set by the test; the other fields are filled in while the dialog is
    // open. The starting values of `modalDepth` and `seen` stand for a dialog that never came.
    QString dir, name;
    QStringList filters;
    int modalDepth = -1;
    bool seen = false;
};

// Call it before the panel is run, since running the panel blocks. The timer keeps references, so
// both arguments must live until it has fired.
void answerNextPanel(PanelAnswer& a, const Scheduler& scheduler)
{
    QTimer::singleShot(0, [&a, &scheduler] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // `seen` stays false here, which the save cases check.
        if (dialog == nullptr) return;
        a.seen = true;
        a.filters = dialog->nameFilters();
        a.modalDepth = scheduler.modalDepth();
        if (a.name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(a.dir);
        dialog->selectFile(a.dir + "/" + a.name);
        // accept() is protected in QFileDialog but public in QDialog. Called through the base it
        // is still virtual, so the QFileDialog version runs.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the name
    });
}

}  // namespace

TEST(QtFilePanelsGui, PanelsOfferOnlyShowFilesAndSaveAddsTheSuffix)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ManualClock clock;
    ManualScheduler scheduler(clock);
    QtFilePanels panels(scheduler);
    const QStringList showOnly{QStringLiteral("Lumvara show (*.lmf)")};

    struct Case {
        QString name;
        std::optional<std::string> expected;
    };
    const std::string dir = tmp.path().toStdString();
    // Only the show suffix itself counts as present: "second.lmf" is left as it is, while
    // "third.txt" keeps its ending and becomes "third.txt.lmf". The empty name cancels and must
    // give no path.
    const std::vector<Case> cases = {
        {"first", dir + "/first.lmf"},
        {"second.lmf", dir + "/second.lmf"},
        {"third.txt", dir + "/third.txt.lmf"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        PanelAnswer a{tmp.path(), c.name, {}};
        answerNextPanel(a, scheduler);
        EXPECT_EQ(panels.runSavePanel("lmf"), c.expected);
        EXPECT_TRUE(a.seen);
        EXPECT_EQ(a.filters, showOnly);
        EXPECT_EQ(a.modalDepth, 1);
        EXPECT_EQ(scheduler.modalDepth(), 0);
    }

    // Opening needs a file that is really there, unlike saving, so an empty one is made first; the
    // panel only returns its path.
    QFile existing(tmp.path() + "/show.lmf");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    PanelAnswer open{tmp.path(), "show.lmf", {}};
    answerNextPanel(open, scheduler);
    EXPECT_EQ(panels.runOpenPanel("lmf"), std::optional<std::string>(dir + "/show.lmf"));
    EXPECT_EQ(open.filters, showOnly);
    EXPECT_EQ(open.modalDepth, 1);
    PanelAnswer cancel{tmp.path(), "", {}};
    answerNextPanel(cancel, scheduler);
    EXPECT_EQ(panels.runOpenPanel("lmf"), std::nullopt);
    EXPECT_EQ(scheduler.modalDepth(), 0);
}
