/*
 * Holds the channel and group tables while they are edited and hands them to the delegate when the
 * window is accepted. Cell edits are stored raw by setChannelValue and setGroupName, and the
 * handler for that column must follow to repair the values or spread them over the selected rows.
 * Handlers end in changed(), and those that can alter the enabled state refresh the channel count
 * first. Dismiss checks the count and sends channelsChanged, while cancel skips both, and either
 * way ioWindowClosed comes last.
 */
#include "dialogs/SettingsViewController.h"

#include "base/Alerter.h"
#include "base/Log.h"
#include "base/TextUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The row keys the table reads and writes; the same keys as the show's channel entries.
constexpr const char* kChannelName = "channelName";
constexpr const char* kChannelEnabled = "channelEnabled";
constexpr const char* kDetectionDisabled = "detectionDisabled";
constexpr const char* kRfDisabled = "rfDisabled";
constexpr const char* kChannelSoloed = "channelSoloed";
constexpr const char* kChannelGain = "channelGain";
constexpr const char* kChannelPan = "channelPan";
constexpr const char* kGroupIndex = "groupIndex";
constexpr const char* kGroupNames = "groupNames";
constexpr const char* kGroupName = "groupName";

// The limits are spelled out in these texts, so they have to be changed together with the numbers
// the checks use.
constexpr const char* kNameAlert = "Max 12 chars";
constexpr const char* kGainAlert = "Allowed gain values from -48.0 to +12 dB";
constexpr const char* kPanAlert = "Allowed pan values from -100 to +100";
constexpr const char* kGroupNameAlert = "Max 6 chars";
constexpr const char* kEnableAlert = "Please enable 1-64 channels";

bool flag(const Value& row, const char* key) { return row.get(key).boolValue(); }

// A missing group index counts as no group.
std::int32_t groupIndexOf(const Value& row) { return row.get(kGroupIndex).intValue(); }

// A row's name or group name: a missing one becomes one space; one longer than `limit`
// UTF-16 units is cut (never inside a surrogate pair). True when it was too long.
bool fixName(Value& row, const char* key, std::size_t limit)
{
    // An absent key and a null value are treated alike and raise no alert.
    const Value* v = row.find(key);
    if (v == nullptr || v->isNull()) {
        row.set(key, Value(" "));
        return false;
    }
    const std::string text = v->isString() ? v->string() : v->stringValue();
    // A text exactly at the limit is kept. With a limit of 12, a name of 13 plain letters is cut
    // to its first 12 and reported.
    if (textutil::utf16Length(text) <= limit) return false;
    row.set(key, Value(textutil::prefixUtf16(text, limit)));
    return true;
}

// A gain or pan: a missing one becomes 0.0; one outside [low, high], or one that reads as
// no number at all (NaN), becomes 0.0 too. True when it was out of range.
bool fixNumber(Value& row, const char* key, float low, float high)
{
    const Value* v = row.find(key);
    if (v == nullptr || v->isNull()) {
        row.set(key, Value(0.0));
        return false;
    }
    const float f = v->floatValue();
    // Written as a test for being inside the range, because NaN fails both comparisons and so
    // falls through to the reset. Both ends are allowed: with a high of 12, the value 12 stays,
    // while 12.5 becomes 0.0 and not 12.
    if (f >= low && f <= high) return false;
    row.set(key, Value(0.0));
    return true;
}

}  // namespace

SettingsViewController::SettingsViewController(Alerter* alerter) : alerter_(alerter) {}

void SettingsViewController::alert(const std::string& message)
{
    // The alerter is optional; without one the message goes to the log.
    if (alerter_ != nullptr)
        alerter_->showAlert(message);
    else
        logLine(message);
}

void SettingsViewController::changed()
{
    if (onChanged) onChanged();
}

void SettingsViewController::selectOutput(int index)
{
    // An index outside the list clears the selection to -1 and does not keep the earlier one.
    selectedOutput_ = index >= 0 && index < static_cast<int>(outputItems_.size()) ? index : -1;
}

void SettingsViewController::setSelectedRows(std::vector<int> rows)
{
    const int count = static_cast<int>(channelList_.size());
    // The stored rows are in range, sorted and free of duplicates. The editing methods index
    // channelList_ with them unchecked, so the selection must be set again if the list ever gets
    // shorter.
    std::erase_if(rows, [count](int r) { return r < 0 || r >= count; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    selectedRows_ = std::move(rows);
}

// Stores the value as it is, with no check and no onChanged. A row outside the list is ignored.
void SettingsViewController::setChannelValue(int row, const std::string& key, Value v)
{
    if (row < 0 || static_cast<std::size_t>(row) >= channelList_.size()) return;
    channelList_[static_cast<std::size_t>(row)].set(key, std::move(v));
}

void SettingsViewController::setGroupName(int row, const std::string& name)
{
    if (row < 0 || static_cast<std::size_t>(row) >= groupList_.size()) return;
    groupList_[static_cast<std::size_t>(row)].set(kGroupName, Value(name));
}

// ---------------------------------------------------------------------------------------
// Opening

void SettingsViewController::viewDidAppear()
{
    groupHelper_.clear();
    fillGroupHelper();
    fillOutputChannels();
    updateChannelAmount();
    changed();
}

void SettingsViewController::fillGroupHelper()
{
    // A snapshot of each row's group, in row order. groupChanged compares against it to find out
    // which row was edited.
    groupHelper_.clear();
    for (const Value& row : channelList_.list()) groupHelper_.push_back(groupIndexOf(row));
}

void SettingsViewController::fillOutputChannels()
{
    // Neighbouring pairs overlap: 4 outputs give "1-2", "2-3" and "3-4", while 0 or 1 output gives
    // an empty list.
    outputItems_.clear();
    // Item k is the pair whose left output is the 0-based output k.
    for (std::int32_t i = 1; i < outputChannelCount_; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%d-%d", i, i + 1);
        outputItems_.emplace_back(text);
    }
    // This has to follow the filling, as selectOutput checks the index against the new items. An
    // earlier output that no longer exists becomes -1.
    selectOutput(prevOutputChannel_);
}

int SettingsViewController::enabledCount() const
{
    return static_cast<int>(std::count_if(channelList_.list().begin(), channelList_.list().end(),
                                          [](const Value& r) { return flag(r, kChannelEnabled); }));
}

void SettingsViewController::updateChannelAmount()
{
    const int n = enabledCount();
    char text[64];
    std::snprintf(text, sizeof text, "%d/64 channels enabled", n);
    channelAmountText_ = text;
    // Red marks a count that Dismiss would refuse: none enabled, or more than kMaxEnabled.
    channelAmountRed_ = !(n >= 1 && n <= kMaxEnabled);
}

// ---------------------------------------------------------------------------------------
// Editing

void SettingsViewController::textFieldCellDidChange(int editedRow, bool returnPressed)
{
    // Every row, in three passes: each offending value raises its own alert, names first,
    // then gains, then pans.
    for (Value& row : channelList_.list())
        if (fixName(row, kChannelName, kMaxNameLength)) alert(kNameAlert);
    for (Value& row : channelList_.list())
        if (fixNumber(row, kChannelGain, -48.0f, 12.0f)) alert(kGainAlert);
    for (Value& row : channelList_.list())
        if (fixNumber(row, kChannelPan, -100.0f, 100.0f)) alert(kPanAlert);

    // Return moves to the row below; in the last row the selection stays.
    if (returnPressed && editedRow >= 0 && editedRow + 1 < static_cast<int>(channelList_.size()))
        selectedRows_ = {editedRow + 1};
    updateChannelAmount();
    changed();
}

void SettingsViewController::groupTextFieldCellDidChange()
{
    // Row 0 is "no group", whatever was typed there.
    for (std::size_t i = 0; i < groupList_.size(); ++i) {
        Value& row = groupList_[i];
        if (i == 0) {
            row.set(kGroupName, Value("None"));
            continue;
        }
        // A missing group name becomes a single space without an alert, as for channels.
        if (fixName(row, kGroupName, kMaxGroupNameLength)) alert(kGroupNameAlert);
    }
    changed();
}

void SettingsViewController::enableSelected()
{
    // Only the enabled key is written; the solo state of the rows stays as it is.
    for (int r : selectedRows_) channelList_[static_cast<std::size_t>(r)].set(kChannelEnabled, Value(true));
    updateChannelAmount();
    changed();
}

void SettingsViewController::disableSelected()
{
    // Soloed rows are disabled like the others.
    for (int r : selectedRows_) channelList_[static_cast<std::size_t>(r)].set(kChannelEnabled, Value(false));
    updateChannelAmount();
    changed();
}

// The clicked row must already hold its new value, which is then copied to the selected rows. The
// optional rule also runs on selected rows only, so the clicked row gets it just when it is part
// of the selection.
void SettingsViewController::copyClickedValue(int clickedRow, const char* key,
                                              const std::function<void(Value& row, bool value)>& rule)
{
    if (clickedRow < 0 || static_cast<std::size_t>(clickedRow) >= channelList_.size()) return;
    // Read once before the loop, because the clicked row may be selected too and the rule may
    // change it back. If a soloed row is unticked, the rule enables it again, yet the rows after
    // it must still receive false.
    const bool value = flag(channelList_.at(static_cast<std::size_t>(clickedRow)), key);
    for (int r : selectedRows_) {
        Value& row = channelList_[static_cast<std::size_t>(r)];
        row.set(key, Value(value));
        // Runs after the value is stored, so the rule has the last word on the row.
        if (rule) rule(row, value);
    }
}

void SettingsViewController::enabledChanged(int clickedRow)
{
    copyClickedValue(clickedRow, kChannelEnabled, [](Value& row, bool value) {
        // A soloed row is heard, so it stays enabled.
        if (!value && flag(row, kChannelSoloed)) row.set(kChannelEnabled, Value(true));
    });
    updateChannelAmount();
    changed();
}

void SettingsViewController::soloChanged(int clickedRow)
{
    copyClickedValue(clickedRow, kChannelSoloed, [](Value& row, bool value) {
        // Soloing a row also enables it. Taking the solo away leaves the enabled state alone.
        if (value && !flag(row, kChannelEnabled)) row.set(kChannelEnabled, Value(true));
    });
    updateChannelAmount();
    changed();
}

void SettingsViewController::disableChanged(int clickedRow)
{
    copyClickedValue(clickedRow, kDetectionDisabled, {});
    changed();
}

void SettingsViewController::rfWarnChanged(int clickedRow)
{
    copyClickedValue(clickedRow, kRfDisabled, {});
    changed();
}

void SettingsViewController::groupChanged()
{
    // The changed row is the first whose group differs from the snapshot.
    const std::size_t n = std::min(channelList_.size(), groupHelper_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t g = groupIndexOf(channelList_.at(i));
        // With a snapshot of 0, 0, 2 and rows now at 0, 3, 2, the second row is found, and group 3
        // goes to every selected row.
        if (g == groupHelper_[i]) continue;
        for (int r : selectedRows_) channelList_[static_cast<std::size_t>(r)].set(kGroupIndex, Value(g));
        break;
    }
    // The snapshot must be renewed after each change, or the next call would find this same row
    // again and spread its old group.
    fillGroupHelper();
    changed();
}

void SettingsViewController::clicked()
{
    Value::List names;
    // The names keep the order of the group table, and each channel row gets the same list,
    // replacing any it had.
    for (const Value& g : groupList_.list()) names.emplace_back(g.get(kGroupName).stringValue());
    const Value list = Value::array(std::move(names), true);
    for (Value& row : channelList_.list()) row.set(kGroupNames, list);
    changed();
}

// ---------------------------------------------------------------------------------------
// Closing

void SettingsViewController::Dismiss()
{
    // Once closing has been asked for, a second click must not send the channels again.
    if (closeRequested_) return;
    const int enabled = enabledCount();
    const int heard =
        static_cast<int>(std::count_if(channelList_.list().begin(), channelList_.list().end(), [](const Value& r) {
            // A soloed row counts even when disabled, a state disableSelected can leave behind.
            // With a maximum of 64, 60 enabled rows plus 5 that are only soloed make 65 and are
            // refused.
            return flag(r, kChannelEnabled) || flag(r, kChannelSoloed);
        }));
    if (!(enabled >= 1 && enabled <= kMaxEnabled && heard <= kMaxEnabled)) {
        alert(kEnableAlert);
        // The window stays open with the edits kept, so the user can correct the count and try
        // again.
        return;
    }
    // Set before the delegate is called, so a Dismiss or cancel made from within that call returns
    // at once.
    closeRequested_ = true;
    if (delegate_ != nullptr) delegate_->channelsChanged(channelList_, groupList_, selectedOutput_);
    close();
}

void SettingsViewController::cancel()
{
    if (closeRequested_) return;
    // The same flag as in Dismiss, so whichever of the two comes first decides the outcome.
    closeRequested_ = true;
    close();
}

void SettingsViewController::close()
{
    // With onClose set, the delegate hears of the closing only when viewWillDisappear is called;
    // without it, that call is made here directly.
    if (onClose)
        onClose();
    else
        viewWillDisappear();
}

void SettingsViewController::viewWillDisappear()
{
    // closed_ is separate from closeRequested_, which is already true here after Dismiss or cancel
    // and so could not tell whether ioWindowClosed was sent.
    if (closed_) return;
    closed_ = true;
    // Covers a window that disappears without Dismiss or cancel: a later call to either then does
    // nothing.
    closeRequested_ = true;
    if (delegate_ != nullptr) delegate_->ioWindowClosed();
}
