/*
 * Serves a line-based text protocol to TCP clients from a table of six channels. The base class's
 * thread hands arriving bytes to handleStream, which gathers them per connection up to a carriage
 * return, has answer build the reply from the channel table, and writes it back behind the echoed
 * request. Tests change that table through setChannel while the thread runs, so both sides work
 * under mutex_.
 */
#include "support/wireless/FakeVenueReceiver.h"

#include <mutex>

FakeVenueReceiver::FakeVenueReceiver(std::string address, std::vector<std::string> names) : address_(std::move(address))
{
    for (std::size_t i = 0; i < names.size() && i < 6; ++i) channels_[i].name = std::move(names[i]);
    openListener(address_, 4081);
    if (ok_) start();
}

// The thread calls this class's overrides and uses its members, so it must end here; by the time
// the base destructor runs, they are gone.
FakeVenueReceiver::~FakeVenueReceiver() { stop(); }

void FakeVenueReceiver::setChannel(int channel, int meter, int batteryKind, int batteryLevel, int statusLevel,
                                   bool antennaB)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& c = channels_[channel - 1];
    c.meter = meter;
    c.batteryKind = batteryKind;
    c.batteryLevel = batteryLevel;
    c.statusLevel = statusLevel;
    c.antennaB = antennaB;
}

std::string FakeVenueReceiver::list(int Channel::*field) const
{
    std::string out = "[";
    for (int i = 0; i < 6; ++i) out += (i ? "," : "") + std::to_string(channels_[i].*field);
    return out + "]";
}

std::string FakeVenueReceiver::answer(const std::string& request)
{
    auto channelOf = [&](const std::string& prefix) -> int {
        // Exactly one character may stand between the prefix and ")?": "!rxname(3)?" has 8 + 3
        // characters and gives 3, while "!rxname(12)?" is one too long and gives 0, which ends in
        // "ERR".
        if (request.size() != prefix.size() + 3 || request.compare(0, prefix.size(), prefix) != 0 ||
            request.compare(prefix.size() + 1, 2, ")?") != 0)
            return 0;
        const char ch = request[prefix.size()];
        return ch >= '1' && ch <= '6' ? ch - '0' : 0;
    };
    if (request == "!rxrmeter(*)?") return "OK rxrmeter(*)=" + list(&Channel::meter);
    if (request == "!txbatt(*)?") return "OK txbatt(*)=" + list(&Channel::batteryKind);
    if (request == "!txblevel(*)?") return "OK txblevel(*)=" + list(&Channel::batteryLevel);
    if (int n = channelOf("!rxname(")) {
        ++nameRequests_;
        const Channel& c = channels_[n - 1];
        if (c.name.empty()) return "ERR";
        return "OK rxname(" + std::to_string(n) + ")='" + c.name + "'";
    }
    if (int n = channelOf("!rxstat(")) {
        const Channel& c = channels_[n - 1];
        return "OK rxstat(" + std::to_string(n) + ")=[1,0," + (c.name.empty() ? "0" : "1") + ",0," +
               std::to_string(c.statusLevel) + ",0," + (c.antennaB ? "1" : "0") + ",0,0]";
    }
    return "ERR";
}

void FakeVenueReceiver::handleStream(int, int fd, const std::string& bytes)
{
    // A request may arrive in pieces, so its start waits here for the next read; several requests
    // in one read are answered in order.
    std::string& pending = pending_[fd];
    for (char ch : bytes) {
        if (ch != '\r') {
            pending.push_back(ch);
            continue;
        }
        ++requests_;
        sendStream(fd, pending + "\r" + answer(pending) + "\n");
        pending.clear();
    }
}
