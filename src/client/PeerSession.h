#pragma once
// An abstract nearby peer-to-peer framework: peers, a session with them, an advertiser that
// receives invitations, a browser, and output streams to one peer. Nothing on Linux
// implements it for real; tests use the in-memory fake in tests/support/client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PeerID {
    std::string displayName;
};
using PeerRef = std::shared_ptr<const PeerID>;

enum class PeerState { NotConnected = 0, Connecting = 1, Connected = 2 };

enum class StreamEvent { None, OpenCompleted, HasBytesAvailable, HasSpaceAvailable, ErrorOccurred, EndEncountered };

class PeerOutputStream;

class PeerStreamDelegate {
public:
    virtual ~PeerStreamDelegate() = default;
    virtual void streamHandleEvent(PeerOutputStream& stream, StreamEvent event) = 0;
};

class PeerOutputStream {
public:
    virtual ~PeerOutputStream() = default;
    virtual void setDelegate(PeerStreamDelegate* delegate) = 0;
    // Events are delivered on the main run loop once scheduled there.
    virtual void scheduleInMainRunLoop() = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    // Bytes written, or -1 on error.
    virtual long write(const std::uint8_t* bytes, std::size_t length) = 0;
};

// A resource transfer's progress; observers hear each new completed fraction.
class PeerProgress {
public:
    virtual ~PeerProgress() = default;
    virtual double fractionCompleted() const = 0;
    virtual void observeFractionCompleted(std::function<void(double)> observer) = 0;
};

class PeerSessionDelegate {
public:
    virtual ~PeerSessionDelegate() = default;
    virtual void peerDidChangeState(const PeerRef& peer, PeerState state) = 0;
    virtual void didReceiveData(const std::string& data, const PeerRef& peer) = 0;
    virtual void didStartReceivingResource(const std::string& name, const PeerRef& peer,
                                           std::shared_ptr<PeerProgress> progress) = 0;
    virtual void didFinishReceivingResource(const std::string& name, const PeerRef& peer, const std::string& localURL,
                                            const std::string& error) = 0;
    virtual void didReceiveStream(const std::string& name, const PeerRef& peer) = 0;
};

class PeerSession {
public:
    virtual ~PeerSession() = default;
    virtual void setDelegate(PeerSessionDelegate* delegate) = 0;
    virtual std::vector<PeerRef> connectedPeers() const = 0;
    // Reliable mode; false with the reason on failure.
    virtual bool sendData(const std::string& data, const std::vector<PeerRef>& peers, std::string* error) = 0;
    // An output stream to one peer, or nullptr with the reason.
    virtual std::shared_ptr<PeerOutputStream> startStream(const std::string& name, const PeerRef& peer,
                                                          std::string* error) = 0;
};

class PeerAdvertiserDelegate {
public:
    virtual ~PeerAdvertiserDelegate() = default;
    // Answer through `reply(accept, session)`.
    virtual void didReceiveInvitation(const PeerRef& from,
                                      std::function<void(bool accept, PeerSession* session)> reply) = 0;
};

class PeerAdvertiser {
public:
    virtual ~PeerAdvertiser() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class PeerBrowser {
public:
    virtual ~PeerBrowser() = default;
};

class PeerFramework {
public:
    virtual ~PeerFramework() = default;
    virtual PeerRef makePeer(const std::string& displayName) = 0;
    virtual std::shared_ptr<PeerSession> makeSession(const PeerRef& peer) = 0;
    virtual std::shared_ptr<PeerAdvertiser> makeAdvertiser(const PeerRef& peer, const std::string& serviceType,
                                                           PeerAdvertiserDelegate* delegate) = 0;
    virtual std::shared_ptr<PeerBrowser> makeBrowser(const PeerRef& peer, const std::string& serviceType) = 0;
};
