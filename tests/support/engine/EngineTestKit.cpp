/*
 * Builds input for engine tests and collects what comes out. EngineHarness sets the mode source
 * and device UIDs once; push() then prepares the engine and its channels, feed() hands in a block,
 * and render(), drainStream() and levels() read results. LogLines replaces the log sink for as
 * long as it lives.
 */
#include "support/engine/EngineTestKit.h"

#include "HVAudio/HVAudioUtilities.h"

#include <algorithm>

Value channelEntry(const EntrySpec& s)
{
    Value e = Value::dictionary({}, true);
    // Numbers below 10 as the channel table writes them ("05"); negative ones as they are.
    const bool padded = s.number >= 0 && s.number < 10;
    e.set("channelNumber", Value(padded ? "0" + std::to_string(s.number) : std::to_string(s.number)));
    e.set("channelName", Value("Ch " + std::to_string(s.number)));
    e.set("channelEnabled", Value(s.enabled));
    e.set("detectionDisabled", Value(s.detectionDisabled));
    e.set("rfDisabled", Value(false));
    // Null gain and pan and a false solo leave their keys out, so tests can cover entries without
    // them.
    if (!s.gain.isNull()) e.set("channelGain", s.gain);
    if (!s.pan.isNull()) e.set("channelPan", s.pan);
    if (s.soloed) e.set("channelSoloed", Value(true));
    return e;
}

Value::List channelList(const std::vector<EntrySpec>& specs)
{
    Value::List list;
    for (const auto& s : specs) list.push_back(channelEntry(s));
    return list;
}

LogLines::LogLines()
{
    drainAudioLog();
    // The sink holds this object's address, so the old one must be back before the object goes.
    // Nested instances have to end in reverse order.
    previous = setLogSink([this](const std::string& l) { lines.push_back(l); });
}

LogLines::~LogLines() { setLogSink(previous); }

// Empties the store, so the next call returns only newer lines; contains() leaves them in place.
std::vector<std::string> LogLines::take()
{
    drainAudioLog();
    auto out = lines;
    lines.clear();
    return out;
}

bool LogLines::contains(const std::string& line)
{
    drainAudioLog();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

AudioBlock::AudioBlock(int channels, int frames, float value)
    : data(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames), value))
{
    // The pointers lead into data, so its vectors must not be resized afterwards.
    for (auto& d : data) ptrs.push_back(d.data());
}

void AudioBlock::fillChannel(int c, float value)
{
    std::fill(data[static_cast<std::size_t>(c)].begin(), data[static_cast<std::size_t>(c)].end(), value);
}

EngineHarness::EngineHarness(const std::string& inputUid, const std::string& outputUid)
{
    engine.setStreamingModeSource(&streamingMode);
    engine.setCurrentInputDeviceUID(inputUid);
    engine.setCurrentOutputDeviceUID(outputUid);
}

void EngineHarness::push(const std::vector<EntrySpec>& specs)
{
    engine.initializeEngineWithCurrentDevices();
    engine.resetChannels();
    engine.updateEnabledChannels(channelList(specs));
}

void EngineHarness::feed(AudioBlock& block)
{
    engine.microphone(nullptr, block.buffers(), block.frames(), block.channels());
}

std::pair<std::vector<float>, std::vector<float>> EngineHarness::render(std::uint32_t frames)
{
    // Samples that output() does not write stay at 7 and show up in the result.
    std::vector<float> l(frames, 7.0f), r(frames, 7.0f);
    // The list itself has room for one buffer; second provides the memory that bufs[1] uses.
    struct {
        AudioBufferList list;
        AudioBuffer second;
    } storage{};
    AudioBufferList& list = storage.list;
    list.mNumberBuffers = 2;
    AudioBuffer* bufs = list.mBuffers;
    // One channel per buffer, sized in bytes: 512 frames of 4-byte floats are 2048.
    bufs[0] = {1, frames * 4, l.data()};
    bufs[1] = {1, frames * 4, r.data()};
    engine.output(nullptr, &list, frames, nullptr);
    return {l, r};
}

// Takes out all that the ring holds at the time of the call; an empty ring gives two empty
// vectors.
std::pair<std::vector<float>, std::vector<float>> EngineHarness::drainStream()
{
    RingBuffer& ring = engine.streamBuffer();
    const int n = ring.dataInBuffer();
    std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    float* const dst[2] = {a.data(), b.data()};
    ring.consume(dst, n, 2);
    return {a, b};
}

std::vector<std::int8_t> EngineHarness::levels()
{
    // copyLevels() gets a bare pointer without a size, so this vector must hold all that it
    // writes.
    std::vector<std::int8_t> out(64);
    engine.copyLevels(out.data());
    return out;
}
