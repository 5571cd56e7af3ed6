// Descriptors that cross between real processes: each way they arrive readable, as the
// receiver's own, unaffected by the sender closing its copy.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "SocketFixture.h"

namespace android::test {
namespace {

class DescriptorTest : public SocketFixture {};

std::string readAll(int fd) {
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

TEST_F(DescriptorTest, PeersMemfdOutlivesThePeersCopyAndThePeer) {
    const int before = openFdCount();
    {
        Peer peer("send-fd", {mPath});
        std::string line;
        ASSERT_TRUE(peer.readLine(&line));
        // The host read the bytes while serving the call.
        EXPECT_EQ("status=0 echoed=bytes from a peer", line);
        // The peer closed its descriptor after the call, then ended.
        EXPECT_EQ(0, peer.wait());
    }
    const int kept = mHost->takeKeptFd();
    ASSERT_GE(kept, 0);
    EXPECT_EQ("bytes from a peer", readAll(kept));
    close(kept);
    // The parcel's own copy was closed when the call had been served, and the connection
    // went with the peer.
    EXPECT_TRUE(waitUntil([&] { return openFdCount() == before; }))
            << openFdCount() << " open, " << before << " before";
}

TEST_F(DescriptorTest, HostsMemfdReachesThePeerAfterTheHostClosedItsOwn) {
    const int before = openFdCount();
    {
        Peer peer("take-fd", {mPath});
        std::string line;
        ASSERT_TRUE(peer.readLine(&line));
        // The host closed its memfd before the reply left; the peer read through a duplicate
        // kept past the reply, and got it close-on-exec.
        EXPECT_EQ(std::string("text=") + TestHost::kFdText + " cloexec=1", line);
        EXPECT_EQ(0, peer.wait());
    }
    EXPECT_TRUE(waitUntil([&] { return openFdCount() == before; }))
            << openFdCount() << " open, " << before << " before";
}

TEST_F(DescriptorTest, ReceivedDescriptorIsADuplicateOfTheSameFile) {
    sp<IBinder> host = connectToHost();
    ASSERT_NE(host, nullptr);
    Parcel data;
    Parcel reply;
    ASSERT_EQ(OK, host->transact(GIVE_FD, data, &reply));
    const int fd = reply.readFileDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(TestHost::kFdText, readAll(fd));
    // Owned by the reply: it goes with it.
    const int before = openFdCount();
    reply.freeData();
    EXPECT_EQ(before - 1, openFdCount());
}

}  // namespace
}  // namespace android::test
