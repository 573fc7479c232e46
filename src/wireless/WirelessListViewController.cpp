/*
 * Applies the operator's edits directly to the vector the registry hands out, with no working copy
 * in between. The edit, add, remove and load paths all end in reload(), which passes through the
 * onReload hook to whoever draws the table. Rows arrive as plain numbers and are checked against
 * the current list size before use. This class writes the user defaults only on closing, while
 * loading and saving go through files picked in a panel.
 */
#include "wireless/WirelessListViewController.h"

#include "base/Alerter.h"
#include "base/Defaults.h"
#include "base/FilePanels.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "wireless/WirelessManagerInterface.h"

WirelessListViewController::WirelessListViewController(WirelessManagerInterface& registry, Defaults& defaults,
                                                       FilePanels& panels, Alerter& alerter)
    : registry_(registry),
      defaults_(defaults),
      panels_(panels),
      alerter_(alerter)
{
    // The table view asks for a redraw through the same path as the buttons. The lambda holds
    // this, so the controller must stay at one address.
    tableView_.reloadData = [this] { reload(); };
}

std::vector<WirelessIPEntry>& WirelessListViewController::list() { return registry_.deviceIPs(); }

void WirelessListViewController::reload()
{
    if (onReload) onReload();
}

void WirelessListViewController::viewDidAppear()
{
    // Passes the address of the registry's own vector. Load and remove assign new contents to that
    // same object, so the address still holds afterwards.
    tableView_.setDevices(&list());
    reload();
}

long WirelessListViewController::numberOfRowsInTableView() const
{
    return static_cast<long>(registry_.deviceIPs().size());
}

Value WirelessListViewController::objectValueForTableColumn(const std::string& column, long row) const
{
    const auto& entries = registry_.deviceIPs();
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size()) {
        logLine("internal error!");
        return Value();
    }
    const WirelessIPEntry& entry = entries[static_cast<std::size_t>(row)];
    if (column == kIPColumn) return Value(entry.ip);
    if (column == kDeviceTypeColumn) return Value(static_cast<long long>(entry.type));
    return Value();
}

void WirelessListViewController::deviceTypeChanged(long row, long kind)
{
    auto& entries = list();
    // The row whose pop-up changed, not whichever row happens to be selected.
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size()) {
        logLine("Not enough devices");
        return;
    }
    if (!isWirelessDeviceType(kind)) {
        logf("Unknown receiver kind %ld", kind);
        return;
    }
    WirelessIPEntry& entry = entries[static_cast<std::size_t>(row)];
    entry = WirelessIPEntry{entry.ip, kind};
    reload();
}

void WirelessListViewController::addClicked()
{
    auto& entries = list();
    if (entries.empty()) {
        entries.push_back({kFirstIP, kFirstType});
    } else {
        WirelessIPEntry next = entries.back();
        const auto parts = textutil::split(next.ip, ".");
        if (parts.size() == 4) {
            const std::int32_t n = textnum::intValue(parts[3]);
            const std::int32_t last = n < 253 ? n + 1 : n;
            next.ip = parts[0] + "." + parts[1] + "." + parts[2] + "." + std::to_string(last);
        }
        entries.push_back(std::move(next));
    }
    reload();
}

void WirelessListViewController::removeClicked(const std::vector<long>& selectedRows)
{
    auto& entries = list();
    // Rows are marked before anything is taken out, so no index shifts and neither order nor
    // duplicates matter: rows 2, 0, 2 of four entries leave entries 1 and 3.
    std::vector<bool> remove(entries.size(), false);
    for (long row : selectedRows)
        if (row >= 0 && static_cast<std::size_t>(row) < entries.size()) remove[static_cast<std::size_t>(row)] = true;
    std::vector<WirelessIPEntry> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!remove[i]) kept.push_back(std::move(entries[i]));
    entries = std::move(kept);
    reload();
}

bool WirelessListViewController::closeClicked()
{
    const Value stored = wirelessIPListValue(list());
    defaults_.set(kDefaultsKey, stored);
    // set() refuses what the file cannot hold, and synchronize() reports a failed write:
    // either way the list is not stored, and closing would lose the operator's work.
    if (defaults_.object(kDefaultsKey) != stored || !defaults_.synchronize()) {
        alerter_.showAlert("The receiver list could not be stored in " + defaults_.path() +
                           ". The list stays open so that nothing is lost.");
        return false;
    }
    // Set before the hook runs, so onClosed already sees isClosed() as true.
    closed_ = true;
    if (onClosed) onClosed();
    return true;
}

void WirelessListViewController::loadClicked()
{
    const auto path = panels_.runOpenPanel(kFileExtension);
    if (!path || path->empty()) return;
    logLine(fileURLText(*path));
    // The file is read into its own object first, and the live list is touched only once ok() has
    // passed.
    WirelessIPListFile file = readWirelessIPListFile(*path);
    if (!file.ok()) {
        alerter_.showAlert("The receiver list could not be loaded from " + *path + ": " + file.error);
        return;
    }
    list() = std::move(file.entries);
    reload();
}

void WirelessListViewController::saveAsClicked()
{
    const auto path = panels_.runSavePanel(kFileExtension);
    if (!path || path->empty()) return;
    const FileStatus status = writeWirelessIPListFile(*path, list());
    if (!status.ok()) alerter_.showAlert("The receiver list could not be saved to " + *path + ": " + status.error);
}
