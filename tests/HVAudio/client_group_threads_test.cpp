// The server's shutdown callback tells the units on a server thread while the main thread
// opens and drops units. Also built alone with ThreadSanitizer (tests/engine/tsan).

#include "HVAudio/AudioClientGroup.h"
#include "base/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The group's one real client; the test calls its handler's shutdown callback from a thread
// of its own, as the server library does.
class StubClient : public AudioClient {
public:
    explicit StubClient(AudioProcessHandler* handler) : handler(handler) {}
    std::string name() const override { return "lumvara"; }
    int setPortCounts(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t inputPortCount() const override { return 0; }
    std::uint32_t outputPortCount() const override { return 0; }
    int activate() override { return 0; }
    int deactivate() override { return 0; }
    bool isActive() const override { return false; }
    int connectFromDevice(const std::string&, std::uint32_t, std::uint32_t) override { return 0; }
    int connectToDevice(std::uint32_t, const std::string&, std::uint32_t) override { return 0; }
    void disconnectAll() override {}
    void disconnectPort(bool, std::uint32_t) override {}
    double sampleRate() const override { return 48000; }
    std::uint32_t bufferSize() const override { return 128; }
    bool isAlive() const override { return true; }
    AudioProcessHandler* handler;
};

class StubBackend : public AudioBackend {
public:
    int listDevices(std::vector<AudioBackendDevice>& out) override
    {
        out.clear();
        return 0;
    }
    std::unique_ptr<AudioClient> openClient(const std::string&, AudioProcessHandler* handler, int* status) override
    {
        if (status) *status = 0;
        auto c = std::make_unique<StubClient>(handler);
        real.store(c.get());
        return c;
    }
    std::atomic<StubClient*> real{nullptr};
};

struct Unit : AudioProcessHandler {
    void process(const float* const*, std::uint32_t, float* const*, std::uint32_t, std::uint32_t) noexcept override {}
    void serverShutdown(bool) noexcept override { told.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> told{0};
};

TEST(ClientGroupThreads, ShutdownTellsEveryUnitWhileUnitsComeAndGo)
{
    setLogSink([](const std::string&) {});
    StubBackend backend;
    AudioClientGroup group(backend);
    Unit staying;
    std::unique_ptr<AudioClient> stayingClient = group.openClient("input", &staying, nullptr);
    ASSERT_NE(stayingClient, nullptr);
    AudioProcessHandler* callback = backend.real.load()->handler;

    std::atomic<bool> stop{false};
    std::atomic<long> shutdowns{0};
    std::thread server([&] {
        while (!stop.load()) {
            callback->serverShutdown(false);
            shutdowns.fetch_add(1);
        }
    });
    // Units opened and dropped meanwhile: each handler is gone right after its client, as a
    // unit's is; none may be told after that.
    for (int i = 0; i < 3000 || shutdowns.load() < 100; ++i) {
        auto unit = std::make_unique<Unit>();
        std::vector<std::unique_ptr<AudioClient>> clients;
        clients.push_back(group.openClient("output", unit.get(), nullptr));
        clients.push_back(group.openClient("check", unit.get(), nullptr));
        clients.clear();
        unit.reset();
    }
    stop.store(true);
    server.join();
    // The unit open all along heard every one, however the list changed around it.
    EXPECT_EQ(staying.told.load(), shutdowns.load());
    stayingClient.reset();
    setLogSink({});
}

}  // namespace
