// Descriptors: whatever the channel and however a start ends, sessions leave none behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "SessionTest.h"

namespace android::test {

namespace {

// The open descriptors of the process that a session could have made: the framebuffer node's and
// the shared frame buffers'. Others are left out: the Java VM's threads open and close files of
// their own at any time.
size_t sessionDescriptors(const FakeFramebuffer& fb) {
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd == dirfd(dir)) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        const bool heap =
                length > 0 && std::string(target).find("mdm-remote-screen") != std::string::npos;
        if (heap || fb.isNode(fd)) ++count;
    }
    closedir(dir);
    return count;
}

enum class Cycle {
    SharedMemorySession,
    FramebufferSession,
    // Starts that the composer refuses after the framebuffer opened: each next start replaces
    // the descriptor that the one before kept.
    FramebufferRefusedStart,
    // Starts that fail to read the framebuffer's screen information, likewise.
    FramebufferUnreadable,
};

struct CycleCase {
    const char* name;
    Cycle cycle;
};

void PrintTo(const CycleCase& c, std::ostream* os) {
    *os << c.name;
}

class DescriptorCycleTest : public SessionTest, public ::testing::WithParamInterface<CycleCase> {
  protected:
    void runCycle(const Client& owner) {
        const bool framebuffer = GetParam().cycle != Cycle::SharedMemorySession;
        if (GetParam().cycle == Cycle::FramebufferUnreadable) fb->failVScreenInfoRead(1);
        const bool running = start(owner, {0, 0, SCREEN_FORMAT_UNKNOWN, framebuffer}).running;
        ASSERT_EQ(running, GetParam().cycle == Cycle::SharedMemorySession ||
                                   GetParam().cycle == Cycle::FramebufferSession);
        if (running) {
            ASSERT_TRUE(setListener(owner, new TestListener));
            owner.service->stopRemoteScreen();
        }
        closeReceivedDescriptors();
        // The composer's record of each start holds the heap it was given.
        composer->clearCalls();
    }
};

TEST_P(DescriptorCycleTest, HundredCyclesLeaveDescriptorCountUnchanged) {
    fb->setPresent(framebuffer565());
    if (GetParam().cycle == Cycle::FramebufferRefusedStart) {
        composer->setStatus(RecordingComposer::Op::StartRemoteScreen, -1);
    }
    const Client owner = connect(kOwnerPid, kOwnerUid);
    // The first cycle loads what the Java VM and the log open once for good.
    runCycle(owner);
    const size_t before = sessionDescriptors(*fb);

    for (int i = 0; i < 100; ++i) {
        runCycle(owner);
        if (HasFatalFailure()) return;
    }

    EXPECT_EQ(sessionDescriptors(*fb), before);
}

INSTANTIATE_TEST_SUITE_P(
        Channels, DescriptorCycleTest,
        ::testing::Values(CycleCase{"SharedMemory", Cycle::SharedMemorySession},
                          CycleCase{"Framebuffer", Cycle::FramebufferSession},
                          CycleCase{"FramebufferRefusedStart", Cycle::FramebufferRefusedStart},
                          CycleCase{"FramebufferUnreadable", Cycle::FramebufferUnreadable}),
        [](const auto& info) { return std::string(info.param.name); });

using DescriptorTest = SessionTest;

TEST_F(DescriptorTest, DestroyingServiceClosesItsFramebufferDescriptor) {
    fb->setPresent(framebuffer565());
    const size_t before = sessionDescriptors(*fb);

    ASSERT_TRUE(startAsHost({0, 0, SCREEN_FORMAT_UNKNOWN, true}).running);
    EXPECT_EQ(sessionDescriptors(*fb), before + 1);
    fields.reset();
    service.clear();

    EXPECT_EQ(sessionDescriptors(*fb), before);
}

TEST_F(DescriptorTest, ClientKeepsItsDescriptorAfterStop) {
    fb->setPresent(framebuffer565());
    const Client owner = connect(kOwnerPid, kOwnerUid);
    const StartReply reply = start(owner, {0, 0, SCREEN_FORMAT_UNKNOWN, true});
    ASSERT_TRUE(reply.running);

    owner.service->stopRemoteScreen();

    EXPECT_TRUE(fb->isNode(reply.fd)) << "the service closed its own descriptor, not the client's";
}

}  // namespace

}  // namespace android::test
