/*
 * Builds the window's widgets once in the constructor, places them by hand in layoutContent(), and
 * carries menu commands and visibility changes to the AppDelegate and the controller. Setting a
 * controller runs its view load at once; show events and the window's own hides are reported to it
 * afterwards. Layout runs again on every resize of this window and of other top-level windows or
 * dialogs. The channel I/O table is a pair of logic object and dialog, made together on request
 * and torn down together, either when the dialog finishes or when the controller or the window
 * goes.
 */
#include "app/ui/MainWindow.h"

#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "base/ColorHelper.h"
#include "dialogs/SettingsViewController.h"
#include "dialogs/ui/SettingsDialog.h"
#include "strips/ui/GroupButton.h"
#include "strips/ui/LVButton.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QHideEvent>
#include <QResizeEvent>

namespace {

// The top bar: our own dark brushed gradient.
class TopBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(58, 60, 66));
        g.setColorAt(1, QColor(22, 23, 26));
        p.fillRect(rect(), g);
        p.setPen(QColor(0, 0, 0));
        // The last pixel row is height() - 1, row 61 of a bar 62 high; a line at height() would
        // fall outside the widget.
        p.drawLine(0, height() - 1, width(), height() - 1);
    }
};

QLabel* makeLabel(QWidget* parent, Qt::Alignment align, int pointSize)
{
    auto* l = new QLabel(parent);
    l->setFont(LVButton::labelFont(pointSize));
    l->setAlignment(align | Qt::AlignVCenter);
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

constexpr int kButtonRow = 60;  // the row of command buttons and group buttons under the top bar
constexpr int kCommandButtonWidth = 110;

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Lumvara"));
    // The decoration is made once here, not at every appearance.
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("contentView"));
    // A plain child widget doesn't paint its palette's Window colour unless this is on.
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f));
    content_->setPalette(pal);
    setCentralWidget(content_);

    topBar_ = new TopBar(content_);
    left_ = makeLabel(topBar_, Qt::AlignLeft, 13);
    middle_ = makeLabel(topBar_, Qt::AlignHCenter, 13);
    right_ = makeLabel(topBar_, Qt::AlignRight, 13);
    version_ = makeLabel(topBar_, Qt::AlignLeft, 14);
    audioServer_ = makeLabel(topBar_, Qt::AlignHCenter, 13);
    audioServer_->setObjectName(QStringLiteral("audioServerStatus"));
    // Replaces the whole sheet set by makeLabel(), not just its colour.
    audioServer_->setStyleSheet(QStringLiteral("color: rgb(255, 80, 60);"));
    audioServer_->hide();

    reset_ = new LVButton(content_);
    soloClear_ = new LVButton(content_);
    channelIOButton_ = new LVButton(content_);

    groupView_ = new QWidget(content_);
    groupView_->setObjectName(QStringLiteral("groupView"));

    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("scrollView"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette sp = scroll_->viewport()->palette();
    sp.setColor(QPalette::Window, QColor(14, 15, 18));
    // The area behind the grid is the viewport, a widget of its own, so the colour has to be set
    // there.
    scroll_->viewport()->setPalette(sp);
    scroll_->viewport()->setAutoFillBackground(true);

    buildMenus();
    resize(1280, 800);
    layoutContent();
    // Installed on the application to see the resizes of other windows. It comes after the widgets
    // because the filter leads to layoutContent(), which uses them all without a null check.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // The controller may be gone already: an open table goes without telling it.
    if (channelIOLogic_ != nullptr) channelIOLogic_->setDelegate(nullptr);
    // Has to happen here: the logic is a member and would be destroyed before the base class
    // deletes its child widgets, leaving the dialog to outlive the object it was built on.
    closeChannelIOTable();
}

void MainWindow::buildMenus()
{
    QMenu* appMenu = menuBar()->addMenu(QStringLiteral("Lumvara"));
    QAction* quit = appMenu->addAction(QStringLiteral("Quit Lumvara"));
    quit->setShortcut(QKeySequence::Quit);
    // Closing hides the window, so hideEvent() still gets to tell the controller.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    // The Open command is the second item of the second menu.
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QAction* newDoc = file->addAction(QStringLiteral("New"));
    newDoc->setShortcut(QKeySequence::New);
    open_ = file->addAction(QStringLiteral("Open…"));
    open_->setShortcut(QKeySequence::Open);
    QAction* save = file->addAction(QStringLiteral("Save"));
    save->setShortcut(QKeySequence::Save);
    QAction* saveAs = file->addAction(QStringLiteral("Save As…"));
    saveAs->setShortcut(QKeySequence::SaveAs);
    file->addSeparator();
    mute_ = file->addAction(QStringLiteral("Mute"));
    mute_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    file->addSeparator();
    receivers_ = file->addAction(QStringLiteral("Receivers…"));
    receivers_->setObjectName(QStringLiteral("receiverListAction"));
    receivers_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    QAction* feedback = help->addAction(QStringLiteral("Send Feedback…"));

    // These handlers look up their target when the command fires, so the menus can be built before
    // setAppDelegate() and setReceiverListHandler() are called; until then the commands do
    // nothing.
    connect(newDoc, &QAction::triggered, this, [this] {
        if (app_) app_->newDocument();
    });
    connect(open_, &QAction::triggered, this, [this] {
        if (app_) app_->openDocument();
    });
    connect(save, &QAction::triggered, this, [this] {
        if (app_) app_->save();
    });
    connect(saveAs, &QAction::triggered, this, [this] {
        if (app_) app_->saveAs();
    });
    connect(mute_, &QAction::triggered, this, [this] {
        // The returned string is the action's new title, so the text follows what the delegate
        // reports and isn't tracked here.
        if (app_) mute_->setText(QString::fromStdString(app_->toggleMute()));
    });
    connect(feedback, &QAction::triggered, this, [this] {
        if (app_) app_->sendFeedback();
    });
    connect(receivers_, &QAction::triggered, this, [this] {
        if (receiverList_) receiverList_();
    });
}

// Call it once per controller and before the window is shown: the same controller passed again
// would load again, and one set later hears viewDidAppear() only at the next show event. A
// replaced controller must still be alive if its table is open, because the cancel reaches it.
void MainWindow::setController(ViewController* controller)
{
    // An open table belongs to the controller it was filled from.
    if (controller != controller_) closeChannelIOTable();
    controller_ = controller;
    if (controller_ != nullptr) controller_->viewDidLoad();
}

// Works from the content widget's current size. Each call also loses the grid's scroll position.
void MainWindow::layoutContent()
{
    const int w = content_->width();
    const int h = content_->height();
    topBar_->setGeometry(0, 0, w, kTopBarHeight);
    version_->setGeometry(12, 34, 160, 22);
    left_->setGeometry(12, 8, 300, 22);
    // Centred by taking half the width off the middle: at 1280 wide it covers 480 to 800, clear of
    // the left label, which ends at 312, and the right one, which starts at 948.
    middle_->setGeometry(w / 2 - 160, 8, 320, 22);
    audioServer_->setGeometry(w / 2 - 260, 34, 520, 22);
    right_->setGeometry(w - 332, 8, 320, 22);

    // Buttons 40 high with 10 above leave 10 below in the 60 high row: 72 to 112 within 62 to 122.
    const int buttonY = kTopBarHeight + 10;
    reset_->setGeometry(10, buttonY, kCommandButtonWidth, 40);
    soloClear_->setGeometry(20 + kCommandButtonWidth, buttonY, kCommandButtonWidth, 40);
    channelIOButton_->setGeometry(30 + 2 * kCommandButtonWidth, buttonY, kCommandButtonWidth, 40);
    // Three buttons of 110 with gaps of 10 end at 360, so the group view starts at 370. At 1280
    // wide it gets 900; below 380 the width is held at 0, not negative.
    const int groupX = 40 + 3 * kCommandButtonWidth;
    groupView_->setGeometry(groupX, kTopBarHeight, std::max(0, w - groupX - 10), kButtonRow);

    const int scrollY = kTopBarHeight + kButtonRow;
    scroll_->setGeometry(0, scrollY, w, std::max(0, h - scrollY));
    // Back to the grid's first row.
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->minimum());
    // The bar is hidden by policy, but its value can still shift the grid sideways.
    scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->minimum());
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutContent();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Windows and dialogs only: menus, tool tips and other pop-ups are windows to Qt too.
    if (event->type() == QEvent::Resize && watched != this && watched->isWidgetType()) {
        // The isWidgetType() test makes the cast valid. Pop-ups contain the Window bit, so the
        // full type is compared, not the bit. Child widgets have type Qt::Widget and fail the
        // test, so the resizes layoutContent() causes don't start it again.
        const Qt::WindowType type = static_cast<QWidget*>(watched)->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) layoutContent();
    }
    // The event is passed on, so the watched window still handles its own resize.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Laid out first, so a controller that asks for the group view's size on appearing gets the
    // current one.
    layoutContent();
    if (controller_ != nullptr) controller_->viewDidAppear();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    // A spontaneous hide comes from the window system, for example on minimising, and isn't
    // reported as a disappearance.
    if (controller_ != nullptr && !event->spontaneous()) controller_->viewWillDisappear();
    QMainWindow::hideEvent(event);
}

void MainWindow::setLeftLabel(const std::string& text) { left_->setText(QString::fromStdString(text)); }

void MainWindow::setMiddleLabel(const std::string& text) { middle_->setText(QString::fromStdString(text)); }

void MainWindow::setRightLabel(const std::string& text) { right_->setText(QString::fromStdString(text)); }

void MainWindow::setAudioServerStatus(const std::string& text)
{
    audioServer_->setText(QString::fromStdString(text));
    audioServer_->setVisible(!text.empty());
}

void MainWindow::setVersionLabel(const std::string& text) { version_->setText(QString::fromStdString(text)); }

LVButtonInterface& MainWindow::resetButton() { return *reset_; }

LVButtonInterface& MainWindow::soloClearButton() { return *soloClear_; }

LVButtonInterface& MainWindow::channelIOButton() { return *channelIOButton_; }

double MainWindow::groupViewWidth() const { return groupView_->width(); }

double MainWindow::groupViewHeight() const { return groupView_->height(); }

// Pointers handed out by addGroupButton() must not be used after this. The buttons vanish and lose
// their delegate at once, but deletion waits for the event loop, so a button whose own handler led
// here can finish.
void MainWindow::removeGroupButtons()
{
    for (GroupButton* b : groups_) {
        b->hide();
        b->setDelegate(nullptr);
        b->deleteLater();
    }
    groups_.clear();
}

// The frame is in the group view's coordinates. That view owns the button, and the caller only
// borrows the pointer.
GroupButtonInterface* MainWindow::addGroupButton(const std::string& name, std::int32_t groupNumber,
                                                 const show::Frame& frame)
{
    const RGBAColor c = ColorHelper::colorForGroup(groupNumber);
    const QColor color = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    // Edges rounded, not sizes, so neighbouring buttons of a fractional width meet exactly.
    const int left = qRound(frame.x), top = qRound(frame.y);
    // With x 33.3 and width 33.3 the edges round to 33 and 67, so the width is 34, and the next
    // button, at 66.6, starts at 67.
    const QRect r(left, top, qRound(frame.x + frame.w) - left, qRound(frame.y + frame.h) - top);
    auto* b = new GroupButton(QString::fromStdString(name), color, r, groupNumber, groupView_);
    // A child added to a parent that is already visible stays hidden until shown.
    b->show();
    groups_.push_back(b);
    return b;
}

void MainWindow::showOpenInMenu(bool show)
{
    open_->setEnabled(show);
    open_->setVisible(show);
}

void MainWindow::openStartupDialog()
{
    if (startupDialog_) startupDialog_();
}

void MainWindow::openChannelIOTable()
{
    if (channelIO_) {
        channelIO_();
        return;
    }
    // A second request brings the open table forward, keeping the edits made in it.
    if (channelIODialog_ != nullptr) {
        channelIODialog_->raise();
        channelIODialog_->activateWindow();
        return;
    }
    if (controller_ == nullptr) return;
    // The logic gets its copies and its delegate before the dialog is built on it.
    channelIOLogic_ = std::make_unique<SettingsViewController>(controller_->alerter());
    controller_->prepareChannelIOTable(*channelIOLogic_);
    channelIODialog_ = new SettingsDialog(*channelIOLogic_, this);
    channelIODialog_->setObjectName(QStringLiteral("channelIOTable"));
    // The logic closes the dialog from inside its own handlers: tear down later.
    connect(channelIODialog_, &QDialog::finished, this, [this] {
        // With this window as context, a call still queued when the window is destroyed is
        // dropped.
        QMetaObject::invokeMethod(
            this, [this] { closeChannelIOTable(); }, Qt::QueuedConnection);
    });
    // Returns at once, unlike exec(), so the logic and the dialog have to live in members.
    channelIODialog_->open();
}

// Harmless when nothing is open, since each step tests for null. That matters because the cancel
// can finish the dialog and queue one more call, which then finds both pointers empty.
void MainWindow::closeChannelIOTable()
{
    // A table still open is cancelled, so the controller hears that it closed.
    if (channelIOLogic_ != nullptr && !channelIOLogic_->isClosed()) channelIOLogic_->cancel();
    if (channelIODialog_ != nullptr) {
        // From here on, nothing the dialog emits while being deleted can queue another teardown.
        channelIODialog_->disconnect(this);
        delete channelIODialog_;
        channelIODialog_ = nullptr;
    }
    // Goes last, after the dialog that refers to it.
    channelIOLogic_.reset();
}
