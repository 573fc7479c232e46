#pragma once
// The receiver IP list dialog's logic. It edits the registry's live list in place, so the
// next discovery cycle already searches what the operator entered, loads and saves IP-list
// files (".lmp") and, on Close, stores the list under the user default "UserIPS". The Qt
// dialog (wireless/ui) draws the table from here and forwards its buttons and edits.
//
// The dialog itself is not modal to the scheduler: discovery keeps running while it is up.
// Only its file panels and alerts pause the default-mode timers.

#include "base/Value.h"
#include "wireless/IPListTableView.h"

#include <functional>
#include <string>
#include <vector>

class Alerter;
class Defaults;
class FilePanels;
class WirelessManagerInterface;

class WirelessListViewController {
public:
    static constexpr const char* kIPColumn = "IP";
    static constexpr const char* kDeviceTypeColumn = "DEVICE_TYPE";
    static constexpr const char* kFileExtension = "lmp";
    static constexpr const char* kDefaultsKey = "UserIPS";
    // What Add proposes on an empty list: a Sennheiser G3 receiver at a common default address.
    static constexpr const char* kFirstIP = "192.168.0.1";
    static constexpr std::int64_t kFirstType = 3;

    WirelessListViewController(WirelessManagerInterface& registry, Defaults& defaults, FilePanels& panels,
                               Alerter& alerter);
    WirelessListViewController(const WirelessListViewController&) = delete;
    WirelessListViewController& operator=(const WirelessListViewController&) = delete;

    // The dialog appeared: the table edits the registry's live list from now on.
    void viewDidAppear();

    // ---- the table's data ----
    long numberOfRowsInTableView() const;
    // Column "IP": the entry's IP text; "DEVICE_TYPE": its kind number; another column:
    // null. A row beyond the list logs "internal error!" and gives null.
    Value objectValueForTableColumn(const std::string& column, long row) const;

    // ---- the operator's actions ----
    // The kind pop-up of `row` was set to `kind`. A row outside the list logs "Not enough
    // devices" and changes nothing.
    void deviceTypeChanged(long row, long kind);
    // Appends a copy of the last entry with the next address (the last part counts up to
    // 253), or kFirstIP with kFirstType on an empty list.
    void addClicked();
    // Removes the entries of every given row (the selection); rows outside the list are ignored.
    void removeClicked(const std::vector<long>& selectedRows);
    // Stores the list under "UserIPS" and writes the user defaults; then the dialog closes.
    // When the defaults cannot be written an alert names the file and the dialog stays open.
    // Returns whether it closed.
    bool closeClicked();
    // An open panel for ".lmp" files; a chosen file replaces the list when it is a list of
    // valid entries, else an alert says why and nothing changes.
    void loadClicked();
    // A save panel for ".lmp" files; the list is written atomically. A failure raises an alert.
    void saveAsClicked();

    IPListTableView& tableView() { return tableView_; }
    bool isClosed() const { return closed_; }

    // The dialog's hooks: redraw the table from the data above; dismiss the dialog.
    std::function<void()> onReload;
    std::function<void()> onClosed;

private:
    std::vector<WirelessIPEntry>& list();
    void reload();

    WirelessManagerInterface& registry_;
    Defaults& defaults_;
    FilePanels& panels_;
    Alerter& alerter_;
    IPListTableView tableView_;
    bool closed_ = false;
};
