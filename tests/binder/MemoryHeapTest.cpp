#include <binder/MemoryHeapBase.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace android {
namespace {

TEST(MemoryHeapTest, HeapIsASharedMemfdOfTheAskedSizeClosedWithTheLastReference) {
    int fd = -1;
    {
        sp<MemoryHeapBase> heap(new MemoryHeapBase(720 * 1280 * 2, 0, "mdm-remote-screen"));
        fd = heap->getHeapID();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(heap->getSize(), size_t(720 * 1280 * 2));
        EXPECT_STREQ(heap->getName(), "mdm-remote-screen");
        // Another mapping of the descriptor sees what the heap's owner writes.
        std::memcpy(heap->getBase(), "frame", 5);
        void* other = mmap(nullptr, heap->getSize(), PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(other, MAP_FAILED);
        EXPECT_EQ(0, std::memcmp(other, "frame", 5));
        munmap(other, heap->getSize());
        char link[64];
        char target[128] = {};
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        ASSERT_GT(readlink(link, target, sizeof(target) - 1), 0);
        // A named memfd, in RAM and closed on exec: libcutils' host ashmem would be a file in
        // /tmp instead.
        EXPECT_EQ(std::string(target).rfind("/memfd:mdm-remote-screen", 0), 0u) << target;
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(MemoryHeapTest, ZeroSizeGivesAFailedHeap) {
    sp<MemoryHeapBase> heap(new MemoryHeapBase(0, 0, "empty"));
    EXPECT_EQ(heap->getHeapID(), -1);
    EXPECT_EQ(heap->getBase(), nullptr);
    EXPECT_EQ(heap->getSize(), 0u);
}

}  // namespace
}  // namespace android
