/*
 * Keeps one channel's last known state and, while the record is active, polls UHF-R and G3
 * receivers for it. setActive starts a timer that runs doRequest, which sends through the record's
 * socket; the replies come back through parseResponse, which picks the parser by device type. The
 * type, address, channel and socket must therefore be set before a request can go out.
 */
#include "wireless/WirelessDevice.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/UdpEndpoint.h"
#include "base/Value.h"

#include <algorithm>

namespace {
constexpr std::int32_t kG3Port = 53212;
constexpr std::int32_t kUHFRPort = 2202;
}  // namespace

WirelessDevice::WirelessDevice(Scheduler& scheduler, Clock& clock, double requestPeriodSeconds)
    : scheduler_(scheduler),
      clock_(clock),
      requestPeriod_(requestPeriodSeconds)
{
}

WirelessDevice::~WirelessDevice() { stopRequestTimer(); }

double WirelessDevice::now() const { return clock_.now(); }

void WirelessDevice::stopRequestTimer()
{
    // Zero means no timer, which lets setActive start a new one later.
    if (queryTimer_) {
        scheduler_.cancel(queryTimer_);
        queryTimer_ = 0;
    }
}

void WirelessDevice::setActive(bool active)
{
    // The flag is stored before doRequest runs, because doRequest sends nothing while it is false.
    active_.store(active);
    if (!active) {
        stopRequestTimer();
        return;
    }
    // Activating an already polling record neither sends an extra request nor adds a second timer.
    if (queryTimer_) return;
    doRequest();
    queryTimer_ = scheduler_.scheduleRepeating(requestPeriod_, TimerMode::Default, [this] { doRequest(); });
}

void WirelessDevice::doRequest()
{
    if (!active_.load()) return;
    if (deviceType_ == WirelessDeviceTypeSennheiserG3)
        sendUDPData(ip_, kG3Port, "Push 10 100 3\r", 0);
    else if (deviceType_ == WirelessDeviceTypeShureUHFR)
        sendUDPData(ip_, kUHFRPort, "* METER " + channel_ + " ALL 005 *", 0);
}

void WirelessDevice::sendUDPData(const std::string& ip, std::int32_t port, const std::string& message, long tag)
{
    // The range is checked before the cast, which would turn 65536 into port 0.
    if (!socket_ || port < 0 || port > 65535) return;
    socket_->sendData(message, ip, static_cast<std::uint16_t>(port), tag);
}

void WirelessDevice::parseResponse(const std::string& text)
{
    // The time is refreshed before parsing, so a reply that the parser rejects still counts as a
    // sign of life.
    lastSeen_ = clock_.now();
    if (deviceType_ == WirelessDeviceTypeShureUHFR)
        parseUHFRSample(text);
    else if (deviceType_ == WirelessDeviceTypeSennheiserG3)
        parseG3Meter(text);
}

void WirelessDevice::parseUHFRSample(const std::string& text)
{
    const auto f = textutil::splitSpaces(text);
    if (f.size() < 8) {
        logf("INVALID RESPONSE FROM UHF %s", text.c_str());
        return;
    }
    const std::string& code = f[4];
    const std::int32_t levelA = textnum::intValue(f[5]);
    const std::int32_t levelB = textnum::intValue(f[6]);
    // Antenna A's level stands unless the code says otherwise. A code that matches none of the
    // cases leaves both flags as they were.
    std::int32_t level = levelA;
    if (code == "XX") {
        isA_active_ = false;
        isB_active_ = false;
    } else if (code == "AX") {
        isA_active_ = true;
        isB_active_ = false;
    } else if (code == "XB") {
        isA_active_ = false;
        isB_active_ = true;
        level = levelB;
    } else if (code == "AB") {
        isA_active_ = true;
        isB_active_ = true;
        // A smaller number is a stronger signal, so the minimum picks the better antenna.
        level = std::min(levelA, levelB);
    }
    // The level counts down as the signal grows. Computed in double and cut toward zero;
    // saturating, so an absurd level cannot overflow.
    const double scaled = (100.0 - static_cast<double>(level)) * 3.3333333333333335;
    // A level of 100 gives 0, 90 gives 33 and 85 gives 50; from 70 down the result is held at 100.
    rf_ = std::min<std::int32_t>(textnum::clampToInt32(scaled), 100);
    // "U" is stored as -1, the same value setNoSignal uses; a number is scaled by 20, so 3 becomes
    // 60.
    if (f[7] == "U")
        battery_ = -1;
    else
        battery_ = textnum::clampToInt32(static_cast<double>(textnum::intValue(f[7])) * 20.0);
}

void WirelessDevice::parseG3Meter(const std::string& text)
{
    // Each line is read by itself, so a reply without an RF or Bat line leaves those values
    // unchanged.
    for (const auto& line : textutil::split(text, "\r")) {
        const auto f = textutil::splitSpaces(line);
        if (f.size() == 4 && f[0] == "RF") {
            const std::int32_t v = textnum::intValue(f[1]);
            const std::int32_t n = textnum::intValue(f[2]);
            // Exactly one antenna is marked active here: "RF 120 2" gives B active and RF capped
            // at 100.
            isA_active_ = n == 1;
            isB_active_ = n != 1;
            rf_ = v > 100 ? 100 : v;
        } else if (f.size() == 2 && f[0] == "Bat") {
            battery_ = f[1] == "?" ? -1 : textnum::intValue(f[1]);
        }
    }
}
