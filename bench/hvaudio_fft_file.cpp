// One 4096-point FFT, and reading 10 s of a 96 kHz stereo file through the reader: at the
// file's own rate, and converted to the default client format (44.1 kHz stereo float).
#include "HVAudio/HVAudioFFT.h"
#include "HVAudio/HVAudioFile.h"
#include "HVAudio/HVAudioUtilities.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

void BM_FFT4096(benchmark::State& state)
{
    auto fft = HVAudioFFT::fftWithMaximumBufferSize(4096, 48000.0f);
    std::vector<float> x(4096);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto& v : x) v = d(rng);
    for (auto _ : state) benchmark::DoNotOptimize(fft->computeFFTWithBuffer(x.data(), 4096));
}
BENCHMARK(BM_FFT4096)->Unit(benchmark::kMicrosecond);

// A 10 s, 96 kHz, 24-bit stereo WAV in the temporary folder, made once.
const std::string& tenSecondFile()
{
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("lumvara-bench-" + std::to_string(getpid()) + ".wav")).string();
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        std::vector<float> block(2 * 9600);
        for (int b = 0; b < 100; ++b) {
            for (int i = 0; i < 9600; ++i) {
                const double t = double(b * 9600 + i) / 96000.0;
                block[2 * i] = float(0.5 * std::sin(2 * M_PI * 440 * t));
                block[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 1000 * t));
            }
            sf_writef_float(f, block.data(), 9600);
        }
        sf_close(f);
        std::atexit([] { std::filesystem::remove(tenSecondFile()); });
        return p;
    }();
    return path;
}

void readWhole(benchmark::State& state, float clientRate)
{
    const auto format = HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(clientRate);
    auto file = HVAudioFile::audioFileWithURL(tenSecondFile(), nullptr, format);
    if (!file) {
        state.SkipWithError("no file");
        return;
    }
    AudioBufferList* list = HVAudioUtilities::audioBufferListWithNumberOfFrames(4096, 2, false);
    std::int64_t frames = 0;
    for (auto _ : state) {
        file->seekToFrame(0);
        for (;;) {
            list->mBuffers[0].mDataByteSize = list->mBuffers[1].mDataByteSize = 4096 * 4;
            std::uint32_t n = 0;
            bool eof = false;
            file->readFrames(4096, list, &n, &eof);
            if (eof) break;
            frames += n;
        }
    }
    state.counters["client_frames_per_pass"] = double(frames) / double(state.iterations());
    HVAudioUtilities::freeBufferList(list);
}

void BM_Read10sOf96kStereoAtItsRate(benchmark::State& state) { readWhole(state, 96000.0f); }
void BM_Read10sOf96kStereoConvertedTo44k1(benchmark::State& state) { readWhole(state, 44100.0f); }
BENCHMARK(BM_Read10sOf96kStereoAtItsRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read10sOf96kStereoConvertedTo44k1)->Unit(benchmark::kMillisecond);

}  // namespace
