/*
 * The code under test gets its sessions, streams, advertisers and browsers from the framework
 * object, which also lists them for the test. Calls from the code are recorded in public fields,
 * and the test reads these or presets failures in them. Traffic the other way starts with the
 * test: it emits stream events, sends invitations and moves progress, and the fakes pass these on
 * to the delegates or observers at once, on the caller's stack.
 */
#pragma once
// An in-memory peer-to-peer framework: the test plays the peers.

#include "client/PeerSession.h"

#include <memory>
#include <string>
#include <vector>

class FakeOutputStream : public PeerOutputStream {
public:
    void setDelegate(PeerStreamDelegate* d) override { delegate = d; }
    void scheduleInMainRunLoop() override { scheduled = true; }
    void open() override { opened = true; }
    void close() override { closed = true; }
    long write(const std::uint8_t* bytes, std::size_t length) override
    {
        // A failing write returns -1 and leaves `written` as it was; otherwise the whole length is
        // taken, so a partial write never occurs here.
        if (failWrite) return -1;
        // Successive writes run together: "ab" then "c" leaves "abc", with no trace of where one
        // write ended.
        written.append(reinterpret_cast<const char*>(bytes), length);
        return static_cast<long>(length);
    }
    // Delivers the event whatever the state of `opened`, `scheduled` or `closed`, so the test
    // alone decides the order of events. Without a delegate it does nothing.
    void emit(StreamEvent e)
    {
        if (delegate) delegate->streamHandleEvent(*this, e);
    }
    // Not owned: the delegate must outlive the stream's last event or be reset first.
    PeerStreamDelegate* delegate = nullptr;
    bool scheduled = false, opened = false, closed = false, failWrite = false;
    std::string written;
};

class FakePeerSession : public PeerSession {
public:
    explicit FakePeerSession(PeerRef self) : self(std::move(self)) {}
    void setDelegate(PeerSessionDelegate* d) override { delegate = d; }
    // Returns a copy, so a caller's list stays as it was when `peers` changes later.
    std::vector<PeerRef> connectedPeers() const override { return peers; }
    bool sendData(const std::string& data, const std::vector<PeerRef>& to, std::string* error) override;
    std::shared_ptr<PeerOutputStream> startStream(const std::string& name, const PeerRef& peer,
                                                  std::string* error) override;

    PeerRef self;
    PeerSessionDelegate* delegate = nullptr;
    // Filled by an accepted invitation or by the test directly; neither way calls the session's
    // delegate.
    std::vector<PeerRef> peers;
    struct Sent {
        std::string data;
        std::size_t peerCount;
    };
    std::vector<Sent> sent;
    // Empty means success; any other text is the error reported by sendData() or startStream()
    // respectively.
    std::string failSendWith, failStreamWith;
    std::vector<std::shared_ptr<FakeOutputStream>> streams;
    std::vector<std::string> streamNames;
};

class FakeAdvertiser : public PeerAdvertiser {
public:
    void start() override { running = true; }
    void stop() override { running = false; }
    // A peer invites this system; returns whether it was accepted (and adds it to the session).
    bool invite(const PeerRef& from);
    PeerAdvertiserDelegate* delegate = nullptr;
    std::string serviceType;
    bool running = false;
};

class FakeBrowser : public PeerBrowser {
public:
    std::string serviceType;
};

// Progress moves only when the test calls set(); an observer added later hears nothing until the
// next change.
class FakeProgress : public PeerProgress {
public:
    double fractionCompleted() const override { return fraction; }
    void observeFractionCompleted(std::function<void(double)> o) override { observers.push_back(std::move(o)); }
    void set(double f)
    {
        // Stored before the observers run, so one that asks fractionCompleted() during set(0.5)
        // already gets 0.5.
        fraction = f;
        // An observer must not register another one from inside this loop, since growing the
        // vector would invalidate the iteration.
        for (auto& o : observers) o(f);
    }
    double fraction = 0;
    std::vector<std::function<void(double)>> observers;
};

class FakePeerFramework : public PeerFramework {
public:
    PeerRef makePeer(const std::string& displayName) override;
    std::shared_ptr<PeerSession> makeSession(const PeerRef& peer) override;
    std::shared_ptr<PeerAdvertiser> makeAdvertiser(const PeerRef& peer, const std::string& serviceType,
                                                   PeerAdvertiserDelegate* delegate) override;
    std::shared_ptr<PeerBrowser> makeBrowser(const PeerRef& peer, const std::string& serviceType) override;

    // In order of creation, and shared with the callers, so an entry stays valid after the code
    // under test drops its own reference.
    std::vector<std::shared_ptr<FakePeerSession>> sessions;
    std::vector<std::shared_ptr<FakeAdvertiser>> advertisers;
    std::vector<std::shared_ptr<FakeBrowser>> browsers;
};
