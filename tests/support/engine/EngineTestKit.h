#pragma once
// An engine on the fake units and the manual scheduler, channel entries, and audio blocks
// fed straight into the input callback.

#include "engine/EngineTickTarget.h"
#include "engine/KALAudioEngine.h"
#include "support/ManualScheduler.h"
#include "support/engine/FakeEngineAudioUnits.h"

#include "base/Log.h"
#include "base/Value.h"

#include <atomic>
#include <string>
#include <vector>

// A channel entry as the controller keeps it. Keys set to a null Value are left out.
struct EntrySpec {
    int number = 1;  // 1-based channelNumber
    bool enabled = true;
    bool soloed = false;
    bool detectionDisabled = false;
    Value gain = Value("0.0");
    Value pan = Value("0");
};
Value channelEntry(const EntrySpec& spec);
Value::List channelList(const std::vector<EntrySpec>& specs);

// Counts the timer calls.
struct TickCounter : EngineTickTarget {
    int initialized = 0;
    float lastRate = 0;
    int visuals = 0;
    int streams = 0;
    int levels = 0;
    void engineInitialized(float rate) override { ++initialized, lastRate = rate; }
    void processVisuals() override { ++visuals; }
    void sendStream() override { ++streams; }
    void sendLevels() override { ++levels; }
};

struct LogLines {
    std::vector<std::string> lines;
    LogSink previous;
    LogLines();
    ~LogLines();
    std::vector<std::string> take();  // drains the audio-thread queue first
    bool contains(const std::string& line);
};

// Planar audio: `channels` x `frames`, each channel filled by a generator of (channel, frame).
struct AudioBlock {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    AudioBlock(int channels, int frames, float value = 0.0f);
    void fillChannel(int c, float value);
    float** buffers() { return ptrs.data(); }
    std::uint32_t channels() const { return static_cast<std::uint32_t>(data.size()); }
    std::uint32_t frames() const { return data.empty() ? 0 : static_cast<std::uint32_t>(data[0].size()); }
};

class EngineHarness {
public:
    explicit EngineHarness(const std::string& inputUid = "system", const std::string& outputUid = "system");

    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeEngineAudioUnits units;
    KALAudioEngine engine{units, scheduler};
    std::atomic<std::int32_t> streamingMode{0};

    // Initialises, resets and pushes the entries.
    void push(const std::vector<EntrySpec>& specs);
    // One input buffer through the callback.
    void feed(AudioBlock& block);
    // One render cycle of the output callback (128 frames); returns left and right.
    std::pair<std::vector<float>, std::vector<float>> render(std::uint32_t frames = 128);
    // Drains the stream ring: channel 0 and channel 1.
    std::pair<std::vector<float>, std::vector<float>> drainStream();
    std::vector<std::int8_t> levels();
};
