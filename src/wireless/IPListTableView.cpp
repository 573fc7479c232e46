#include "wireless/IPListTableView.h"

#include "base/Log.h"

bool IPListTableView::textDidEndEditing(long row, const std::string& text)
{
    logf("Editing IP  to %s at row %ld", text.c_str(), row);
    // The same rule as the stored list's: what is stored here is what the next start loads.
    const auto ip = wirelessIPText(text);
    if (!ip) {
        logLine("Wrong format!!");
        return false;
    }
    // The edited row, not whichever row happens to be selected.
    if (devices_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= devices_->size()) {
        logLine("Not enough devices");
        return false;
    }
    WirelessIPEntry& entry = (*devices_)[static_cast<std::size_t>(row)];
    entry = WirelessIPEntry{*ip, entry.type};
    if (reloadData) reloadData();
    return true;
}
