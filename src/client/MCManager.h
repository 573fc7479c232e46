#pragma once
// A second, dormant way to reach a client: a nearby peer-to-peer session in which this
// system advertises itself, accepts every invitation, takes plain-text commands from peers
// and opens an output stream to a peer that sends "StartStream". Nothing in the running
// program creates it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Value.h"
#include "client/PeerSession.h"

class MCManagerDelegate {
public:
    virtual ~MCManagerDelegate() = default;
    virtual void messageReceived(const std::string& text) = 0;
};

inline constexpr const char* kMCServiceType = "xx-service";

class MCManager : private PeerSessionDelegate, private PeerAdvertiserDelegate, private PeerStreamDelegate {
public:
    // Where notifications go (name, user information); the default posts nowhere.
    using NotificationPoster = std::function<void(const std::string& name, const Value& userInfo)>;

    MCManager(PeerFramework& framework, NotificationPoster poster = {});
    ~MCManager() override;

    // Made once on first use (with `framework` then). Nothing calls it in the running program.
    static MCManager& sharedInstance(PeerFramework& framework);

    void setupPeerAndSessionWithDisplayName(const std::string& displayName);
    void setupMCBrowser();
    void advertiseSelf(bool advertise);
    void sendMessage(const std::string& text);
    void sendDataStream(const std::uint8_t* bytes, long len);
    void writeToStream() { allWritter_ = true; }
    void advertiserAssistantWillPresentInvitation() {}
    void advertiserAssistantDidDismissInvitation() {}

    bool allWritter() const { return allWritter_; }
    void setAllWritter(bool v) { allWritter_ = v; }
    MCManagerDelegate* delegate() const { return delegate_; }
    void setDelegate(MCManagerDelegate* d) { delegate_ = d; }
    const PeerRef& peerID() const { return peerID_; }
    PeerSession* session() const { return session_.get(); }
    PeerBrowser* browser() const { return browser_.get(); }
    PeerAdvertiser* advertiser() const { return advertiser_.get(); }
    PeerOutputStream* outStream() const { return outStream_.get(); }
    const std::vector<float>& outBuffer() const { return outBuffer_; }

private:
    // PeerAdvertiserDelegate
    void didReceiveInvitation(const PeerRef& from, std::function<void(bool, PeerSession*)> reply) override;
    // PeerSessionDelegate
    void peerDidChangeState(const PeerRef& peer, PeerState state) override;
    void didReceiveData(const std::string& data, const PeerRef& peer) override;
    void didStartReceivingResource(const std::string& name, const PeerRef& peer,
                                   std::shared_ptr<PeerProgress> progress) override;
    void didFinishReceivingResource(const std::string& name, const PeerRef& peer, const std::string& localURL,
                                    const std::string& error) override;
    void didReceiveStream(const std::string& name, const PeerRef& peer) override;
    // PeerStreamDelegate
    void streamHandleEvent(PeerOutputStream& stream, StreamEvent event) override;

    void post(const std::string& name, Value userInfo);
    void dropStream();

    PeerFramework& framework_;
    NotificationPoster poster_;
    bool allWritter_ = false;
    MCManagerDelegate* delegate_ = nullptr;
    PeerRef peerID_;
    std::shared_ptr<PeerSession> session_;
    std::shared_ptr<PeerBrowser> browser_;
    std::shared_ptr<PeerAdvertiser> advertiser_;
    std::shared_ptr<PeerOutputStream> outStream_;
    std::vector<float> outBuffer_;  // 44100 floats, kept but not otherwise used
    // Progress observers cannot be removed; they check this before touching the manager.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
