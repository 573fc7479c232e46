#pragma once
// The rules of the receiver IP list's table: the list it edits (the registry's live list
// while the dialog is shown) and the commit of an edited IP cell. The Qt table of the
// dialog (wireless/ui) forwards its edits here.

#include "wireless/WirelessIPList.h"

#include <functional>
#include <string>
#include <vector>

class IPListTableView {
public:
    // The list being edited; not owned. Null until the dialog appears.
    std::vector<WirelessIPEntry>* devices() const { return devices_; }
    void setDevices(std::vector<WirelessIPEntry>* devices) { devices_ = devices; }

    // The editing of the IP cell of `row` ended with `text`. When the text is an IP address
    // (the rule of wirelessIPText) and the row is in the list, the row's entry takes it,
    // keeping its kind, the table reloads, and the result is true. Otherwise nothing is
    // stored ("Wrong format!!" or "Not enough devices" is logged) and the result is false:
    // the cell stays in editing with the refused text, for the operator to correct.
    bool textDidEndEditing(long row, const std::string& text);

    // Redraws the table from the list (set by the dialog's controller).
    std::function<void()> reloadData;

private:
    std::vector<WirelessIPEntry>* devices_ = nullptr;
};
