// Descriptors that cross between real processes: each way they arrive readable, as the
// receiver's own, unaffected by the sender closing its copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "SocketFixture.h"

namespace android::test {
namespace {

class DescriptorTest : public SocketFixture {};

// How many of this process's descriptors are open on the file that `file` describes.
int openCopies(const struct stat& file) {
    int copies = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
        struct stat other {};
        if (entry->d_name[0] != '.' && fstatat(dirfd(dir), entry->d_name, &other, 0) == 0 &&
            other.st_dev == file.st_dev && other.st_ino == file.st_ino) {
            ++copies;
        }
    }
    closedir(dir);
    return copies;
}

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
    base::unique_fd kept = mHost->takeKeptFd();
    ASSERT_GE(kept.get(), 0);
    EXPECT_EQ("bytes from a peer", readAll(kept));
    kept.reset();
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
    struct stat file {};
    ASSERT_EQ(0, fstat(fd, &file));
    // The host is this process: its reply held a copy of its own until that reply had left,
    // which may be after this one arrived.
    EXPECT_TRUE(waitUntil([&] { return openCopies(file) == 1; })) << openCopies(file) << " copies";
    // Owned by the reply: it goes with it.
    const int before = openFdCount();
    reply.freeData();
    EXPECT_EQ(before - 1, openFdCount());
    EXPECT_EQ(0, openCopies(file));
}

}  // namespace
}  // namespace android::test
