/*
 * Answers UDP name and meter requests, telling them apart by length and the first two bytes and
 * ignoring anything else. handle() runs on the base class's thread with mutex_ already held, so it
 * reads channels_ without locking, while setMeter() locks from the caller's thread.
 */
#include "support/wireless/FakeEMReceiver.h"

#include <mutex>

FakeEMReceiver::FakeEMReceiver(std::string address, std::string name1, std::string name2) : address_(std::move(address))
{
    channels_[0].name = std::move(name1);
    channels_[1].name = std::move(name2);
    fd_ = openSocket(address_, 8137, true);
    if (ok_) start();
}

// Stops the thread while channels_ and this class's handle() still exist; the base destructor
// would be too late.
FakeEMReceiver::~FakeEMReceiver() { stop(); }

void FakeEMReceiver::setMeter(int channel, unsigned levelA, unsigned levelB, std::uint8_t batteryCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& c = channels_[channel == 2 ? 1 : 0];
    c.levelA = levelA;
    c.levelB = levelB;
    c.battery = batteryCode;
}

void FakeEMReceiver::handle(int fd, const std::string& data, const std::string& fromHost, std::uint16_t fromPort)
{
    if (data.size() < 4) return;
    const auto b0 = static_cast<std::uint8_t>(data[0]);
    const auto b1 = static_cast<std::uint8_t>(data[1]);
    if (data.size() == 364 && b1 == 0x06 && (b0 == 0x06 || b0 == 0x01)) {
        ++nameRequests_;
        const Channel& c = channels_[b0 == 0x06 ? 0 : 1];
        std::string reply(364, '\0');
        reply[0] = b0 == 0x06 ? 0x02 : 0x07;
        reply[1] = 0x06;
        for (std::size_t i = 0; i < c.name.size() && i < 6; ++i) reply[328 + i] = c.name[i];
        sendTo(fd, reply, fromHost, fromPort);
    } else if (data.size() == 44 && b0 == 0x01 && (b1 == 0x07 || b1 == 0x10)) {
        ++meterRequests_;
        const Channel& c = channels_[b1 == 0x07 ? 0 : 1];
        std::string reply(64, '\0');
        reply[0] = b1 == 0x07 ? 0x05 : 0x10;
        reply[1] = 0x06;
        reply[47] = 0;
        reply[48] = 1;
        reply[55] = static_cast<char>(c.battery);
        // Low byte first: level 0x1234 goes out as 34 12, and bits above 16 are cut off.
        reply[56] = static_cast<char>(c.levelA & 0xFF);
        reply[57] = static_cast<char>((c.levelA >> 8) & 0xFF);
        reply[58] = static_cast<char>(c.levelB & 0xFF);
        reply[59] = static_cast<char>((c.levelB >> 8) & 0xFF);
        sendTo(fd, reply, fromHost, fromPort);
        // The length is given because the text holds zero bytes, where a plain C string would end.
        sendTo(fd, std::string("\x09\x06\x00\x00", 4), fromHost, fromPort);
    }
}
