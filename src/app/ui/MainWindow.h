#pragma once
// The main window: the top bar with the three status labels and the version label, the
// three command buttons, the group view with the group buttons, and the scroll view that
// holds the strip grid. A thin view: it shows what ViewController tells it and forwards
// the window's events and the menu commands (to the controller and the AppDelegate).

#include "app/MainViewInterface.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

class AppDelegate;
class GroupButton;
class LVButton;
class QAction;
class QLabel;
class QScrollArea;
class SettingsDialog;
class SettingsViewController;
class ViewController;

class MainWindow : public QMainWindow, public MainViewInterface {
    Q_OBJECT
public:
    static constexpr int kTopBarHeight = 62;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The controller's life-cycle calls (view load once, appearance, disappearance) and the
    // menu commands go to these; either may be null.
    void setController(ViewController* controller);
    void setAppDelegate(AppDelegate* appDelegate) { app_ = appDelegate; }
    // What opens the start-up device dialog. The channel I/O table is the window's own
    // (below) unless a handler is set.
    void setStartupDialogHandler(std::function<void()> fn) { startupDialog_ = std::move(fn); }
    void setChannelIOHandler(std::function<void()> fn) { channelIO_ = std::move(fn); }
    // What the "Receivers…" menu command opens: the receiver IP list dialog.
    void setReceiverListHandler(std::function<void()> fn) { receiverList_ = std::move(fn); }

    // The channel I/O table, filled with the controller's copies; at most one at a time.
    // Closing it any way but Confirm hands nothing back. Null when none is open.
    SettingsDialog* channelIODialog() const { return channelIODialog_; }
    // Closes an open table as Cancel does.
    void closeChannelIOTable();

    // --- MainViewInterface ---------------------------------------------------------------
    void setLeftLabel(const std::string& text) override;
    void setMiddleLabel(const std::string& text) override;
    void setRightLabel(const std::string& text) override;
    void setVersionLabel(const std::string& text) override;
    // A line under the middle label that says the audio server is away; empty hides it.
    void setAudioServerStatus(const std::string& text);
    QLabel* audioServerStatus() const { return audioServer_; }
    LVButtonInterface& resetButton() override;
    LVButtonInterface& soloClearButton() override;
    LVButtonInterface& channelIOButton() override;
    double groupViewWidth() const override;
    double groupViewHeight() const override;
    void removeGroupButtons() override;
    GroupButtonInterface* addGroupButton(const std::string& name, std::int32_t groupNumber,
                                         const show::Frame& frame) override;
    void showOpenInMenu(bool show) override;
    void openStartupDialog() override;
    void openChannelIOTable() override;

    // --- The widgets, for the strip grid and for tests -----------------------------------
    QWidget* contentView() const { return content_; }
    QWidget* topBar() const { return topBar_; }
    QScrollArea* scrollView() const { return scroll_; }
    QWidget* groupView() const { return groupView_; }
    QLabel* leftLabel() const { return left_; }
    QLabel* middleLabel() const { return middle_; }
    QLabel* rightLabel() const { return right_; }
    QLabel* versionNumber() const { return version_; }
    LVButton* resetLVButton() const { return reset_; }
    LVButton* soloClearLVButton() const { return soloClear_; }
    LVButton* channelIOLVButton() const { return channelIOButton_; }
    const std::vector<GroupButton*>& groupButtons() const { return groups_; }
    QAction* openAction() const { return open_; }
    QAction* muteAction() const { return mute_; }
    QAction* receiverListAction() const { return receivers_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Any other window's resize also brings the grid back to its first row.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* audioServer_ = nullptr;
    void buildMenus();
    void layoutContent();

    QWidget* content_ = nullptr;
    QWidget* topBar_ = nullptr;
    QLabel* left_ = nullptr;
    QLabel* middle_ = nullptr;
    QLabel* right_ = nullptr;
    QLabel* version_ = nullptr;
    LVButton* reset_ = nullptr;
    LVButton* soloClear_ = nullptr;
    LVButton* channelIOButton_ = nullptr;
    QWidget* groupView_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<GroupButton*> groups_;
    QAction* open_ = nullptr;
    QAction* mute_ = nullptr;
    QAction* receivers_ = nullptr;

    ViewController* controller_ = nullptr;
    AppDelegate* app_ = nullptr;
    std::function<void()> startupDialog_;
    std::function<void()> channelIO_;
    std::unique_ptr<SettingsViewController> channelIOLogic_;
    SettingsDialog* channelIODialog_ = nullptr;
    std::function<void()> receiverList_;
};
