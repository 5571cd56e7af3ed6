// The owner's commands on a running session: listener, capture and stop; and what each does
// when no session runs, which only the hosting process can ask (the gate refuses everyone else).
#include "SessionTest.h"

namespace android::test {

namespace {

// Sends listener, clear, capture and stop calls to the service and checks four traces of each: its
// log lines, the calls the recording composer received, the reports to Java and the session
// fields. One fixture starts a session and then forgets the traces of that start, so the tests see
// only what their own command caused. A parameterized fixture on top of it repeats commands with a
// composer that answers, is missing or refuses. The last group begins without a session and mostly
// calls the service object directly instead of through a client. Whether a listener is watched is
// tested by killing its process and looking for a stop.
const std::string kStopBegin = "RemoteDesktopService::stopRemoteScreen - start";
const std::string kStopEnd = "RemoteDesktopService::stopRemoteScreen-end";
const std::string kStopNotRunning =
        "RemoteDesktopService::stopRemoteScreen Error - Remote Screen Session is not running";

// The order matters: the parameterized tests use int(state) as an index into their tables of
// expected errors, so Refuses picks entry 2. A new or moved state needs the same change in each
// table.
enum class ComposerState { Answers, Missing, Refuses };

// The result also becomes the suffix of the parameterized test names, where GoogleTest accepts
// only letters, digits and underscores.
const char* name(ComposerState state) {
    switch (state) {
        case ComposerState::Answers:
            return "ComposerAnswers";
        case ComposerState::Missing:
            return "ComposerMissing";
        case ComposerState::Refuses:
            return "ComposerRefuses";
    }
    return "?";
}

class OwnerCommandsTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        owner = connect(kOwnerPid, kOwnerUid);
        // A fatal failure here keeps GoogleTest from running the test body, so the tests can rely
        // on a running session.
        ASSERT_TRUE(start(owner, {}).running);
        forget();
    }

    // Puts the composer in state for op; a missing composer is one that nobody registered.
    void arrangeComposer(ComposerState state, RecordingComposer::Op op) {
        // Must come after the session has started, and after any listener the test needs to set
        // successfully, because those steps are asserted to succeed.
        if (state == ComposerState::Missing) RecordingComposer::uninstall();
        if (state == ComposerState::Refuses) composer->setStatus(op, -32);
    }

    // Needs both signs: the log line shows that a stop began since the log was last cleared, and
    // the field shows that the session really ended.
    bool sessionStopped() { return log.count(kStopBegin) > 0 && !fields->sessionRunning(); }

    Client owner;
};

TEST_F(OwnerCommandsTest, ListenerIsHeldGivenToComposerAndWatched) {
    const sp<IRemoteDesktopClient> listener(new TestListener);

    EXPECT_TRUE(setListener(owner, listener));

    ASSERT_NE(fields->listener(), nullptr);
    // The listener was exported from the owner's simulated process, so the service sees a proxy
    // and the pointers must differ.
    EXPECT_NE(fields->listener().get(), listener.get()) << "the service holds its own proxy";
    EXPECT_EQ(composer->listener(), fields->listener());
    EXPECT_TRUE(errorLines().empty());

    owner.process->kill();

    EXPECT_TRUE(sessionStopped()) << "the listener's death ends the session";
}

TEST_F(OwnerCommandsTest, ReplacedListenerNoLongerStopsSession) {
    // A second process under the owner's uid passes the owner test and replaces the listener,
    // so the two listeners can die apart.
    const Client twin = connect(kOwnerPid + 2, kOwnerUid);
    ASSERT_TRUE(setListener(owner, new TestListener));
    // Holding the replaced proxy keeps its death links alive as well. The kill below then shows
    // that the service removed its link, not merely that the proxy went away.
    const sp<IRemoteDesktopClient> replaced = fields->listener();

    ASSERT_TRUE(setListener(twin, new TestListener));

    EXPECT_NE(fields->listener(), replaced);
    EXPECT_EQ(composer->listener(), fields->listener());
    // The old listener's process dies first, while the session still depends on the twin's; only
    // the second kill may stop it.
    owner.process->kill();
    EXPECT_TRUE(fields->sessionRunning());
    EXPECT_EQ(log.count(kStopBegin), 0u);

    twin.process->kill();
    EXPECT_TRUE(sessionStopped());
}

// A link left over from the first call could deliver the death twice. The second stop would then
// show up as another begin line, followed by the not-running error.
TEST_F(OwnerCommandsTest, ListenerSetTwiceIsLinkedOnce) {
    const sp<IRemoteDesktopClient> listener(new TestListener);
    ASSERT_TRUE(setListener(owner, listener));
    ASSERT_TRUE(setListener(owner, listener));

    owner.process->kill();

    EXPECT_EQ(log.count(kStopBegin), 1u);
    EXPECT_EQ(log.count(kStopNotRunning), 0u);
}

TEST_F(OwnerCommandsTest, ClearedListenerNoLongerStopsSession) {
    ASSERT_TRUE(setListener(owner, new TestListener));

    EXPECT_TRUE(owner.service->clearRemoteScreenListener());

    EXPECT_EQ(fields->listener(), nullptr);
    EXPECT_EQ(composer->callNames().back(), "clearRemoteScreenListener");
    EXPECT_EQ(composer->listener(), nullptr);
    // The composer's record was not cleared after the listener was set, so it still holds the
    // proxy, and a link that the clear had left behind would fire here.
    owner.process->kill();
    EXPECT_TRUE(fields->sessionRunning());
    EXPECT_EQ(log.count(kStopBegin), 0u);
}

// Null is refused before the composer is asked and is no substitute for a clear: the listener held
// before stays in place, still linked.
TEST_F(OwnerCommandsTest, NullListenerStoresAndLinksNothing) {
    ASSERT_TRUE(setListener(owner, new TestListener));
    const sp<IRemoteDesktopClient> held = fields->listener();
    forget();

    EXPECT_FALSE(setListener(owner, nullptr));

    EXPECT_EQ(serviceLines(),
              std::vector<LogLine>{error("RemoteDesktopService::setRemoteScreenListener Error - no "
                                         "listener given")});
    EXPECT_EQ(fields->listener(), held);
    EXPECT_TRUE(composer->calls().empty());
    owner.process->kill();
    EXPECT_TRUE(sessionStopped()) << "the listener held before is still watched";
}

// Runs each command under the three composer states. The boolean results follow the composer's
// answer, while the service's own bookkeeping is expected to be the same in all three.
class ListenerComposerTest : public OwnerCommandsTest,
                             public ::testing::WithParamInterface<ComposerState> {};

// A false result does not mean that the listener was rejected: it is stored, and its death still
// ends the session, even when the composer is missing or refuses.
TEST_P(ListenerComposerTest, ListenerIsStoredAndLinkedWhateverComposerSays) {
    const ComposerState state = GetParam();
    arrangeComposer(state, RecordingComposer::Op::SetRemoteScreenListener);

    const bool result = setListener(owner, new TestListener);

    EXPECT_EQ(result, state == ComposerState::Answers);
    const std::vector<std::vector<LogLine>> errors = {
            {},
            {error("RemoteDesktopService::_setRemoteScreenListener - cannot get surfaceflinger")},
            {error("RemoteDesktopService::_setRemoteScreenListener - fail to set Listener.")}};
    EXPECT_EQ(errorLines(), errors[int(state)]);
    EXPECT_NE(fields->listener(), nullptr);
    owner.process->kill();
    EXPECT_TRUE(sessionStopped());
}

TEST_P(ListenerComposerTest, ClearDropsListenerWhateverComposerSays) {
    ASSERT_TRUE(setListener(owner, new TestListener));
    forget();
    const ComposerState state = GetParam();
    // Arranged only after the listener was set with an answering composer; a missing one would
    // already make the asserted setListener fail.
    arrangeComposer(state, RecordingComposer::Op::ClearRemoteScreenListener);

    const bool result = owner.service->clearRemoteScreenListener();

    EXPECT_EQ(result, state == ComposerState::Answers);
    const std::vector<std::vector<LogLine>> errors = {
            {},
            {error("RemoteDesktopService::_clearRemoteScreenListener - cannot get "
                   "surfaceflinger")},
            {error("RemoteDesktopService::_clearRemoteScreenListener - cannot clear remotescreen "
                   "listener")}};
    EXPECT_EQ(serviceLines(), errors[int(state)]);
    EXPECT_EQ(fields->listener(), nullptr);
}

TEST_P(ListenerComposerTest, CaptureIsAuditedBeforeComposerIsAsked) {
    const ComposerState state = GetParam();
    arrangeComposer(state, RecordingComposer::Op::UpdateRemoteScreen);
    Region region(Rect(10, 20, 110, 220));
    // Two separate rectangles make sure the region arrives whole. Its bounds alone, (0, 0, 110,
    // 220), would not equal it.
    region.orSelf(Rect(0, 0, 5, 5));

    const bool result = owner.service->captureScreen(region);

    EXPECT_EQ(result, state == ComposerState::Answers);
    const std::vector<std::vector<LogLine>> errors = {
            {},
            {error("RemoteDesktopService::_updateRemoteScreen - cannot get surfaceflinger")},
            {error("RemoteDesktopService::_updateRemoteScreen - fail to update remote screen")}};
    EXPECT_EQ(serviceLines(), errors[int(state)]);
    // The success audit is expected even where the capture returns false, because it records that
    // a session was running, not that the composer did the update.
    EXPECT_EQ(javaReports(), std::vector<std::string>{auditSuccess()});
    // A missing composer was uninstalled before the call, so there is no recorded update to
    // compare.
    if (state != ComposerState::Missing) {
        const auto updates = composer->callsNamed("updateRemoteScreen");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].region, region);
    }
    EXPECT_TRUE(fields->sessionRunning()) << "a failed capture leaves the session running";
}

TEST_P(ListenerComposerTest, StopEndsSessionWhateverComposerSays) {
    ASSERT_TRUE(setListener(owner, new TestListener));
    forget();
    const ComposerState state = GetParam();
    arrangeComposer(state, RecordingComposer::Op::StopRemoteScreen);

    owner.service->stopRemoteScreen();

    // The expected log is built in order: the begin line, at most one composer error, then the end
    // line, which appears in all three states.
    std::vector<LogLine> lines = {info(kStopBegin)};
    if (state == ComposerState::Missing) {
        lines.push_back(
                error("RemoteDesktopService::_stopRemoteScreen - cannot get surfaceflinger"));
    }
    if (state == ComposerState::Refuses) {
        lines.push_back(
                error("RemoteDesktopService::_stopRemoteScreen - fail to stop remote screen"));
    }
    lines.push_back(info(kStopEnd));
    EXPECT_EQ(serviceLines(), lines);
    if (state != ComposerState::Missing) {
        EXPECT_EQ(composer->callNames(), std::vector<std::string>{"stopRemoteScreen"});
    }
    // The stop reports zero dimensions and uid -1 to Java even if the composer could not be told.
    EXPECT_EQ(javaReports(), std::vector<std::string>{dimensions(0, 0, -1)});
    expectIdle(kRgb565Layout);

    // The owner is gone with the session: its commands no longer pass the gate.
    forget();
    // The stop reset the stored uid to -1, so uid 10001 no longer matches and the gate refuses the
    // call before the service can log that no session is running.
    owner.service->stopRemoteScreen();
    EXPECT_EQ(errorLines(), std::vector<LogLine>{error("Permission Denied mUid=-1 callingUid=10001 "
                                                       "command=6")});
}

INSTANTIATE_TEST_SUITE_P(Composer, ListenerComposerTest,
                         ::testing::Values(ComposerState::Answers, ComposerState::Missing,
                                           ComposerState::Refuses),
                         [](const auto& info) { return std::string(name(info.param)); });

using IdleCommandsTest = SessionTest;

TEST_F(IdleCommandsTest, ListenerWithoutSessionIsRefusedAndNotWatched) {
    const sp<SimulatedProcess> peer = SimulatedProcess::create(kOtherPid, kOtherUid);
    processes.push_back(peer);
    sp<IRemoteDesktopClient> listener =
            interface_cast<IRemoteDesktopClient>(peer->exportBinder(new TestListener));

    // The local listener keeps the proxy alive until the kill below, so a link made by mistake
    // would still be noticed.
    EXPECT_FALSE(service->setRemoteScreenListener(listener));

    EXPECT_EQ(serviceLines(),
              std::vector<LogLine>{error("RemoteDesktopService::setRemoteScreenListener Error - "
                                         "RemoteScreen Session Not yet started")});
    EXPECT_EQ(fields->listener(), nullptr);
    EXPECT_TRUE(composer->calls().empty());
    peer->kill();
    EXPECT_EQ(log.count(kStopBegin), 0u) << "nothing was linked";
}

// The missing session is found before the composer is asked, yet the attempt is still audited, as
// a failure.
TEST_F(IdleCommandsTest, CaptureWithoutSessionAuditsFailure) {
    Region region(Rect(0, 0, 10, 10));

    EXPECT_FALSE(service->captureScreen(region));

    EXPECT_EQ(serviceLines(),
              std::vector<LogLine>{error("RemoteDesktopService::captureScreen Error - RemoteScreen "
                                         "Session Not yet started")});
    EXPECT_EQ(javaReports(), std::vector<std::string>{auditFailure()});
    EXPECT_TRUE(composer->calls().empty());
}

// Unlike capture and setting a listener, clearing does not require a session: the composer is
// asked either way and its status decides the result.
TEST_F(IdleCommandsTest, ClearWithoutSessionStillAsksComposer) {
    for (const ComposerState state : {ComposerState::Answers, ComposerState::Refuses}) {
        SCOPED_TRACE(name(state));
        composer->setStatus(RecordingComposer::Op::ClearRemoteScreenListener,
                            state == ComposerState::Answers ? OK : -32);
        // Empties the record in each pass, so the comparison below sees exactly one call and not
        // the one from the pass before.
        composer->clearCalls();

        EXPECT_EQ(service->clearRemoteScreenListener(), state == ComposerState::Answers);

        EXPECT_EQ(composer->callNames(), std::vector<std::string>{"clearRemoteScreenListener"});
    }
}

TEST_F(IdleCommandsTest, StopWithoutSessionChangesNothing) {
    const SessionFields before = fieldsNow();

    service->stopRemoteScreen();

    // The begin line is logged before the session check, so it appears here too; the end line does
    // not.
    EXPECT_EQ(serviceLines(), (std::vector<LogLine>{info(kStopBegin), error(kStopNotRunning)}));
    EXPECT_EQ(fieldsNow(), before);
    EXPECT_TRUE(composer->calls().empty());
    EXPECT_TRUE(javaReports().empty());
}

TEST_F(IdleCommandsTest, StoppedSessionRefusesStopAndAuditsCaptureAsFailure) {
    const Client owner = connect(kOwnerPid, kOwnerUid);
    ASSERT_TRUE(start(owner, {}).running);
    owner.service->stopRemoteScreen();
    forget();

    // Called on the service directly, so it passes the gate that would refuse the former owner and
    // reaches the not-running check.
    service->stopRemoteScreen();
    Region region(Rect(0, 0, 1, 1));
    EXPECT_FALSE(service->captureScreen(region));

    EXPECT_EQ(log.count(kStopNotRunning), 1u);
    // Exactly one report: the refused stop must not send the zero dimensions to Java a second
    // time.
    EXPECT_EQ(javaReports(), std::vector<std::string>{auditFailure()});
}

}  // namespace

}  // namespace android::test
