#pragma once
// The channel I/O table's logic: the show's channel rows (name, enable, detection and RF
// warning switches, solo, gain, pan, group, receiver), the group names and the output pair,
// as copies the main window's controller hands in. It checks what the operator types,
// keeps the enabled count in view, applies a check box or group change to every selected
// row, and hands the rows back only on confirmation. The Qt dialog (dialogs/ui) draws this
// state, stores edited cells into the rows and forwards the actions.

#include "base/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Alerter;

class SettingsViewControllerDelegate {
public:
    virtual ~SettingsViewControllerDelegate() = default;
    // The confirmed rows and the index of the chosen output pair (-1: none chosen).
    virtual void channelsChanged(const Value& channelList, const Value& groupList, std::int32_t outputChannel) = 0;
    // Every close, confirmed or not; after channelsChanged when it follows a confirmation.
    virtual void ioWindowClosed() = 0;
};

class SettingsViewController {
public:
    // The most channels that may be enabled, or enabled and soloed, at a time.
    static constexpr int kMaxEnabled = 64;
    static constexpr std::size_t kMaxNameLength = 12;      // UTF-16 units
    static constexpr std::size_t kMaxGroupNameLength = 6;  // UTF-16 units

    // `alerter` shows the modal alerts; without one they are logged.
    explicit SettingsViewController(Alerter* alerter);

    // --- Set by the controller before the dialog is shown ---
    void setChannelAmount(std::int32_t n) { channelAmount_ = n; }
    std::int32_t channelAmount() const { return channelAmount_; }
    void setOutputChannelCount(std::int32_t n) { outputChannelCount_ = n; }
    std::int32_t outputChannelCount() const { return outputChannelCount_; }
    void setPrevOutputChannel(std::int32_t n) { prevOutputChannel_ = n; }
    std::int32_t prevOutputChannel() const { return prevOutputChannel_; }
    void setDelegate(SettingsViewControllerDelegate* d) { delegate_ = d; }
    SettingsViewControllerDelegate* delegate() const { return delegate_; }
    // The rows: arrays of mutable dictionaries, changed in place while the dialog is open.
    Value& channelList() { return channelList_; }
    const Value& channelList() const { return channelList_; }
    Value& groupList() { return groupList_; }
    const Value& groupList() const { return groupList_; }

    // --- What the dialog shows ---
    const std::vector<std::int32_t>& groupHelper() const { return groupHelper_; }
    const std::vector<std::string>& outputItems() const { return outputItems_; }
    int selectedOutput() const { return selectedOutput_; }  // -1: none
    void selectOutput(int index);
    const std::string& channelAmountText() const { return channelAmountText_; }
    bool channelAmountRed() const { return channelAmountRed_; }
    // The selected rows of the channel table, in ascending order.
    const std::vector<int>& selectedRows() const { return selectedRows_; }
    void setSelectedRows(std::vector<int> rows);
    bool isClosed() const { return closed_; }

    // Stores a value into one row as the table's binding does (no rule runs).
    void setChannelValue(int row, const std::string& key, Value v);
    void setGroupName(int row, const std::string& name);

    // Called after a change the table must redraw (rows, count, selection), and when the
    // dialog is to close.
    std::function<void()> onChanged;
    std::function<void()> onClose;

    // --- Operations ---
    void viewDidAppear();
    void fillGroupHelper();
    void fillOutputChannels();
    void updateChannelAmount();
    // The end of editing in the channel table, in row `editedRow`; `returnPressed` when the
    // edit ended with Return (the row below then becomes the only selected row).
    void textFieldCellDidChange(int editedRow, bool returnPressed);
    void groupTextFieldCellDidChange();
    void enableSelected();
    void disableSelected();
    // A check box of row `clickedRow` was clicked; its new value is already in that row.
    void enabledChanged(int clickedRow);
    void soloChanged(int clickedRow);
    void disableChanged(int clickedRow);
    void rfWarnChanged(int clickedRow);
    // A group pop-up changed; the new index is already in its row.
    void groupChanged();
    // Gives every channel row the current group names for its pop-up.
    void clicked();
    // Confirm: hands the rows back and closes, or alerts and stays open.
    void Dismiss();
    // Cancel: closes and hands nothing back.
    void cancel();
    // The dialog closes (whatever closed it): tells the delegate, once.
    void viewWillDisappear();

    int enabledCount() const;

private:
    void alert(const std::string& message);
    void changed();
    void close();
    // Writes the clicked row's value of `key` into every selected row.
    void copyClickedValue(int clickedRow, const char* key, const std::function<void(Value& row, bool value)>& rule);

    Alerter* alerter_;
    SettingsViewControllerDelegate* delegate_ = nullptr;
    std::int32_t channelAmount_ = 0;
    std::int32_t prevOutputChannel_ = 0;
    std::int32_t outputChannelCount_ = 0;
    Value channelList_ = Value::array({}, true);
    Value groupList_ = Value::array({}, true);

    std::vector<std::int32_t> groupHelper_;
    std::vector<std::string> outputItems_;
    int selectedOutput_ = -1;
    std::string channelAmountText_;
    bool channelAmountRed_ = true;
    std::vector<int> selectedRows_;
    bool closeRequested_ = false;
    bool closed_ = false;
};
