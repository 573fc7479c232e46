#pragma once
// A Lectrosonics Venue 2 receiver with up to six channels, a TCP server on address:4081,
// written from the request and reply tables. Requests end with a carriage return; the fake
// echoes each request (with its carriage return, which the reader drops) and answers on one
// line ending in a line feed:
//   "!rxname(n)?"    -> "OK rxname(n)='<name>'"           (a channel without a name: "ERR")
//   "!rxrmeter(*)?"  -> "OK rxrmeter(*)=[m1,...,m6]"
//   "!txbatt(*)?"    -> "OK txbatt(*)=[k1,...,k6]"         (1: 9 V kind, 2: the other kind)
//   "!txblevel(*)?"  -> "OK txblevel(*)=[v1,...,v6]"
//   "!rxstat(n)?"    -> "OK rxstat(n)=[f0,...,f8]"         (f2 on, f4 level, f6 antenna B)

#include "support/wireless/FakeReceivers.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

class FakeVenueReceiver : public FakeReceiverBase {
public:
    FakeVenueReceiver(std::string address, std::vector<std::string> names);
    ~FakeVenueReceiver() override;
    // A channel's (1-6) meter value, battery kind and level, status level and antenna.
    void setChannel(int channel, int meter, int batteryKind, int batteryLevel, int statusLevel, bool antennaB);
    int nameRequestsHeard() const { return nameRequests_; }
    int requestsHeard() const { return requests_; }

private:
    struct Channel {
        std::string name;
        int meter = 0, batteryKind = 1, batteryLevel = 0, statusLevel = 0;
        bool antennaB = false;
    };
    void handle(int, const std::string&, const std::string&, std::uint16_t) override {}
    void handleStream(int listener, int fd, const std::string& bytes) override;
    std::string answer(const std::string& request);
    std::string list(int Channel::*field) const;

    std::string address_;
    Channel channels_[6];
    std::map<int, std::string> pending_;  // an unfinished request, per connection
    std::atomic<int> nameRequests_{0}, requests_{0};
};
