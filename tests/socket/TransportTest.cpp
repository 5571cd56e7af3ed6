// The transport's contract, with this process as both host and client over a real socket:
// identity of objects, references, one-way order, nested calls, bounds and set-up errors.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <android-base/unique_fd.h>
#include <binder/BpBinder.h>

#include "SocketFixture.h"

namespace android::test {
namespace {

class TransportTest : public SocketFixture {};

TEST_F(TransportTest, CallerIdentityIsTheKernelsReportOfTheConnectingProcess) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    int32_t value = 0;
    int32_t pid = 0;
    int32_t uid = 0;
    ASSERT_EQ(OK, echo(host, 41, &value, &pid, &uid));
    EXPECT_EQ(42, value);
    EXPECT_EQ(getpid(), pid);
    EXPECT_EQ(int32_t(getuid()), uid);
}

TEST_F(TransportTest, ObjectsComeHomeAndProxiesKeepTheirIdentity) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->remoteBinder(), nullptr);
    const sp<IBinder> mine = new Callback;
    auto roundTrip = [&](const sp<IBinder>& binder) {
        Parcel data;
        Parcel reply;
        data.writeStrongBinder(binder);
        EXPECT_EQ(OK, host->transact(RETURN, data, &reply));
        return reply.readStrongBinder();
    };
    // A local object sent out and back is the object itself, not a proxy of a proxy.
    EXPECT_EQ(mine.get(), roundTrip(mine).get());
    // A proxy sent back to its owner and returned is the same proxy.
    EXPECT_EQ(host.get(), roundTrip(host).get());

    // The host sees one proxy for one object, however often it is sent.
    auto keep = [&] {
        Parcel data;
        Parcel reply;
        data.writeStrongBinder(mine);
        EXPECT_EQ(OK, host->transact(KEEP, data, &reply));
        return mHost->kept();
    };
    const sp<IBinder> first = keep();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->remoteBinder(), nullptr);
    EXPECT_EQ(first.get(), keep().get());
}

TEST_F(TransportTest, ObjectsGoOnceTheLastRemoteProxyGoes) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);

    // A host object that only the client holds goes with the client's proxy.
    Parcel none;
    Parcel reply;
    ASSERT_EQ(OK, host->transact(GIVE_TOKEN, none, &reply));
    sp<IBinder> token = reply.readStrongBinder();
    ASSERT_NE(token, nullptr);
    reply.freeData();
    const wp<IBinder> hostsToken = mHost->lastToken();
    EXPECT_NE(hostsToken.promote(), nullptr);
    token.clear();
    EXPECT_TRUE(waitUntil([&] { return hostsToken.promote() == nullptr; }));

    // A client object that the host only passed through is not kept alive by the transport.
    sp<IBinder> mine = new Callback;
    const wp<IBinder> weakMine = mine;
    {
        Parcel data;
        Parcel back;
        data.writeStrongBinder(mine);
        ASSERT_EQ(OK, host->transact(RETURN, data, &back));
    }
    mine.clear();
    EXPECT_TRUE(waitUntil([&] { return weakMine.promote() == nullptr; }));
}

// A client that holds nothing of the host's and gave it nothing that it still holds is done
// with its connection: it ends on both sides, so that a client that connects again and again
// does not pile up connections against its uid's cap.
TEST_F(TransportTest, AConnectionEndsOnceTheClientHoldsNothingAndIsHeldByNothing) {
    const size_t before = ProcessState::self()->connectionCount();
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    int32_t value = 0;
    ASSERT_EQ(OK, echo(host, 1, &value));
    // The host keeps one of the client's objects: the connection stays while it does.
    sp<IBinder> kept = new Callback;
    {
        Parcel data;
        Parcel reply;
        data.writeStrongBinder(kept);
        ASSERT_EQ(OK, host->transact(KEEP, data, &reply));
    }
    host.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ProcessState::self()->connectionCount(), before + 2);

    for (int i = 0; i < 100; ++i) {
        sp<IBinder> again = connectToHost();
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(OK, echo(again, i, &value));
    }
    EXPECT_TRUE(waitUntil([&] { return ProcessState::self()->connectionCount() == before + 2; }))
            << ProcessState::self()->connectionCount() << " connections, " << before << " before";
}

TEST_F(TransportTest, OneWayCallsToOneObjectAreServedInOrder) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    // Sent back to back, so that several sit in one read and meet several pool threads.
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        Parcel data;
        data.writeInt32(i);
        ASSERT_EQ(OK, host->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY));
    }
    ASSERT_TRUE(mHost->waitForRecords(kCalls, 10000));
    const std::vector<int32_t> records = mHost->records();
    ASSERT_EQ(size_t(kCalls), records.size());
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(i, records[size_t(i)]) << "at " << i;
}

TEST_F(TransportTest, OversizedParcelFailsOnlyItsOwnCall) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    const std::vector<uint8_t> big(1024 * 1024, 0x5a);
    Parcel data;
    Parcel reply;
    data.writeByteArray(big.size(), big.data());
    EXPECT_EQ(FAILED_TRANSACTION, host->transact(ECHO, data, &reply));
    int32_t value = 0;
    EXPECT_EQ(OK, echo(host, 1, &value));
    EXPECT_EQ(2, value);
}

TEST_F(TransportTest, LargeParcelsNearTheBoundCrossIntactBothWays) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    // Many times one read of the transport's buffer, so that each frame arrives in pieces.
    std::vector<uint8_t> big(1000 * 1000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 251);
    Parcel data;
    Parcel reply;
    data.writeByteArray(big.size(), big.data());
    ASSERT_EQ(OK, host->transact(BYTES, data, &reply));
    std::vector<uint8_t> echoed;
    ASSERT_EQ(OK, reply.readByteArray(&echoed));
    EXPECT_TRUE(echoed == big);
}

TEST_F(TransportTest, ShutdownKillsEveryProxyAndThePathCanBePublishedAgain) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    const sp<TestHost> watcher = new TestHost;
    ASSERT_EQ(OK, host->linkToDeath(watcher));
    ProcessState::self()->shutdown();
    EXPECT_TRUE(watcher->waitForDeath(5000));
    EXPECT_EQ(1, watcher->deaths());
    int32_t value = 0;
    EXPECT_EQ(DEAD_OBJECT, echo(host, 1, &value));
    EXPECT_EQ(size_t(0), ProcessState::self()->connectionCount());

    ASSERT_EQ(OK, ProcessState::self()->publish(mPath, mHost));
    ProcessState::self()->startThreadPool();
    sp<IBinder> again = connectToHost();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(OK, echo(again, 1, &value));
}

// A daemon told to stop while its binder threads are still on their way to the pool: threads
// that join after the shutdown must return, or the daemon never exits.
TEST_F(TransportTest, ThreadsThatJoinThePoolAfterShutdownReturn) {
    ProcessState::self()->shutdown();
    std::promise<void> returned;
    std::thread late([&returned] {
        ProcessState::self()->joinThreadPool();
        returned.set_value();
    });
    const bool done =
            returned.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!done) {
        // Wake the stray thread so that the test can end.
        ASSERT_EQ(OK, ProcessState::self()->publish(mPath, mHost));
        ProcessState::self()->shutdown();
    }
    late.join();
    ASSERT_TRUE(done);

    ASSERT_EQ(OK, ProcessState::self()->publish(mPath, mHost));
    ProcessState::self()->startThreadPool();
    int32_t value = 0;
    EXPECT_EQ(OK, echo(connectToHost(), 1, &value));
}

TEST_F(TransportTest, ConnectAndPublishRefuseWhatTheyCannotDo) {
    status_t status = OK;
    EXPECT_EQ(ProcessState::self()->connect(mDir.path("nobody.sock"), &status), nullptr);
    EXPECT_EQ(NAME_NOT_FOUND, status);
    EXPECT_EQ(ProcessState::self()->connect(std::string(200, 'x'), &status), nullptr);
    EXPECT_EQ(BAD_VALUE, status);
    // A live host keeps its path.
    EXPECT_EQ(ALREADY_EXISTS, ProcessState::self()->publish(mPath, new TestHost));

    // A socket file left by a host that is gone is taken over.
    const std::string stale = mDir.path("stale.sock");
    base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    fd.reset();
    ASSERT_EQ(OK, ProcessState::self()->publish(stale, mHost));
    sp<IBinder> host = ProcessState::self()->connect(stale, &status);
    ASSERT_NE(host, nullptr);
    int32_t value = 0;
    EXPECT_EQ(OK, echo(host, 1, &value));
}

TEST_F(TransportTest, PoolStartedAfterConnectingServesTheCallsThatWaited) {
    Peer peer("late-pool", {mPath});
    std::string line;
    ASSERT_TRUE(peer.readLine(&line));
    ASSERT_EQ("ready keep=0", line);
    const sp<IBinder> listener = mHost->kept();
    ASSERT_NE(listener, nullptr);
    // One-way, to a peer with no thread that reads: they wait in its socket.
    for (int32_t x : {7, 8}) {
        Parcel data;
        data.writeInt32(x);
        ASSERT_EQ(OK, listener->transact(TWICE, data, nullptr, IBinder::FLAG_ONEWAY));
    }
    ASSERT_TRUE(peer.writeLine("start"));
    ASSERT_TRUE(peer.readLine(&line));
    EXPECT_EQ("called code=1 x=7", line);
    ASSERT_TRUE(peer.readLine(&line));
    EXPECT_EQ("called code=1 x=8", line);
}

// One pool thread only: a call back into the host while the host waits can be served by no
// one but the waiting thread itself.
class SinglePoolThreadTest : public SocketFixture {
  protected:
    size_t poolSize() const override { return 1; }
};

TEST_F(SinglePoolThreadTest, NestedCallsGoBackToTheWaitingThreadOnBothSides) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    // host -> callback (served by this waiting thread) -> host ECHO (served by the host's
    // one thread, which waits for the callback).
    const sp<IBinder> callback = new Callback(host);
    auto result = std::async(std::launch::async, [&] {
        int32_t value = 0;
        const status_t status = callBack(host, callback, 20, &value);
        return status == OK ? value : -1;
    });
    const bool finished = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A deadlock is broken up by ending the connections, so that the caller can be joined.
    if (!finished) ProcessState::self()->shutdown();
    ASSERT_TRUE(finished);
    EXPECT_EQ(41, result.get());
}

}  // namespace
}  // namespace android::test
