/*
 * Turns meter bytes, receiver readings and queued audio into client messages. A level send builds
 * the RF bytes afresh from the strip names between its two messages, then hands the levels to the
 * strips. A stream send drains the ring into two member arrays sized at construction and keeps a
 * running frame count for the log.
 */
#include "engine/Senders.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Value.h"
#include "client/ClientManagerInterface.h"
#include "client/ClientMessages.h"
#include "engine/EngineStripAccess.h"
#include "engine/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::int8_t rfByte(std::int32_t rf)
{
    return static_cast<std::int8_t>(
        std::clamp<std::int32_t>(rf, std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max()));
}

void LevelSender::sendLevels(const std::int8_t* levels64, int enabledCount, EngineStripAccess* strips,
                             const ReceiverRfLookup& rfOf, ClientManagerInterface* clients)
{
    // A negative count becomes 0 and one above 64 becomes 64, so neither message reads past its 64
    // bytes.
    const std::size_t n = static_cast<std::size_t>(std::clamp(enabledCount, 0, kSenderPositions));

    if (clients) clients->sendDictionaryToEveryone(ClientMessage::levelData(levels64, n));

    // Positions without a name or a reading must show 0, not the byte left by the previous send.
    rfLevels_.fill(0);
    if (strips) {
        const int order = std::min<int>(strips->displayPositionCount(), kSenderPositions);
        for (int k = 0; k < order; ++k) {
            const std::optional<std::string> name = strips->deviceNameAtPosition(k);
            if (!name || !rfOf) continue;
            if (const std::optional<std::int32_t> rf = rfOf(*name)) rfLevels_[k] = rfByte(*rf);
        }
    }

    if (clients) clients->sendDictionaryToEveryone(ClientMessage::rfLevelData(rfLevels_.data(), n));

    if (strips) strips->updateLevels(levels64);
}

StreamSender::StreamSender(WallClock& wallClock, int maxFrames)
    : wallClock_(wallClock),
      left_(static_cast<std::size_t>(std::max(maxFrames, 0))),
      right_(left_.size())
{
}

int StreamSender::sendStream(RingBuffer& ring, std::int32_t streamingMode, ClientManagerInterface* clients)
{
    if (!clients || !clients->streamHost()) return -1;

    const int channels = streamingMode == 1 ? 2 : 1;
    // Never more than the send arrays hold, whatever the ring reports.
    const int avail = std::min(ring.dataInBuffer(), static_cast<int>(left_.size()));
    float* destination[2] = {left_.data(), right_.data()};
    // The ring may deliver fewer frames than asked for, so the returned count, not avail, is what
    // gets counted and sent.
    const int frames = avail > 0 ? ring.consume(destination, avail, channels) : 0;

    const double now = wallClock_.secondsSinceEpoch();
    const std::int64_t sec = textnum::clampToInt64(now);
    // Any change of second logs the old count and starts a new one with this send's frames. Sends
    // of 480 frames at 10.2, 10.7 and 11.1 s log 960 at the third and leave 480.
    if (sec != lastSeconds_) {
        lastSeconds_ = sec;
        logf("Sent %d sampleCounter samples in a second", sampleCounter_);
        sampleCounter_ = frames;
    } else {
        // A wall clock that stands still must not overflow the count.
        const std::int32_t room = std::numeric_limits<std::int32_t>::max() - sampleCounter_;
        sampleCounter_ = frames <= room ? sampleCounter_ + frames : std::numeric_limits<std::int32_t>::max();
    }

    // In mono only left_ was filled; right_ may still hold frames of an earlier stereo send, so
    // null goes in its place.
    clients->sendStream(ClientMessage::streamData(left_.data(), static_cast<std::size_t>(frames),
                                                  channels == 2 ? right_.data() : nullptr));
    return frames;
}
