/*
 * Drives MCManager through a fake peer framework and watches what comes out of it. The fixture
 * sets up one session for "Monitor"; the tests then play the framework's part by calling the
 * session's delegate or emitting stream events. The effects are read from four places: the posted
 * notifications, the captured log lines, the text delegate and the fake session with its streams.
 * The log sink is shared by the whole process, so the fixture swaps it in for each test and puts
 * the old one back.
 */
#include "client/MCManager.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "support/client/FakePeerFramework.h"

#include <algorithm>

namespace {

struct Texts : MCManagerDelegate {
    std::vector<std::string> got;
    void messageReceived(const std::string& text) override { got.push_back(text); }
};

class MCManagerTest : public ::testing::Test {
protected:
    // The body runs once all members exist, so the sink may write to logs and the manager may be
    // given texts. The sink goes in before the setup call, which makes its log lines visible too.
    // Only after that call does the framework hold a session, so sessions.back() must follow it.
    MCManagerTest()
    {
        previous_ = setLogSink([this](const std::string& l) { logs.push_back(l); });
        mc.setDelegate(&texts);
        mc.setupPeerAndSessionWithDisplayName("Monitor");
        session = framework.sessions.back();
        remote = framework.makePeer("iPad");
    }
    // Members are destroyed after this body, logs before mc. The old sink has to be back by then,
    // or a line logged while mc is torn down would be written to a vector that is gone.
    ~MCManagerTest() override { setLogSink(previous_); }
    // Compares whole lines, so an expected text must match the logged line exactly and not just
    // occur in it.
    bool logged(const std::string& s) const { return std::find(logs.begin(), logs.end(), s) != logs.end(); }

    // Declared ahead of mc, as are the posted notifications: mc is built on the framework and its
    // callback writes to posted, so both must outlive it.
    FakePeerFramework framework;
    std::vector<std::pair<std::string, Value>> posted;
    MCManager mc{framework, [this](const std::string& n, const Value& info) { posted.push_back({n, info}); }};
    Texts texts;
    std::shared_ptr<FakePeerSession> session;
    PeerRef remote;
    std::vector<std::string> logs;

private:
    LogSink previous_;
};

TEST_F(MCManagerTest, StartsQuiet)
{
    FakePeerFramework f;
    MCManager fresh(f);
    EXPECT_FALSE(fresh.allWritter());
    EXPECT_EQ(fresh.session(), nullptr);
    EXPECT_EQ(fresh.advertiser(), nullptr);
    EXPECT_EQ(fresh.outBuffer().size(), 44100u);
}

TEST_F(MCManagerTest, AdvertisesAndAcceptsEveryInvitation)
{
    EXPECT_EQ(session->self->displayName, "Monitor");
    EXPECT_EQ(session->delegate != nullptr, true);
    mc.setupMCBrowser();
    EXPECT_EQ(framework.browsers.back()->serviceType, "xx-service");
    mc.advertiseSelf(true);
    auto adv = framework.advertisers.back();
    EXPECT_TRUE(adv->running);
    EXPECT_EQ(adv->serviceType, "xx-service");
    EXPECT_TRUE(adv->invite(remote));
    EXPECT_TRUE(logged("invitation accepted, now 1 peers connected!"));
    mc.advertiseSelf(false);
    EXPECT_FALSE(adv->running);
    EXPECT_EQ(mc.advertiser(), nullptr);
}

TEST_F(MCManagerTest, StateChangesArePostedAndLogged)
{
    session->peers.push_back(remote);
    session->delegate->peerDidChangeState(remote, PeerState::Connected);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, "MCDidChangeStateNotification");
    // The state is posted and logged as a number; Connected comes out as 2 in both.
    EXPECT_EQ(posted[0].second.get("state"), Value(2));
    EXPECT_TRUE(logged("iPad state to 2"));
    EXPECT_TRUE(logged("Client connected! Now 1 peers"));
}

TEST_F(MCManagerTest, TextCommandsOpenAndCloseTheStreamAndReachTheDelegate)
{
    session->delegate->didReceiveData("StartStream", remote);
    ASSERT_EQ(session->streams.size(), 1u);
    auto stream = session->streams[0];
    EXPECT_EQ(session->streamNames[0], "Vavezur");
    EXPECT_TRUE(stream->scheduled && stream->opened);
    EXPECT_TRUE(logged("Stream error (null)"));

    std::uint8_t bytes[4] = {1, 2, 3, 4};
    mc.sendDataStream(bytes, 4);
    EXPECT_EQ(stream->written, std::string("\x01\x02\x03\x04"));
    EXPECT_TRUE(logged("4 bytes sent"));
    stream->emit(StreamEvent::HasSpaceAvailable);
    EXPECT_TRUE(mc.allWritter());
    stream->emit(StreamEvent::OpenCompleted);
    EXPECT_TRUE(logged("Open completed"));

    session->delegate->didReceiveData("StopStream", remote);
    EXPECT_TRUE(stream->closed);
    EXPECT_EQ(mc.outStream(), nullptr);

    session->delegate->didReceiveData("StopStream", remote);  // no stream: still logged
    session->delegate->didReceiveData("Hello", remote);       // neither command: still delivered
    // One line for each StopStream, although the second found the stream already gone.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Stream closed"), 2);
    EXPECT_EQ(texts.got, (std::vector<std::string>{"StartStream", "StopStream", "StopStream", "Hello"}));
    // One notification for each of the four data messages. The stream events and the bytes sent in
    // between post none, so index 3 is "Hello".
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[3].first, "MCDidReceiveDataNotification");
    EXPECT_EQ(posted[3].second.get("data"), Value::data({'H', 'e', 'l', 'l', 'o'}));
}

TEST_F(MCManagerTest, BytesThatAreNotUtf8AreNoCommand)
{
    session->delegate->didReceiveData("StartStream", remote);
    auto stream = session->streams[0];
    session->delegate->didReceiveData(std::string("StopStream\xFF"), remote);
    EXPECT_FALSE(stream->closed);
    EXPECT_EQ(mc.outStream(), stream.get());
    EXPECT_TRUE(logged("(null) received"));
    EXPECT_EQ(texts.got, (std::vector<std::string>{"StartStream", ""}));
    // 11 is the ten letters of StopStream and the byte 0xFF. That byte never occurs in UTF-8, so
    // the conversion fails as a whole: the delegate gets an empty text and the command is not
    // recognised.
    EXPECT_EQ(posted.back().second.get("data").bytes().size(), 11u) << "the bytes are still posted";
}

TEST_F(MCManagerTest, AnInvitationDropsTheStream)
{
    mc.advertiseSelf(true);
    session->delegate->didReceiveData("StartStream", remote);
    auto stream = session->streams[0];
    framework.advertisers.back()->invite(framework.makePeer("Phone"));
    EXPECT_TRUE(stream->closed);
    EXPECT_EQ(mc.outStream(), nullptr);
}

TEST_F(MCManagerTest, SendMessageGoesToConnectedPeersOnly)
{
    mc.sendMessage("nobody");
    EXPECT_TRUE(session->sent.empty());
    session->peers.push_back(remote);
    mc.sendMessage("hi");
    ASSERT_EQ(session->sent.size(), 1u);
    EXPECT_EQ(session->sent[0].data, "hi");
    session->failSendWith = "Peers not connected";
    mc.sendMessage("again");
    EXPECT_TRUE(logged("Peers not connected"));
}

TEST_F(MCManagerTest, ResourcesAndOfferedStreams)
{
    auto progress = std::make_shared<FakeProgress>();
    session->delegate->didStartReceivingResource("take.wav", remote, progress);
    progress->set(0.5);
    session->delegate->didFinishReceivingResource("take.wav", remote, "file:///tmp/take.wav", "");
    session->delegate->didReceiveStream("s", remote);
    // The start, the progress step and the finish make three. The offered stream is logged but
    // posts nothing.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].first, "MCDidStartReceivingResourceNotification");
    EXPECT_EQ(posted[1].first, "MCReceivingProgressNotification");
    EXPECT_EQ(posted[1].second.get("progress"), Value(0.5));
    EXPECT_EQ(posted[2].first, "didFinishReceivingResourceNotification");
    EXPECT_TRUE(logged("steam received"));
}

TEST_F(MCManagerTest, ProgressAfterTheManagerIsGoneReachesNothing)
{
    FakePeerFramework f;
    auto progress = std::make_shared<FakeProgress>();
    int posts = 0;
    auto local = std::make_unique<MCManager>(f, [&](const std::string&, const Value&) { ++posts; });
    local->setupPeerAndSessionWithDisplayName("Monitor");
    f.sessions.back()->delegate->didStartReceivingResource("take.wav", remote, progress);
    EXPECT_EQ(posts, 1);
    // The test still holds the progress object, so the update below arrives when its observer's
    // manager no longer exists. The count stays at the 1 from the start notification.
    local.reset();
    progress->set(0.5);  // the transfer outlives the manager
    EXPECT_EQ(posts, 1);
}

}  // namespace
