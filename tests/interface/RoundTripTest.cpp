// The interface across a process boundary: a simulated caller with its own pid and uid drives
// the host's service through the proxy, and the host calls back into the caller's listener.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "InterfaceFakes.h"
#include "SimulatedProcess.h"

namespace android::test {
namespace {

// The recorded calls are compared with these ids, so they tell the simulated caller from the test
// process only as long as they differ from its own pid and uid.
constexpr pid_t kCallerPid = 4321;
constexpr uid_t kCallerUid = 10123;

// Caller and host share the test process: mService is the host's object, mCaller imports its
// binder, and mRemote is the proxy made from the import. A test calls through mRemote, then
// compares what the service recorded with what was sent, and the outputs with what the service was
// set to answer.
class InterfaceRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(mService->startFd.get(), 0);
        // For a local binder interface_cast returns the service object itself, and calls would be
        // plain virtual calls. remoteBinder() is null for such an object, which is what the last
        // check of SetUp() rules out.
        mRemote = interface_cast<IRemoteDesktopService>(mCaller->importBinder(mService));
        ASSERT_NE(mRemote, nullptr);
        ASSERT_NE(IInterface::asBinder(mRemote.get())->remoteBinder(), nullptr)
                << "the caller must hold a proxy, or nothing is marshalled";
    }

    // Sends the same arguments each time and passes the output pointers straight through, so that
    // a test can preset the outputs and see which of them were written.
    bool start(int* w, int* h, int* bpp, int* f, PixelFormatDetail* detail, int* fd, FDType* type) {
        InternalConfig config;
        // Only this flag is set. The first test expects composerFlag to arrive as 0, so two fields
        // swapped on the way would show.
        config.preferFB0 = 1;
        return mRemote->startRemoteScreen(800, 600, 1, config, w, h, bpp, f, *detail, fd, type);
    }

    sp<RecordingService> mService = new RecordingService;
    sp<SimulatedProcess> mCaller = SimulatedProcess::create(kCallerPid, kCallerUid);
    sp<IRemoteDesktopService> mRemote;
};

TEST_F(InterfaceRoundTrip, EveryOperationReachesTheHostUnderTheCallersIdentity) {
    int w = 0, h = 0, bpp = 0, f = 0;
    mRemote->getDefaultScreenInfo(&w, &h, &bpp, &f);
    EXPECT_EQ(std::vector<int>({w, h, bpp, f}),
              std::vector<int>({1080, 1920, 4, SCREEN_FORMAT_RGBA_8888}));

    PixelFormatDetail detail;
    int fd = -1;
    FDType type = FD_TYPE_NONE;
    ASSERT_TRUE(start(&w, &h, &bpp, &f, &detail, &fd, &type));
    // Takes ownership at once, so the descriptor is closed even if the test ends early.
    const base::unique_fd frame(fd);
    EXPECT_EQ(mService->prefWidth, 800);
    EXPECT_EQ(mService->prefHeight, 600);
    // start() passes the format as the plain number 1, which must arrive as this constant.
    EXPECT_EQ(mService->prefFormat, SCREEN_FORMAT_RGB_565);
    EXPECT_NE(mService->config.preferFB0, 0);
    EXPECT_EQ(mService->config.composerFlag, 0);

    sp<IRemoteDesktopClient> none;
    EXPECT_TRUE(mRemote->setRemoteScreenListener(none));
    Region region(Rect(5, 6, 7, 8));
    EXPECT_TRUE(mRemote->captureScreen(region));
    EXPECT_EQ(mService->region, region);
    // The results checked before this one are true. A false one shows that the answer comes from
    // the service and is no constant of the proxy.
    mService->clearResult = false;
    EXPECT_FALSE(mRemote->clearRemoteScreenListener());
    mRemote->stopRemoteScreen();

    const std::vector<Op> expected = {Op::GetScreenInfo, Op::Start, Op::SetListener,
                                      Op::Capture,       Op::Clear, Op::Stop};
    EXPECT_EQ(mService->ops(), expected);
    for (const RecordingService::Call& call : mService->calls()) {
        SCOPED_TRACE(opName(call.op));
        EXPECT_EQ(call.pid, kCallerPid);
        EXPECT_EQ(call.uid, kCallerUid);
    }
}

TEST_F(InterfaceRoundTrip, AStartHandsTheCallerADescriptorOfItsOwn) {
    // The count covers the whole process and so both ends of the call: a copy leaked by the proxy
    // or by the stub would raise it.
    const int before = openFdCount();
    int w = 0, h = 0, bpp = 0, f = 0, fd = -1;
    PixelFormatDetail detail;
    FDType type = FD_TYPE_NONE;
    ASSERT_TRUE(start(&w, &h, &bpp, &f, &detail, &fd, &type));
    base::unique_fd frame(fd);
    EXPECT_EQ(std::vector<int>({w, h, bpp, f}), std::vector<int>({720, 1280, 4, 3}));
    EXPECT_EQ(detail, mService->startDetail);
    EXPECT_EQ(type, FD_TYPE_SHARED_MEMORY);

    ASSERT_GE(fd, 0);
    // A different number on the same file means a duplicate, so the caller can close its
    // descriptor without closing the service's.
    EXPECT_NE(fd, mService->startFd.get());
    EXPECT_TRUE(sameFile(fd, mService->startFd));
    char text[5] = {};
    // Duplicated descriptors share one file offset; pread() takes its own and so neither depends
    // on it nor moves it.
    EXPECT_EQ(pread(fd, text, sizeof(text), 0), ssize_t(sizeof(text)));
    // The five letters fill the array and leave no room for a terminator, so the length is passed
    // along.
    EXPECT_EQ(std::string(text, sizeof(text)), "frame");
    // Every copy made on the way has been closed: only the caller's is left.
    EXPECT_EQ(openFdCount(), before + 1);
    frame.reset();
    EXPECT_GE(fcntl(mService->startFd, F_GETFD), 0) << "the service's descriptor must stay open";
}

TEST_F(InterfaceRoundTrip, AFailedStartHandsBackNothing) {
    mService->startResult = false;
    const int before = openFdCount();
    // Outputs start at -7, so that even a 0 or a -1 written by a failed start would show.
    int w = -7, h = -7, bpp = -7, f = -7, fd = -7;
    PixelFormatDetail detail{-7, -7, -7, -7, -7, -7, -7, -7, -7};
    FDType type = FDType(-7);
    EXPECT_FALSE(start(&w, &h, &bpp, &f, &detail, &fd, &type));
    EXPECT_EQ(mService->ops(), std::vector<Op>{Op::Start});
    EXPECT_EQ(std::vector<int>({w, h, bpp, f, fd, int(type), detail.bpp}), std::vector<int>(7, -7));
    EXPECT_EQ(openFdCount(), before);
}

// Out of descriptors, the stub cannot duplicate the session's descriptor for the reply: the
// session it started ends, and the caller hears of a failed start, as it then is.
TEST_F(InterfaceRoundTrip, AStartThatCannotHandItsDescriptorOverEndsTheSession) {
    // Closed before the count is taken; closed after it, the final count would be one short of the
    // first.
    mService->startFd.reset();
    const int before = openFdCount();
    int w = -7, h = -7, bpp = -7, f = -7, fd = -7;
    PixelFormatDetail detail;
    FDType type = FDType(-7);
    EXPECT_FALSE(start(&w, &h, &bpp, &f, &detail, &fd, &type));
    EXPECT_EQ(fd, -7);
    // The test never calls stopRemoteScreen(): the Stop comes from the stub.
    EXPECT_EQ(mService->ops(), std::vector<Op>({Op::Start, Op::Stop}));
    EXPECT_EQ(openFdCount(), before);
}

// A one-way call has no reply parcel: every operation runs as it would for a two-way call, and
// its results go nowhere.
TEST_F(InterfaceRoundTrip, OneWayCallsRunEachOperationWithoutAReply) {
    struct Case {
        uint32_t code;
        Op op;
        // Writes what follows the interface token. The lambdas below capture nothing, so they
        // convert to this plain function pointer.
        void (*arguments)(Parcel*);
    };
    const Case cases[] = {
            {IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO, Op::GetScreenInfo, [](Parcel*) {}},
            {IRemoteDesktopService::START_REMOTE_SCREEN, Op::Start,
             [](Parcel* p) {
                 for (int32_t v : {800, 600, 1, 0, 0}) p->writeInt32(v);
             }},
            {IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER, Op::SetListener,
             [](Parcel* p) { p->writeStrongBinder(nullptr); }},
            {IRemoteDesktopService::CAPTURE_SCREEN, Op::Capture,
             [](Parcel* p) { Region(Rect(0, 0, 4, 4)).writeToParcel(p); }},
            {IRemoteDesktopService::CLEAR_REMOTE_SCREEN_LISTENER, Op::Clear, [](Parcel*) {}},
            {IRemoteDesktopService::STOP_REMOTE_SCREEN, Op::Stop, [](Parcel*) {}},
    };
    const int before = openFdCount();
    // The parcels are built by hand and sent to the binder directly, because the proxy's methods
    // take no transaction flags.
    sp<IBinder> binder = IInterface::asBinder(mRemote.get());
    std::vector<Op> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(opName(c.op));
        Parcel data;
        // The token goes ahead of the arguments, since a stub's interface check reads it first.
        data.writeInterfaceToken(IRemoteDesktopService::descriptor);
        c.arguments(&data);
        EXPECT_EQ(binder->transact(c.code, data, nullptr, IBinder::FLAG_ONEWAY), OK);
        expected.push_back(c.op);
    }
    // Nothing waits for the calls here, so the test relies on each simulated transaction having
    // run its operation by the time transact() returns.
    EXPECT_EQ(mService->ops(), expected);
    EXPECT_EQ(openFdCount(), before) << "a one-way start hands no descriptor to anybody";
}

TEST_F(InterfaceRoundTrip, TheListenerArrivesAsAProxyThatReachesTheCallersObject) {
    sp<RecordingClient> client = new RecordingClient;
    sp<IRemoteDesktopClient> listener = client;
    ASSERT_TRUE(mRemote->setRemoteScreenListener(listener));

    ASSERT_NE(mService->listener, nullptr);
    sp<IBinder> received = IInterface::asBinder(mService->listener.get());
    EXPECT_NE(received->remoteBinder(), nullptr) << "the host must see the caller's object as a "
                                                    "proxy";
    EXPECT_NE(mService->listener.get(), listener.get());

    Region region(Rect(0, 0, 720, 64));
    mService->listener->onScreenUpdated(region);
    const std::vector<RecordingClient::Update> updates = client->updates();
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].region, region);
    // The host runs in the test process itself, so its pid is getpid() and not kCallerPid.
    EXPECT_EQ(updates[0].pid, getpid()) << "the update comes from the host";
}

TEST_F(InterfaceRoundTrip, ANullListenerArrivesAsNull) {
    // Set to an object first, so that the null found at the end must have come with the call.
    mService->listener = new RecordingClient;
    sp<IRemoteDesktopClient> none;
    EXPECT_TRUE(mRemote->setRemoteScreenListener(none));
    EXPECT_EQ(mService->ops(), std::vector<Op>{Op::SetListener});
    EXPECT_EQ(mService->listener, nullptr);
}

TEST_F(InterfaceRoundTrip, AfterTheCallerIsGoneNothingReachesTheHost) {
    // From here on the proxy's transactions must fail: the calls that return a result answer
    // false, and outputs keep their -7.
    mCaller->kill();
    int w = -7, h = -7, bpp = -7, f = -7, fd = -7;
    PixelFormatDetail detail;
    FDType type = FDType(-7);
    EXPECT_FALSE(start(&w, &h, &bpp, &f, &detail, &fd, &type));
    EXPECT_EQ(fd, -7);
    mRemote->getDefaultScreenInfo(&w, &h, &bpp, &f);
    EXPECT_EQ(w, -7);
    EXPECT_FALSE(mRemote->clearRemoteScreenListener());
    mRemote->stopRemoteScreen();
    EXPECT_TRUE(mService->calls().empty());
}

}  // namespace
}  // namespace android::test
