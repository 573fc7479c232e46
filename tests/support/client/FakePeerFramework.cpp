/*
 * The factory methods keep a shared reference to each fake they hand out, so a test can reach the
 * very object the code under test is using. A session records a send or a stream start, or fails
 * it with a text the test has preset. An invitation goes out through the advertiser's delegate,
 * and its answer comes back through a callback that can add the inviting peer to a session.
 */
#include "support/client/FakePeerFramework.h"

#include <algorithm>

bool FakePeerSession::sendData(const std::string& data, const std::vector<PeerRef>& to, std::string* error)
{
    // A non-empty text makes every send fail until the test clears it, and a refused send leaves
    // no entry in `sent`.
    if (!failSendWith.empty()) {
        if (error) *error = failSendWith;
        return false;
    }
    // Only the number of recipients is kept; they are not checked against `peers`, and an empty
    // list succeeds with a count of 0.
    sent.push_back({data, to.size()});
    return true;
}

std::shared_ptr<PeerOutputStream> FakePeerSession::startStream(const std::string& name, const PeerRef&,
                                                               std::string* error)
{
    if (!failStreamWith.empty()) {
        if (error) *error = failStreamWith;
        return nullptr;
    }
    // Both lists grow together, so `streamNames[i]` names `streams[i]`; a failed start adds to
    // neither.
    streams.push_back(std::make_shared<FakeOutputStream>());
    streamNames.push_back(name);
    return streams.back();
}

bool FakeAdvertiser::invite(const PeerRef& from)
{
    bool accepted = false;
    // With no delegate the invitation counts as declined. The delegate has to answer before its
    // call returns, because the callback writes to a local that is returned right afterwards.
    if (delegate)
        delegate->didReceiveInvitation(from, [&](bool accept, PeerSession* session) {
            accepted = accept;
            // The cast is unchecked, so the session handed back must be a FakePeerSession, as
            // those from makeSession() are. Accepting with a null session still returns true but
            // adds no peer.
            if (accept && session) static_cast<FakePeerSession*>(session)->peers.push_back(from);
        });
    return accepted;
}

PeerRef FakePeerFramework::makePeer(const std::string& displayName)
{
    return std::make_shared<PeerID>(PeerID{displayName});
}

std::shared_ptr<PeerSession> FakePeerFramework::makeSession(const PeerRef& peer)
{
    sessions.push_back(std::make_shared<FakePeerSession>(peer));
    return sessions.back();
}

std::shared_ptr<PeerAdvertiser> FakePeerFramework::makeAdvertiser(const PeerRef&, const std::string& serviceType,
                                                                  PeerAdvertiserDelegate* delegate)
{
    auto a = std::make_shared<FakeAdvertiser>();
    a->delegate = delegate;
    a->serviceType = serviceType;
    advertisers.push_back(a);
    return a;
}

std::shared_ptr<PeerBrowser> FakePeerFramework::makeBrowser(const PeerRef&, const std::string& serviceType)
{
    auto b = std::make_shared<FakeBrowser>();
    b->serviceType = serviceType;
    browsers.push_back(b);
    return b;
}
