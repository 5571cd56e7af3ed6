// Death of a real peer process: what the other side's proxies, recipients, objects and
// descriptors do when it is killed.
#include <signal.h>
#include <unistd.h>

#include <future>
#include <memory>

#include "SocketFixture.h"

namespace android::test {
namespace {

class DeathTest : public SocketFixture {};

TEST_F(DeathTest, KilledPeersListenerDiesAndWhatThePeerHeldIsReleased) {
    const int fdsBefore = openFdCount();
    const size_t connectionsBefore = ProcessState::self()->connectionCount();
    auto peer = std::make_unique<Peer>("keeper", std::vector<std::string>{mPath});
    std::string line;
    ASSERT_TRUE(peer->readLine(&line));
    ASSERT_EQ("ready keep=0 token=0 held=1", line);
    const sp<IBinder> listener = mHost->kept();
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(listener->remoteBinder(), nullptr);
    const wp<IBinder> token = mHost->lastToken();
    ASSERT_NE(token.promote(), nullptr);

    peer->kill(SIGKILL);
    ASSERT_TRUE(mHost->waitForDeath(5000)) << "no binderDied within 5 s";
    EXPECT_EQ(128 + SIGKILL, peer->wait());
    peer.reset();

    EXPECT_EQ(1, mHost->deaths());
    EXPECT_FALSE(listener->isBinderAlive());
    Parcel data;
    Parcel reply;
    EXPECT_EQ(DEAD_OBJECT, listener->transact(TWICE, data, &reply));
    EXPECT_EQ(DEAD_OBJECT, listener->linkToDeath(mHost));
    // The host's object that only the peer held is let go.
    EXPECT_TRUE(waitUntil([&] { return token.promote() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] {
        return openFdCount() == fdsBefore &&
               ProcessState::self()->connectionCount() == connectionsBefore;
    })) << openFdCount()
        << " open, " << fdsBefore << " before";
    // Still told once only.
    EXPECT_EQ(1, mHost->deaths());
}

// Blocks inside a callback until released, so that the peer can die meanwhile.
class StallingCallback : public BBinder {
  public:
    std::promise<void> entered;
    std::promise<void> release;

  protected:
    status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
        entered.set_value();
        release.get_future().wait_for(std::chrono::seconds(10));
        return reply->writeInt32(0);
    }
};

TEST_F(DeathTest, ClientSeesItsKilledHostDieAlsoInTheMiddleOfACall) {
    const std::string path = mDir.path("peer-host.sock");
    Peer peer("host", {path});
    std::string line;
    ASSERT_TRUE(peer.readLine(&line));
    ASSERT_EQ("ready status=0", line);
    status_t status = UNKNOWN_ERROR;
    const sp<IBinder> remote = ProcessState::self()->connect(path, &status);
    ASSERT_NE(remote, nullptr);
    int32_t value = 0;
    int32_t pid = 0;
    ASSERT_EQ(OK, echo(remote, 1, &value, &pid));
    EXPECT_EQ(getpid(), pid);
    const sp<TestHost> watcher = new TestHost;
    ASSERT_EQ(OK, remote->linkToDeath(watcher));

    // A call whose callback is being served here when the host dies.
    const sp<StallingCallback> stall = new StallingCallback;
    auto entered = stall->entered.get_future();
    auto call = std::async(std::launch::async, [&] {
        int32_t answer = 0;
        return callBack(remote, stall, 1, &answer);
    });
    const bool served = entered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    peer.kill(SIGKILL);
    EXPECT_TRUE(served);
    EXPECT_TRUE(watcher->waitForDeath(5000)) << "no binderDied within 5 s";
    stall->release.set_value();
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A call that hangs is ended with the connections, so that its thread can be joined.
    if (!returned) ProcessState::self()->shutdown();
    ASSERT_TRUE(returned);
    EXPECT_EQ(DEAD_OBJECT, call.get());
    EXPECT_EQ(DEAD_OBJECT, echo(remote, 1, &value));
    EXPECT_EQ(1, watcher->deaths());
}

}  // namespace
}  // namespace android::test
