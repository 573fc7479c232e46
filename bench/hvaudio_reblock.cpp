// Cost of one server cycle in the audio units: the input unit gathering 64 channels into
// 128-frame blocks (and converting them for the delegate), and the output unit playing a
// period out of 128-frame blocks. Periods that are not 128 exercise the re-blocking.
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"
#include "support/HVAudio/FakeAudioBackend.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct SinkDelegate : HVMicrophoneDelegate {
    float sum = 0;
    void microphone(HVMicrophone*, float** b, std::uint32_t frames, std::uint32_t channels) override
    {
        for (std::uint32_t c = 0; c < channels; ++c) sum += b[c][frames - 1];
    }
};

struct FillSource : HVOutputDataSource {
    OSStatus output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp*) override
    {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* d = static_cast<float*>(list->mBuffers[c].mData);
            for (std::uint32_t i = 0; i < frames; ++i) d[i] = 0.5f;
        }
        return 0;
    }
};

void BM_InputCycle64Channels(benchmark::State& state)
{
    const auto period = static_cast<std::uint32_t>(state.range(0));
    FakeAudioBackend backend;
    backend.addDevice("system", 64, 2);
    SinkDelegate sink;
    HVMicrophone mic(backend, &sink);
    std::vector<std::int32_t> all(64);
    for (int i = 0; i < 64; ++i) all[i] = i;
    mic.mapChannels(all);
    mic.startFetchingAudio();
    AudioProcessHandler* h = backend.client("lumvara-in")->handler();
    std::vector<std::vector<float>> data(64, std::vector<float>(period, 0.25f));
    std::vector<const float*> in(64);
    for (int c = 0; c < 64; ++c) in[c] = data[c].data();
    for (auto _ : state) {
        h->process(in.data(), 64, nullptr, 0, period);
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetItemsProcessed(state.iterations() * period);
    mic.stopFetchingAudio();
    mic.setDelegate(nullptr);
}
BENCHMARK(BM_InputCycle64Channels)->Arg(64)->Arg(100)->Arg(128)->Arg(256);

void BM_OutputCycle(benchmark::State& state)
{
    const auto period = static_cast<std::uint32_t>(state.range(0));
    FakeAudioBackend backend;
    backend.addDevice("system", 2, 8);
    FillSource source;
    HVOutput out(backend, 48000);
    out.setDataSource(&source);
    out.startPlayback();
    AudioProcessHandler* h = backend.client("lumvara-out")->handler();
    std::vector<float> left(period), right(period);
    float* outs[] = {left.data(), right.data()};
    for (auto _ : state) {
        h->process(nullptr, 0, outs, 2, period);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * period);
}
BENCHMARK(BM_OutputCycle)->Arg(64)->Arg(100)->Arg(128)->Arg(256);

}  // namespace
