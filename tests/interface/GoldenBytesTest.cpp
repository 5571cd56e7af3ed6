// Pins the wire layout of every request and reply: what the proxies write, what the stubs read
// from those same bytes, what the stubs answer and what the proxies make of those answers.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <binder/BpBinder.h>
#include <gtest/gtest.h>

#include "Goldens.h"
#include "InterfaceFakes.h"

namespace android::test {
namespace {

// An entry wanted in a parcel's object table. A null binder means that identity is not compared,
// as for descriptors.
struct ExpectedObject {
    uint32_t tag;
    size_t offset;
    sp<IBinder> binder;
};

void expectObjects(const std::vector<Parcel::Object>& actual,
                   const std::vector<ExpectedObject>& expected) {
    // Ends this helper before the loop could index past a shorter table; the calling test goes on.
    // Entries are compared in table order.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].tag, expected[i].tag) << "object " << i;
        EXPECT_EQ(actual[i].offset, expected[i].offset) << "object " << i;
        if (expected[i].binder != nullptr) {
            EXPECT_EQ(actual[i].binder.get(), expected[i].binder.get()) << "object " << i;
        }
    }
}

// A real proxy over the scripted transport: its calls end up in transport->requests and are
// answered with what the test has put into the transport.
sp<IRemoteDesktopService> serviceProxy(const sp<ScriptedTransport>& transport) {
    return interface_cast<IRemoteDesktopService>(sp<IBinder>(new BpBinder(transport, 1)));
}

sp<IRemoteDesktopClient> clientProxy(const sp<ScriptedTransport>& transport) {
    return interface_cast<IRemoteDesktopClient>(sp<IBinder>(new BpBinder(transport, 1)));
}

// The rectangles lie far apart, at y 0 to 64 and y 1200 to 1280, so they cannot merge and the
// region keeps two. Both directions use it: the proxy tests write it, the stub tests compare what
// they read with it.
Region regionOfTwo() {
    Region region(Rect(0, 0, 720, 64));
    region.orSelf(Rect(10, 1200, 20, 1280));
    return region;
}

// Each case makes one call through a proxy on a fresh transport, then compares the code, flags,
// bytes and object table that the transport recorded. The codes are spelled as numbers on purpose
// to be compared with what is sent: a renumbered enum constant would fail here.
TEST(InterfaceGolden, ProxyWritesEachRequestAsPinned) {
    sp<RecordingClient> client = new RecordingClient;
    struct Case {
        const char* name;
        uint32_t code;
        std::function<void(IRemoteDesktopService&)> call;
        Bytes expected;
        std::vector<ExpectedObject> objects;
    };
    const Case cases[] = {
            {"getDefaultScreenInfo",
             1,
             [](IRemoteDesktopService& s) {
                 // Left uninitialised because nothing reads them: this test looks at the request,
                 // not at the outputs.
                 int w, h, bpp, f;
                 s.getDefaultScreenInfo(&w, &h, &bpp, &f);
             },
             golden::getScreenInfoRequest(),
             {}},
            // A flag byte other than 1 must still travel as 1.
            {"startRemoteScreen",
             2,
             [](IRemoteDesktopService& s) {
                 InternalConfig config;
                 config.preferFB0 = 0x80;
                 int w, h, bpp, f, fd;
                 PixelFormatDetail detail;
                 FDType type;
                 s.startRemoteScreen(1080, 1920, 3, config, &w, &h, &bpp, &f, detail, &fd, &type);
             },
             golden::startRequest(),
             {}},
            {"startRemoteScreen, odd values",
             2,
             [](IRemoteDesktopService& s) {
                 // Sets the other flag from the case above, so a proxy that swapped the two would
                 // not match the pinned bytes. The call below adds a negative width, a zero height
                 // and format 0.
                 InternalConfig config;
                 config.composerFlag = 0xff;
                 int w, h, bpp, f, fd;
                 PixelFormatDetail detail;
                 FDType type;
                 s.startRemoteScreen(-1, 0, 0, config, &w, &h, &bpp, &f, detail, &fd, &type);
             },
             golden::startOddRequest(),
             {}},
            {"setRemoteScreenListener",
             3,
             [&](IRemoteDesktopService& s) {
                 sp<IRemoteDesktopClient> listener = client;
                 s.setRemoteScreenListener(listener);
             },
             golden::setListenerRequest(),
             {{Parcel::kTagBinder, golden::kArgs, IInterface::asBinder(client.get())}}},
            {"setRemoteScreenListener, null",
             3,
             [](IRemoteDesktopService& s) {
                 // A null listener puts no entry in the object table, so the expected list is
                 // empty and the bytes alone must say that there is none.
                 sp<IRemoteDesktopClient> none;
                 s.setRemoteScreenListener(none);
             },
             golden::setNullListenerRequest(),
             {}},
            {"captureScreen",
             4,
             [](IRemoteDesktopService& s) {
                 Region region = regionOfTwo();
                 s.captureScreen(region);
             },
             golden::captureRequest(),
             {}},
            {"captureScreen, empty region",
             4,
             [](IRemoteDesktopService& s) {
                 Region region;
                 s.captureScreen(region);
             },
             golden::captureEmptyRequest(),
             {}},
            {"clearRemoteScreenListener",
             5,
             [](IRemoteDesktopService& s) { s.clearRemoteScreenListener(); },
             golden::clearListenerRequest(),
             {}},
            {"stopRemoteScreen",
             6,
             [](IRemoteDesktopService& s) { s.stopRemoteScreen(); },
             golden::stopRequest(),
             {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<ScriptedTransport> transport = new ScriptedTransport;
        sp<IRemoteDesktopService> proxy = serviceProxy(transport);
        ASSERT_NE(proxy, nullptr);
        c.call(*proxy);
        // Exactly one, checked before the index below. A start can be followed by a stop when its
        // reply is unusable, and that must not happen here.
        ASSERT_EQ(transport->requests.size(), 1u);
        const ScriptedTransport::Request& request = transport->requests[0];
        EXPECT_EQ(request.code, c.code);
        EXPECT_EQ(request.flags, 0u) << "every service call waits for its reply";
        // Compared as hex text so that a failure prints both byte strings in readable form.
        EXPECT_EQ(hex(request.bytes), hex(c.expected));
        expectObjects(request.objects, c.objects);
    }
}

// The update is the one call in this file that goes from the service to its client, and it must
// carry FLAG_ONEWAY so that the sender does not wait for the client to handle it.
TEST(InterfaceGolden, ClientProxySendsScreenUpdatesOneWay) {
    sp<ScriptedTransport> transport = new ScriptedTransport;
    sp<IRemoteDesktopClient> proxy = clientProxy(transport);
    ASSERT_NE(proxy, nullptr);
    proxy->onScreenUpdated(regionOfTwo());
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].code, uint32_t(IRemoteDesktopClient::ON_SCREEN_UPDATED));
    EXPECT_EQ(transport->requests[0].flags, uint32_t(IBinder::FLAG_ONEWAY));
    EXPECT_EQ(hex(transport->requests[0].bytes), hex(golden::screenUpdatedRequest()));
    // The region travels by value within the bytes; no binder or descriptor goes with it.
    EXPECT_TRUE(transport->requests[0].objects.empty());
}

// The stub reads the pinned requests back into the arguments the proxy was given.
TEST(InterfaceGolden, StubReadsEachPinnedRequest) {
    sp<RecordingClient> client = new RecordingClient;
    struct Case {
        const char* name;
        uint32_t code;
        Bytes request;
        sp<IBinder> listenerObject;  // at golden::kArgs
        Op op;
        // Runs after the transaction, on the arguments that the fake service has kept.
        std::function<void(const RecordingService&)> check;
    };
    const Case cases[] = {
            {"getDefaultScreenInfo", 1, golden::getScreenInfoRequest(), nullptr, Op::GetScreenInfo,
             [](const RecordingService&) {}},
            {"startRemoteScreen", 2, golden::startRequest(), nullptr, Op::Start,
             [](const RecordingService& s) {
                 EXPECT_EQ(s.prefWidth, 1080);
                 EXPECT_EQ(s.prefHeight, 1920);
                 EXPECT_EQ(s.prefFormat, SCREEN_FORMAT_RGBA_8888);
                 // Tested for being non-zero and not for 0x80: the proxy sends a set flag as 1, so
                 // the original value does not survive the trip. The same holds for composerFlag,
                 // 0xff on the proxy's side, in the next case.
                 EXPECT_NE(s.config.preferFB0, 0);
                 EXPECT_EQ(s.config.composerFlag, 0);
             }},
            {"startRemoteScreen, odd values", 2, golden::startOddRequest(), nullptr, Op::Start,
             [](const RecordingService& s) {
                 EXPECT_EQ(s.prefWidth, -1);
                 EXPECT_EQ(s.prefHeight, 0);
                 EXPECT_EQ(s.prefFormat, SCREEN_FORMAT_UNKNOWN);
                 EXPECT_EQ(s.config.preferFB0, 0);
                 EXPECT_NE(s.config.composerFlag, 0);
             }},
            {"setRemoteScreenListener", 3, golden::setListenerRequest(), client, Op::SetListener,
             [&](const RecordingService& s) { EXPECT_EQ(s.listener.get(), client.get()); }},
            {"setRemoteScreenListener, null", 3, golden::setNullListenerRequest(), nullptr,
             Op::SetListener, [](const RecordingService& s) { EXPECT_EQ(s.listener, nullptr); }},
            {"captureScreen", 4, golden::captureRequest(), nullptr, Op::Capture,
             [](const RecordingService& s) { EXPECT_EQ(s.region, regionOfTwo()); }},
            {"captureScreen, empty region", 4, golden::captureEmptyRequest(), nullptr, Op::Capture,
             [](const RecordingService& s) { EXPECT_TRUE(s.region.isEmpty()); }},
            {"clearRemoteScreenListener", 5, golden::clearListenerRequest(), nullptr, Op::Clear,
             [](const RecordingService&) {}},
            {"stopRemoteScreen", 6, golden::stopRequest(), nullptr, Op::Stop,
             [](const RecordingService&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so that ops() holds the calls of this case alone.
        sp<RecordingService> service = new RecordingService;
        std::vector<Parcel::Object> objects;
        // Bytes cannot hold a live object, so the table entry is made by hand. It names the client
        // itself, in this process, which is why the check can expect the stub to hand over the
        // very same pointer.
        if (c.listenerObject != nullptr) {
            Parcel::Object object;
            object.tag = Parcel::kTagBinder;
            object.offset = golden::kArgs;
            object.binder = c.listenerObject;
            objects.push_back(object);
        }
        Parcel data, reply;
        data.setDataAndObjects(c.request.data(), c.request.size(), std::move(objects));
        EXPECT_EQ(service->transact(c.code, data, &reply), OK);
        // Compares the whole list: the stub must have called the right method once and no other.
        EXPECT_EQ(service->ops(), std::vector<Op>{c.op});
        c.check(*service);
    }
}

// The other half of the stub: the fake service is told how to answer, the pinned request is fed
// in, and the reply parcel must match byte for byte, with its descriptor where the case has one.
TEST(InterfaceGolden, StubWritesEachReplyAsPinned) {
    struct Case {
        const char* name;
        uint32_t code;
        Bytes request;
        // Adjusts the fake before the call; an empty body keeps its default answers, which are the
        // successful ones.
        std::function<void(RecordingService&)> program;
        // Empty for stopRemoteScreen, whose reply carries no bytes although the transaction still
        // returns OK.
        Bytes expected;
        bool carriesFd;
    };
    const Case cases[] = {
            {"getDefaultScreenInfo", 1, golden::getScreenInfoRequest(), [](RecordingService&) {},
             golden::screenInfoReply(), false},
            {"startRemoteScreen, running", 2, golden::startRequest(), [](RecordingService&) {},
             golden::startReply(), true},
            // The fake fills every output and its descriptor before it fails: none may leak out.
            {"startRemoteScreen, failed", 2, golden::startRequest(),
             [](RecordingService& s) { s.startResult = false; }, golden::failedStartReply(), false},
            {"setRemoteScreenListener, accepted", 3, golden::setNullListenerRequest(),
             [](RecordingService&) {}, golden::resultReply(true), false},
            {"setRemoteScreenListener, refused", 3, golden::setNullListenerRequest(),
             [](RecordingService& s) { s.listenerResult = false; }, golden::resultReply(false),
             false},
            {"captureScreen, accepted", 4, golden::captureRequest(), [](RecordingService&) {},
             golden::resultReply(true), false},
            {"captureScreen, refused", 4, golden::captureEmptyRequest(),
             [](RecordingService& s) { s.captureResult = false; }, golden::resultReply(false),
             false},
            {"clearRemoteScreenListener, accepted", 5, golden::clearListenerRequest(),
             [](RecordingService&) {}, golden::resultReply(true), false},
            {"clearRemoteScreenListener, refused", 5, golden::clearListenerRequest(),
             [](RecordingService& s) { s.clearResult = false; }, golden::resultReply(false), false},
            {"stopRemoteScreen", 6, golden::stopRequest(), [](RecordingService&) {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<RecordingService> service = new RecordingService;
        // The checks on the duplicate below mean nothing unless the service starts with an open
        // descriptor.
        ASSERT_GE(service->startFd.get(), 0);
        c.program(*service);
        Parcel data, reply;
        // Brings no object table along, so both listener cases use the request for a null
        // listener.
        data.setData(c.request.data(), c.request.size());
        ASSERT_EQ(service->transact(c.code, data, &reply), OK);
        EXPECT_EQ(hex(bytesOf(reply)), hex(c.expected));
        if (!c.carriesFd) {
            // This matters most for the failed start: its fake did fill in a descriptor, and
            // matching bytes alone would not show one left in the table.
            EXPECT_TRUE(reply.objects().empty());
            continue;
        }
        expectObjects(reply.objects(), {{Parcel::kTagFd, golden::kStartReplyFd, nullptr}});
        const Parcel::Object& fd = reply.objects()[0];
        // The service keeps its own descriptor: the reply must hold and close a duplicate.
        EXPECT_NE(fd.fd, service->startFd.get());
        EXPECT_TRUE(sameFile(fd.fd, service->startFd));
        // Copied out first, since freeData drops the table that fd refers into. For example, if
        // the duplicate is number 9, fcntl on 9 must succeed for as long as the reply lives and
        // fail once it has been freed.
        const int duplicate = fd.fd;
        reply.freeData();
        EXPECT_LT(fcntl(duplicate, F_GETFD), 0) << "the reply left its duplicate open";
    }
}

// Passes no reply parcel, as suits a one-way call: the stub must handle the update without one.
TEST(InterfaceGolden, ClientStubReadsThePinnedUpdate) {
    sp<RecordingClient> client = new RecordingClient;
    const Bytes request = golden::screenUpdatedRequest();
    Parcel data;
    data.setData(request.data(), request.size());
    EXPECT_EQ(client->transact(IRemoteDesktopClient::ON_SCREEN_UPDATED, data, nullptr,
                               IBinder::FLAG_ONEWAY),
              OK);
    ASSERT_EQ(client->updates().size(), 1u);
    EXPECT_EQ(client->updates()[0].region, regionOfTwo());
}

TEST(InterfaceGolden, ProxyReadsThePinnedReplies) {
    sp<ScriptedTransport> transport = new ScriptedTransport;
    sp<IRemoteDesktopService> proxy = serviceProxy(transport);

    // One transport serves the whole test; replacing replyBytes changes the answer to the calls
    // that follow.
    transport->replyBytes = golden::screenInfoReply();
    int w = 0, h = 0, bpp = 0, f = 0;
    proxy->getDefaultScreenInfo(&w, &h, &bpp, &f);
    // Four different values, so two outputs stored in each other's place would show.
    EXPECT_EQ(std::vector<int>({w, h, bpp, f}), std::vector<int>({1080, 1920, 4, 3}));

    // The three calls share one reply layout, and both answers are tried so that a proxy returning
    // a constant fails.
    for (bool result : {true, false}) {
        SCOPED_TRACE(result ? "result 1" : "result 0");
        transport->replyBytes = golden::resultReply(result);
        sp<IRemoteDesktopClient> none;
        Region region;
        EXPECT_EQ(proxy->setRemoteScreenListener(none), result);
        EXPECT_EQ(proxy->captureScreen(region), result);
        EXPECT_EQ(proxy->clearRemoteScreenListener(), result);
    }
}

TEST(InterfaceGolden, ProxyHandsTheCallerADescriptorOfItsOwn) {
    const base::unique_fd frame = makeMemfd("frame");
    ASSERT_GE(frame.get(), 0);
    // Counted with frame already open, so the checks below see just what the call itself adds.
    const int before = openFdCount();
    {
        sp<ScriptedTransport> transport = new ScriptedTransport;
        transport->replyBytes = golden::startReply();
        // Puts frame at the descriptor's pinned offset, next to reply bytes that hold plain data
        // there.
        transport->replyFds = {{golden::kStartReplyFd, frame}};
        sp<IRemoteDesktopService> proxy = serviceProxy(transport);

        InternalConfig config;
        int w = 0, h = 0, bpp = 0, f = 0, fd = -1;
        PixelFormatDetail detail;
        FDType type = FD_TYPE_NONE;
        ASSERT_TRUE(proxy->startRemoteScreen(1080, 1920, 3, config, &w, &h, &bpp, &f, detail, &fd,
                                             &type));
        // Owns the returned descriptor from here on, so it is closed at the end of the block even
        // when a later ASSERT leaves the test early. The final count depends on that.
        const base::unique_fd caller(fd);
        EXPECT_EQ(std::vector<int>({w, h, bpp, f}), std::vector<int>({720, 1280, 4, 3}));
        EXPECT_EQ(detail, (PixelFormatDetail{4, 0, 8, 8, 8, 16, 8, 24, 8}));
        EXPECT_EQ(type, FD_TYPE_SHARED_MEMORY);
        // The reply that carried it is gone by now; the caller's copy must outlive it.
        ASSERT_GE(fd, 0);
        // A different number for the same file: the caller may close its copy without touching the
        // original.
        EXPECT_NE(fd, frame.get());
        EXPECT_TRUE(sameFile(fd, frame));
        // Without this flag the descriptor would pass to any program that the caller's process
        // executes.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        // One more than before is the caller's copy; a duplicate still held by the reply would
        // make it two.
        EXPECT_EQ(openFdCount(), before + 1);
    }
    // With the caller's copy, the proxy and the transport gone, nothing that the call opened may
    // remain.
    EXPECT_EQ(openFdCount(), before);
}

// Whatever goes wrong with a start's reply, the caller's outputs keep what they held and no
// descriptor is left open behind its back. A reply that says the session runs but cannot be
// taken whole ends that session: the caller would otherwise own one it believes failed.
TEST(InterfaceGolden, ProxyLeavesOutputsAloneWhenAStartFails) {
    const base::unique_fd frame = makeMemfd("frame");
    ASSERT_GE(frame.get(), 0);
    struct Case {
        std::string name;
        status_t status;
        Bytes reply;
        // Whether the transport attaches frame at the pinned offset. Without it that place in the
        // reply holds plain bytes.
        bool withFd;
        // True where the reply says the session runs but the rest cannot be used. The default of
        // false lets the other rows leave it out.
        bool stopsTheSession = false;
    };
    // The result comes first in the reply, so changing byte 0 alters the result and leaves
    // everything after it valid, descriptor included. A proxy that ignored the result would find
    // nothing else wrong.
    Bytes zeroThenFull = golden::startReply();
    zeroThenFull[0] = 0;
    Bytes resultTwo = golden::startReply();
    resultTwo[0] = 2;
    // Only the last of these rows expects a stop. A transport failure counts for more than the
    // success in its bytes, and a result of 2 is not taken as a running session; with plain bytes
    // in the descriptor's slot, the result is 1 but there is no descriptor to hand over.
    std::vector<Case> cases = {
            {"transport failure", DEAD_OBJECT, golden::startReply(), true},
            {"result 0", OK, golden::failedStartReply(), false},
            {"result 0 followed by a full reply", OK, zeroThenFull, true},
            {"result 2", OK, resultTwo, true},
            {"descriptor slot holding plain bytes", OK, golden::startReply(), false, true},
    };
    const Bytes full = golden::startReply();
    // Cuts the reply at each multiple of 4 short of its full length. At 0 even the result is
    // missing, so no session is known to run and no stop is expected. From 4 on the result of 1 is
    // there but something after it is not, so the proxy must send a stop.
    for (size_t size = 0; size < full.size(); size += 4) {
        cases.push_back({"reply cut at " + std::to_string(size), OK,
                         Bytes(full.begin(), full.begin() + long(size)), false, size > 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken outside the block, so that the count after it also covers what the transport,
        // proxy and reply release when they go.
        const int before = openFdCount();
        {
            sp<ScriptedTransport> transport = new ScriptedTransport;
            transport->status = c.status;
            transport->replyBytes = c.reply;
            if (c.withFd) transport->replyFds = {{golden::kStartReplyFd, frame}};
            sp<IRemoteDesktopService> proxy = serviceProxy(transport);

            InternalConfig config;
            // A value that the pinned replies do not contain, so a write to any output shows. An
            // fd of -7 also tells an untouched output from one set to -1.
            int w = -7, h = -7, bpp = -7, f = -7, fd = -7;
            const PixelFormatDetail untouched{-7, -7, -7, -7, -7, -7, -7, -7, -7};
            PixelFormatDetail detail = untouched;
            FDType type = FDType(-7);
            EXPECT_FALSE(proxy->startRemoteScreen(1080, 1920, 3, config, &w, &h, &bpp, &f, detail,
                                                  &fd, &type));
            // Six outputs, six times -7. A proxy must therefore read and check the whole reply
            // before it stores the first value.
            EXPECT_EQ(std::vector<int>({w, h, bpp, f, fd, int(type)}), std::vector<int>(6, -7));
            EXPECT_EQ(detail, untouched);
            // The order counts as well as the codes: start first, then the stop if one is due.
            // Comparing the full list also catches a stop sent without need.
            std::vector<uint32_t> codes;
            for (const ScriptedTransport::Request& request : transport->requests) {
                codes.push_back(request.code);
            }
            std::vector<uint32_t> expected = {IRemoteDesktopService::START_REMOTE_SCREEN};
            if (c.stopsTheSession) expected.push_back(IRemoteDesktopService::STOP_REMOTE_SCREEN);
            EXPECT_EQ(codes, expected);
        }
        EXPECT_EQ(openFdCount(), before);
    }
}

// The same rule for the screen information: all four outputs are set or none. There is no session
// to end here, so the requests are not examined.
TEST(InterfaceGolden, ProxyLeavesScreenInfoAloneWhenTheCallFails) {
    const Bytes full = golden::screenInfoReply();
    struct Case {
        std::string name;
        status_t status;
        Bytes reply;
    };
    // Both rows carry a complete, valid reply, so the status alone has to keep the proxy from
    // using it.
    std::vector<Case> cases = {
            {"transport failure", DEAD_OBJECT, full},
            {"refused by the gate", PERMISSION_DENIED, full},
    };
    // The longest cut lacks just the last four bytes: the earlier fields could be read, yet even
    // they must not reach the caller.
    for (size_t size = 0; size < full.size(); size += 4) {
        cases.push_back({"reply cut at " + std::to_string(size), OK,
                         Bytes(full.begin(), full.begin() + long(size))});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<ScriptedTransport> transport = new ScriptedTransport;
        transport->status = c.status;
        transport->replyBytes = c.reply;
        int w = -7, h = -7, bpp = -7, f = -7;
        serviceProxy(transport)->getDefaultScreenInfo(&w, &h, &bpp, &f);
        EXPECT_EQ(std::vector<int>({w, h, bpp, f}), std::vector<int>(4, -7));
    }
}

// A result of 1 that comes with an error status is no success, and neither is a missing result.
TEST(InterfaceGolden, ProxyReportsAFailedCallAsARefusal) {
    struct Case {
        const char* name;
        status_t status;
        Bytes reply;
    };
    // The first two rows pair a result of 1 with an error status; the last has a good status and
    // no result to read. In each the caller must see false, since these methods have no other way
    // to report a failure.
    const Case cases[] = {
            {"transport failure", DEAD_OBJECT, golden::resultReply(true)},
            {"refused by the gate", PERMISSION_DENIED, golden::resultReply(true)},
            {"empty reply", OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<ScriptedTransport> transport = new ScriptedTransport;
        transport->status = c.status;
        transport->replyBytes = c.reply;
        // All three calls go through one proxy and get the same scripted answer, so a method that
        // skipped the status or the missing result would fail under its own line.
        sp<IRemoteDesktopService> proxy = serviceProxy(transport);
        sp<IRemoteDesktopClient> none;
        Region region;
        EXPECT_FALSE(proxy->setRemoteScreenListener(none));
        EXPECT_FALSE(proxy->captureScreen(region));
        EXPECT_FALSE(proxy->clearRemoteScreenListener());
    }
}

}  // namespace
}  // namespace android::test
