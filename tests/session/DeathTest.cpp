// The death of a listener: the current one ends the session, any other changes nothing.
#include "SessionTest.h"

namespace android::test {

namespace {

const std::string kStopBegin = "RemoteDesktopService::stopRemoteScreen - start";
const std::string kStopEnd = "RemoteDesktopService::stopRemoteScreen-end";

using DeathTest = SessionTest;

TEST_F(DeathTest, ListenerDeathStopsSessionAndAnotherMayStart) {
    const Client owner = connect(kOwnerPid, kOwnerUid);
    ASSERT_TRUE(start(owner, {}).running);
    ASSERT_TRUE(setListener(owner, new TestListener));
    forget();

    owner.process->kill();

    EXPECT_EQ(serviceLines(), (std::vector<LogLine>{info(kStopBegin), info(kStopEnd)}));
    EXPECT_EQ(composer->callNames(), std::vector<std::string>{"stopRemoteScreen"});
    EXPECT_EQ(javaReports(), std::vector<std::string>{dimensions(0, 0, -1)});
    expectIdle(kRgb565Layout);

    const Client next = connect(kOtherPid, kOtherUid);
    EXPECT_TRUE(start(next, {}).running);
    EXPECT_EQ(fields->uid(), int32_t(kOtherUid));
}

TEST_F(DeathTest, EarlierSessionsListenerDeathChangesNothing) {
    const Client first = connect(kOwnerPid, kOwnerUid);
    ASSERT_TRUE(start(first, {}).running);
    ASSERT_TRUE(setListener(first, new TestListener));
    first.service->stopRemoteScreen();
    const Client second = connect(kOtherPid, kOtherUid);
    ASSERT_TRUE(start(second, {}).running);
    const SessionFields running = fieldsNow();
    // The composer's record of the calls keeps the first listener's proxy, and so its links,
    // alive: a proxy that nobody holds any more would take them with it.
    log.clear();
    clearJavaReports();
    const size_t composerCalls = composer->calls().size();

    first.process->kill();

    EXPECT_TRUE(serviceLines().empty());
    EXPECT_EQ(composer->calls().size(), composerCalls);
    EXPECT_TRUE(javaReports().empty());
    EXPECT_EQ(fieldsNow(), running);
}

TEST_F(DeathTest, StartDropsLeftoverListenersLink) {
    // A listener still held and linked when a start begins, however it got there, is dropped by
    // the start together with its link.
    const sp<SimulatedProcess> stale = SimulatedProcess::create(kOtherPid, kOtherUid);
    processes.push_back(stale);
    const sp<IBinder> binder = stale->exportBinder(new TestListener);
    ASSERT_EQ(binder->linkToDeath(service), OK);
    fields->listener() = interface_cast<IRemoteDesktopClient>(binder);
    const Client owner = connect(kOwnerPid, kOwnerUid);

    ASSERT_TRUE(start(owner, {}).running);

    EXPECT_EQ(fields->listener(), nullptr);
    forget();
    stale->kill();
    EXPECT_TRUE(fields->sessionRunning());
    EXPECT_TRUE(serviceLines().empty());
}

TEST_F(DeathTest, DeathAfterOwnerStoppedChangesNothing) {
    const Client owner = connect(kOwnerPid, kOwnerUid);
    ASSERT_TRUE(start(owner, {}).running);
    ASSERT_TRUE(setListener(owner, new TestListener));
    owner.service->stopRemoteScreen();
    // Not forget(): the composer's record keeps the listener's proxy and its links alive.
    log.clear();

    owner.process->kill();

    EXPECT_TRUE(serviceLines().empty()) << "the stop unlinked the listener";
    expectIdle(kRgb565Layout);
}

}  // namespace

}  // namespace android::test
