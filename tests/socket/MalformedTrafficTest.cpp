// Raw bytes on the host's socket: the frames that the transport answers, byte for byte, and the
// malformed ones, each of which ends only the connection that carried it, with one log line.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include <cstring>

#include "LogCapture.h"
#include "RawFrames.h"
#include "SocketFixture.h"

namespace android::test {
namespace {

using namespace rds::rawframe;

// A parcel with two descriptor objects whose second lies beyond the parcel's 8 bytes: its first
// descriptor is taken before the second is found wrong.
Bytes secondDescriptorOutside() {
    const Bytes fdAt0 = Bytes().u32(Parcel::kTagFd).u32(0);
    return parcel(fdAt0, 2, Bytes().u32(0).u32(kFd).u64(0).u32(8).u32(kFd).u64(1));
}

// A connection that writes bytes of the test's choosing.
class RawConnection {
  public:
    explicit RawConnection(const std::string& path) {
        mFd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) mFd.reset();
    }

    // Sends bytes in one message, with that many descriptors (of /dev/null) attached.
    bool send(const Bytes& bytes, int fdCount = 0) {
        std::vector<base::unique_fd> owned;
        std::vector<int> fds;
        for (int i = 0; i < fdCount; ++i) {
            owned.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            fds.push_back(owned.back());
        }
        return sendWithDescriptors(mFd, bytes.bytes(), fds);
    }

    // Reads exactly size bytes, at most timeoutMs.
    bool read(size_t size, std::vector<uint8_t>* out, int timeoutMs = 5000) {
        out->clear();
        while (out->size() < size) {
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) return false;
            uint8_t buffer[4096];
            const ssize_t n = recv(mFd, buffer, std::min(sizeof buffer, size - out->size()), 0);
            if (n <= 0) return false;
            out->insert(out->end(), buffer, buffer + n);
        }
        return true;
    }

    // True once the host closed its end (what it sent before is skipped), at most timeoutMs.
    bool waitForEnd(int timeoutMs = 5000) {
        for (;;) {
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) return false;
            uint8_t buffer[4096];
            const ssize_t n = recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }

    // Neither closed by the host nor sent anything.
    bool quiet() const {
        pollfd p{mFd, POLLIN, 0};
        return mFd >= 0 && poll(&p, 1, 0) == 0;
    }

    bool connected() const { return mFd >= 0; }

  private:
    base::unique_fd mFd;
};

class MalformedTrafficTest : public SocketFixture {};

TEST_F(MalformedTrafficTest, WellFormedFramesGetTheseExactReplies) {
    RawConnection raw(mPath);
    ASSERT_TRUE(raw.connected());
    std::vector<uint8_t> got;

    ASSERT_TRUE(raw.send(transaction(7, 0, IBinder::PING_TRANSACTION)));
    const Bytes pong = reply(7, OK);
    // header (magic, REPLY, 24 bytes of body, no descriptors), id 7, status 0, 0, empty parcel
    ASSERT_EQ(40u, pong.size());
    ASSERT_TRUE(raw.read(pong.size(), &got));
    EXPECT_EQ(pong.bytes(), got);

    // A one-way call has no reply: the next bytes are the answer to the ECHO after it.
    ASSERT_TRUE(raw.send(frame(kTransaction, Bytes().u64(8)
                                                     .u64(0)
                                                     .u64(0)
                                                     .u32(RECORD)
                                                     .u32(IBinder::FLAG_ONEWAY)
                                                     .append(parcel(Bytes().i32(5))))));
    ASSERT_TRUE(raw.send(transaction(9, 0, ECHO, parcel(Bytes().i32(41)))));
    // 42, then this process's pid and uid as the kernel reported them
    const Bytes echoed = reply(9, OK, parcel(Bytes().i32(42).i32(getpid()).i32(int32_t(getuid()))));
    ASSERT_TRUE(raw.read(echoed.size(), &got));
    EXPECT_EQ(echoed.bytes(), got);
    // One-way calls keep their order among themselves only: the ECHO may have been served on
    // another thread before the RECORD was.
    EXPECT_TRUE(mHost->waitForRecords(1, 5000));
    EXPECT_EQ(std::vector<int32_t>{5}, mHost->records());

    // A status travels in the reply: an unknown code.
    ASSERT_TRUE(raw.send(transaction(10, 0, 0x00abcdef)));
    const Bytes unknown = reply(10, UNKNOWN_TRANSACTION);
    ASSERT_TRUE(raw.read(unknown.size(), &got));
    EXPECT_EQ(unknown.bytes(), got);
}

struct Malformed {
    const char* what;
    Bytes bytes;
    int fdsAttached;
    const char* reason;  // the log line's last part
};

std::vector<Malformed> malformedCases() {
    const Bytes ping = transactionBody(1, 0, IBinder::PING_TRANSACTION);
    // A binder object at offset 0: its tag and its index in the object table.
    const Bytes binderAt0 = Bytes().u32(Parcel::kTagBinder).u32(0);
    const Bytes fdAt0 = Bytes().u32(Parcel::kTagFd).u32(0);
    const Bytes fdThenBinder = Bytes().u32(Parcel::kTagFd).u32(0).u32(Parcel::kTagBinder).u32(1);
    return {
            {"garbage", Bytes().text("this is not a frame at all"), 0, "garbage frame"},
            {"length beyond the maximum",
             Bytes().u32(kMagic).u32(kTransaction).u32(1024 * 1024 - 16 + 1).u32(0), 0,
             "frame of 1048577 bytes, beyond the maximum"},
            {"more descriptors than a frame may carry", frame(kTransaction, ping), 65,
             "too many descriptors"},
            {"more descriptors announced than a frame may carry", frame(kTransaction, ping, 65), 0,
             "too many descriptors"},
            {"descriptors announced but not sent", frame(kTransaction, ping, 1), 0,
             "descriptors announced but not sent"},
            {"descriptors that no frame announces", frame(kTransaction, ping), 1,
             "descriptors without a frame"},
            {"descriptors that no object names", frame(kTransaction, ping, 1), 1,
             "descriptors that no object names"},
            {"unknown kind", frame(9, Bytes()), 0, "frame of unknown kind 9"},
            {"truncated transaction", frame(kTransaction, Bytes().u64(1)), 0,
             "truncated transaction"},
            {"transaction to a handle never handed out", transaction(1, 42, ECHO), 0,
             "transaction to unknown handle 42"},
            {"object naming a handle never handed out",
             transaction(1, 0, RETURN,
                         parcel(binderAt0, 1, Bytes().u32(0).u32(kReceiverBinder).u64(7))),
             0, "handle 7 was never handed out"},
            {"object table that the bytes do not record",
             transaction(
                     1, 0, RETURN,
                     parcel(Bytes().u32(0).u32(0), 1, Bytes().u32(0).u32(kSenderBinder).u64(1))),
             0, "object table does not match the parcel"},
            {"object outside the parcel",
             transaction(1, 0, RETURN,
                         parcel(binderAt0, 1, Bytes().u32(4).u32(kSenderBinder).u64(1))),
             0, "object table does not match the parcel"},
            {"object of unknown type",
             transaction(1, 0, RETURN, parcel(binderAt0, 1, Bytes().u32(0).u32(4).u64(1))), 0,
             "object of unknown type 4"},
            {"descriptor object without its descriptor",
             transaction(1, 0, TAKE_FD, parcel(fdAt0, 1, Bytes().u32(0).u32(kFd).u64(0))), 0,
             "descriptor objects do not match the descriptors"},
            // Frames whose descriptors were taken, in part, before the frame was found wrong.
            {"a descriptor object, then one outside the parcel",
             transaction(1, 0, IBinder::PING_TRANSACTION, secondDescriptorOutside(), 2), 2,
             "object table does not match the parcel"},
            {"a descriptor object, then a descriptor that no object names",
             transaction(1, 0, TAKE_FD, parcel(fdAt0, 1, Bytes().u32(0).u32(kFd).u64(0)), 2), 2,
             "descriptors that no object names"},
            {"a descriptor object, then a handle never handed out",
             transaction(1, 0, RETURN,
                         parcel(fdThenBinder, 2,
                                Bytes().u32(0).u32(kFd).u64(0).u32(8).u32(kReceiverBinder).u64(7)),
                         1),
             1, "handle 7 was never handed out"},
            {"parcel sizes that do not add up",
             frame(kTransaction, transactionBody(1, 0, ECHO, Bytes().u32(100).u32(0))), 0,
             "parcel sizes do not add up"},
            {"reply to no call", reply(99, OK), 0, "reply to no call (id 99)"},
            {"release of a handle never handed out", frame(kRelease, Bytes().u64(5).u64(1)), 0,
             "release of unknown handle 5"},
            {"release beyond what was handed out", frame(kRelease, Bytes().u64(0).u64(1)), 0,
             "release of handle 0 beyond what it was handed"},
            {"release of the wrong size", frame(kRelease, Bytes().u64(0)), 0, "malformed release"},
    };
}

TEST_F(MalformedTrafficTest, EachCaseClosesOnlyTheOffendingConnection) {
    // Bystanders: a client that keeps calling, and a connection that says nothing.
    const sp<IBinder> good = connectToHost();
    ASSERT_NE(good, nullptr);
    RawConnection idle(mPath);
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(waitUntil([] { return ProcessState::self()->connectionCount() == 3; }));

    const std::string prefix = "closing the connection to pid=" + std::to_string(getpid()) +
                               " uid=" + std::to_string(getuid()) + ": ";
    for (const Malformed& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        const int fdsBefore = openFdCount();
        LogCapture log(false);
        {
            RawConnection bad(mPath);
            ASSERT_TRUE(bad.connected());
            ASSERT_TRUE(bad.send(c.bytes, c.fdsAttached));
            EXPECT_TRUE(bad.waitForEnd()) << "the host kept the connection";
        }
        EXPECT_EQ(std::vector<std::string>{prefix + c.reason}, log.texts("binder"));
        // Nothing of the bad connection stays: not its socket, not the descriptors it sent.
        EXPECT_TRUE(waitUntil([&] {
            return openFdCount() == fdsBefore && ProcessState::self()->connectionCount() == 3;
        })) << openFdCount()
            << " open, " << fdsBefore << " before";
        int32_t value = 0;
        EXPECT_EQ(OK, echo(good, 1, &value));
        EXPECT_EQ(2, value);
        EXPECT_TRUE(idle.quiet());
    }
}

// A reply is taken apart as a transaction is: one that is found wrong after its first
// descriptor was taken leaves none of them open.
TEST_F(MalformedTrafficTest, AMalformedReplyLeavesNoDescriptorOpen) {
    const int fdsBefore = openFdCount();
    LogCapture log(false);
    {
        RawConnection peer(mPath);
        ASSERT_TRUE(peer.connected());
        // CALL_BACK with the peer's own object (handle 1): the host calls it, two-way.
        const Bytes binderAt0 = Bytes().u32(Parcel::kTagBinder).u32(0).i32(5);
        ASSERT_TRUE(peer.send(transaction(
                1, 0, CALL_BACK, parcel(binderAt0, 1, Bytes().u32(0).u32(kSenderBinder).u64(1)))));
        std::vector<uint8_t> header;
        std::vector<uint8_t> body;
        ASSERT_TRUE(peer.read(kHeaderSize, &header));
        const Header call = headerAt(header.data());
        ASSERT_EQ(uint32_t(kTransaction), call.kind);
        ASSERT_TRUE(peer.read(call.length, &body));
        uint64_t callId = 0;
        memcpy(&callId, body.data(), sizeof callId);
        ASSERT_TRUE(peer.send(reply(callId, OK, secondDescriptorOutside(), 2), 2));
        EXPECT_TRUE(peer.waitForEnd()) << "the host kept the connection";
    }
    const std::string prefix = "closing the connection to pid=" + std::to_string(getpid()) +
                               " uid=" + std::to_string(getuid()) + ": ";
    EXPECT_EQ(std::vector<std::string>{prefix + "object table does not match the parcel"},
              log.texts("binder"));
    EXPECT_TRUE(waitUntil([&] { return openFdCount() == fdsBefore; }))
            << openFdCount() << " open, " << fdsBefore << " before";
}

}  // namespace
}  // namespace android::test
