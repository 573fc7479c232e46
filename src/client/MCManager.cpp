/*
 * Keeps one peer session and at most one current output stream, and turns framework callbacks into
 * notifications, log lines and stream changes. setupPeerAndSessionWithDisplayName comes first,
 * since the browser and the advertiser are built from the peerID_ it makes. Incoming messages
 * reach didReceiveData, where two command texts open or drop outStream_, and sendDataStream then
 * writes to that stream. The framework holds raw pointers back to this object, so delegates are
 * cleared before a session or stream is let go.
 */
#include "client/MCManager.h"

#include "base/Log.h"
#include "base/TextUtil.h"

MCManager::MCManager(PeerFramework& framework, NotificationPoster poster)
    : framework_(framework),
      poster_(std::move(poster)),
      outBuffer_(44100, 0.0f)
{
}

// The flag falls first, so progress observers that outlive the manager do nothing. Session and
// stream are shared pointers that others may still hold, so their raw delegate pointers are
// cleared too.
MCManager::~MCManager()
{
    *alive_ = false;
    if (session_) session_->setDelegate(nullptr);
    if (outStream_) outStream_->setDelegate(nullptr);
}

MCManager& MCManager::sharedInstance(PeerFramework& framework)
{
    // Held by a plain pointer, so no destructor runs at program exit. The framework passed on the
    // first call must outlive every later use, and one passed later is ignored.
    static MCManager* instance = new MCManager(framework);
    return *instance;
}

void MCManager::post(const std::string& name, Value userInfo)
{
    if (poster_) poster_(name, userInfo);
}

void MCManager::setupPeerAndSessionWithDisplayName(const std::string& displayName)
{
    // Another holder may keep the old session alive, and it must not go on calling this object
    // once it is replaced.
    if (session_) session_->setDelegate(nullptr);
    peerID_ = framework_.makePeer(displayName);
    session_ = framework_.makeSession(peerID_);
    session_->setDelegate(this);
}

void MCManager::setupMCBrowser() { browser_ = framework_.makeBrowser(peerID_, kMCServiceType); }

void MCManager::advertiseSelf(bool advertise)
{
    if (advertise) {
        advertiser_ = framework_.makeAdvertiser(peerID_, kMCServiceType, this);
        advertiser_->start();
    } else {
        if (advertiser_) advertiser_->stop();
        advertiser_.reset();
    }
}

void MCManager::sendMessage(const std::string& text)
{
    if (!session_) return;
    auto peers = session_->connectedPeers();
    if (peers.empty()) return;
    std::string error;
    if (!session_->sendData(text, peers, &error)) logf("%s", error.c_str());
}

void MCManager::sendDataStream(const std::uint8_t* bytes, long len)
{
    // A negative length would become a huge size_t in the cast below.
    if (!outStream_ || len < 0) return;
    long written = outStream_->write(bytes, static_cast<std::size_t>(len));
    logf("%d bytes sent", static_cast<int>(written));
}

void MCManager::dropStream()
{
    if (!outStream_) return;
    // The delegate goes before close(), so an event raised by closing does not reach
    // streamHandleEvent.
    outStream_->setDelegate(nullptr);
    outStream_->close();
    outStream_.reset();
}

void MCManager::didReceiveInvitation(const PeerRef&, std::function<void(bool, PeerSession*)> reply)
{
    dropStream();
    reply(true, session_.get());
    logf("invitation accepted, now %lu peers connected!",
         static_cast<unsigned long>(session_ ? session_->connectedPeers().size() : 0));
}

void MCManager::peerDidChangeState(const PeerRef& peer, PeerState state)
{
    post("MCDidChangeStateNotification",
         Value::dictionary({{"peerID", peer ? peer->displayName : ""}, {"state", Value(static_cast<int>(state))}}));
    logf("%s state to %d", peer ? peer->displayName.c_str() : "", static_cast<int>(state));
    if (state == PeerState::Connected)
        logf("Client connected! Now %d peers", static_cast<int>(session_ ? session_->connectedPeers().size() : 0));
}

void MCManager::didReceiveData(const std::string& data, const PeerRef& peer)
{
    // Bytes that are not UTF-8 read as no text: logged as "(null)", no command, an empty
    // text to the delegate.
    const bool isText = textutil::isValidUtf8(data);
    const std::string text = isText ? data : std::string();
    logf("%s received", isText ? text.c_str() : "(null)");
    // The whole message must equal the command, so "StartStream" followed by a newline is ordinary
    // text.
    if (text == "StartStream") {
        std::string error;
        outStream_ = session_ ? session_->startStream("Vavezur", peer, &error) : nullptr;
        if (outStream_) {
            // The delegate is in place before the stream is scheduled and opened, so the first
            // event is not missed.
            outStream_->setDelegate(this);
            outStream_->scheduleInMainRunLoop();
            outStream_->open();
        }
        // Logged after every attempt, a successful one included, which then shows "(null)".
        logf("Stream error %s", error.empty() ? "(null)" : error.c_str());
    } else if (text == "StopStream") {
        dropStream();
        logf("Stream closed");
    }
    // Commands are passed on like any other text, and the notification carries the raw bytes even
    // when they are not UTF-8.
    if (delegate_) delegate_->messageReceived(text);
    post("MCDidReceiveDataNotification",
         Value::dictionary({{"data", Value::data(Value::Bytes(data.begin(), data.end()))},
                            {"peerID", peer ? peer->displayName : ""}}));
}

void MCManager::didStartReceivingResource(const std::string& name, const PeerRef& peer,
                                          std::shared_ptr<PeerProgress> progress)
{
    post("MCDidStartReceivingResourceNotification",
         Value::dictionary({{"resourceName", name},
                            {"peerID", peer ? peer->displayName : ""},
                            {"progress", Value(progress ? progress->fractionCompleted() : 0.0)}}));
    if (progress)
        progress->observeFractionCompleted([this, alive = alive_](double fraction) {
            // The lambda shares ownership of the flag, so it can be read after the manager is
            // gone. It is tested before post(), which uses `this`.
            if (*alive) post("MCReceivingProgressNotification", Value::dictionary({{"progress", Value(fraction)}}));
        });
}

void MCManager::didFinishReceivingResource(const std::string& name, const PeerRef& peer, const std::string& localURL,
                                           const std::string&)
{
    post(
        "didFinishReceivingResourceNotification",
        Value::dictionary({{"resourceName", name}, {"peerID", peer ? peer->displayName : ""}, {"localURL", localURL}}));
}

void MCManager::didReceiveStream(const std::string&, const PeerRef&) { logf("steam received"); }

void MCManager::streamHandleEvent(PeerOutputStream&, StreamEvent event)
{
    switch (event) {
    case StreamEvent::OpenCompleted:
        logf("Open completed");
        break;
    case StreamEvent::HasBytesAvailable:
        logf("Stream has bytes");
        break;
    case StreamEvent::HasSpaceAvailable:
        // This writes no bytes: it only sets allWritter_, and data leaves through sendDataStream.
        writeToStream();
        break;
    case StreamEvent::ErrorOccurred:
        logf("Stream has received an error");
        break;
    case StreamEvent::EndEncountered:
        logf("Stream ended");
        break;
    case StreamEvent::None:
        break;
    }
}
