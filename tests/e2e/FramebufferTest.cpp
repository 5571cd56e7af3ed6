// The framebuffer channel across processes: a daemon with a simulated device, and clients that
// read frames through the descriptor that the service hands over.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "Processes.h"
#include "composer/TestCard.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Whether the daemon has the simulated device's library mapped.
bool hasDeviceLibrary(const Daemon& daemon) {
    return contains(readFile("/proc/" + std::to_string(daemon.pid()) + "/maps"),
                    "librds_simulated_fb0");
}

// The picture must show the test card at its probe points.
void expectTestCard(const std::string& png, int width, int height) {
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    ASSERT_EQ(picture.width(), width);
    ASSERT_EQ(picture.height(), height);
    for (const TestCard::Probe& p : TestCard::probes()) {
        const int x = int(p.x * width);
        const int y = int(p.y * height);
        const Rgba got = picture.at(x, y);
        EXPECT_EQ(got, p.colour) << p.name << " at " << x << "," << y << " is " << int(got.r) << ","
                                 << int(got.g) << "," << int(got.b);
    }
}

struct LayoutCase {
    const char* layout;
    const char* format;  // the format code's name, as the client reports it
    const char* pixels;  // the layout from the reply, as the client reports it
};

class FramebufferLayoutTest : public ::testing::TestWithParam<LayoutCase> {
  protected:
    RuntimeDir mDir;
};

// The device is larger than the panel, so the picture's size tells which channel served it. A
// layout read with another's offsets swaps or scrambles the bars; a 24-bit device read with a
// 32-bit stride shears them.
TEST_P(FramebufferLayoutTest, CapturesThroughTheDeviceInItsOwnLayout) {
    const LayoutCase& c = GetParam();
    Daemon daemon(mDir, {"--panel", "90x160", "--framebuffer", std::string("120x200:") + c.layout});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    EXPECT_TRUE(hasDeviceLibrary(daemon));
    Client client(mDir);

    const std::string fb0 = mDir.file("fb0.png");
    const Result r =
            client.run({"--socket", daemon.socket(), "capture", "-o", fb0, "--prefer-fb0"});
    ASSERT_EQ(r.exitCode, 0) << r.err << daemon.log();
    EXPECT_TRUE(contains(r.out, std::string("120x200 ") + c.format +
                                        " frame from the framebuffer device (" + c.pixels + ")"))
            << r.out;
    expectTestCard(fb0, 120, 200);
    EXPECT_TRUE(contains(daemon.log(), "RemoteDesktopService : FB0 Selected to capture screens"))
            << daemon.log();

    const std::string shm = mDir.file("shm.png");
    const Result s = client.run({"--socket", daemon.socket(), "capture", "-o", shm});
    ASSERT_EQ(s.exitCode, 0) << s.err << daemon.log();
    EXPECT_TRUE(contains(s.out, "90x160 RGBA_8888 frame from shared memory")) << s.out;
    expectTestCard(shm, 90, 160);
}

INSTANTIATE_TEST_SUITE_P(
        Layouts, FramebufferLayoutTest,
        ::testing::Values(LayoutCase{"rgba8888", "UNKNOWN", "32-bit R0:8 G8:8 B16:8 A24:8"},
                          LayoutCase{"bgra8888", "BGRA_8888", "32-bit R16:8 G8:8 B0:8 A24:8"},
                          LayoutCase{"rgb565", "RGB_565", "16-bit R11:5 G5:6 B0:5"},
                          LayoutCase{"rgb888", "UNKNOWN", "24-bit R0:8 G8:8 B16:8"}),
        [](const auto& info) { return std::string(info.param.layout); });

// Without the option the daemon is the one it always was: no device library in it, and a
// client that prefers the device meets the service's fallback to shared memory.
TEST(FramebufferOptionTest, WithoutItThereIsNoDevice) {
    RuntimeDir dir;
    Daemon daemon(dir, {"--panel", "90x160"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    EXPECT_FALSE(hasDeviceLibrary(daemon));

    const std::string png = dir.file("capture.png");
    const Result r =
            Client(dir).run({"--socket", daemon.socket(), "capture", "-o", png, "--prefer-fb0"});
    ASSERT_EQ(r.exitCode, 0) << r.err << daemon.log();
    EXPECT_TRUE(contains(r.out, "90x160 RGBA_8888 frame from shared memory")) << r.out;
    expectTestCard(png, 90, 160);
    const std::string log = daemon.log();
    const size_t cannotOpen =
            log.find("E RemoteDesktopService: Cannot open framebuffer, check permission\n");
    const size_t fallback = log.find(
            "E RemoteDesktopService: RemoteDesktopService :: initFrameBufInfo() - FB0 not "
            "supported \n");
    EXPECT_NE(cannotOpen, std::string::npos) << log;
    EXPECT_NE(fallback, std::string::npos) << log;
    EXPECT_LT(cannotOpen, fallback) << log;
    EXPECT_FALSE(contains(log, "simulating the framebuffer device")) << log;
    EXPECT_FALSE(contains(log, "FB0 Selected")) << log;
}

// The device library is for the daemon alone: once loaded it takes the request and itself out of
// the environment, so that nothing the process starts simulates a device too. Other preloaded
// libraries stay.
TEST(FramebufferOptionTest, LibraryLeavesNoTraceInTheEnvironment) {
    RuntimeDir dir;
    Child probe({"/usr/bin/env",
                 std::string("LD_PRELOAD=") + RDS_SIMULATED_FB0_PATH + " /nonexistent/libother.so",
                 "RDS_SIMULATED_FRAMEBUFFER=10x10:rgb565", RDS_ENVIRONMENT_PROBE_PATH},
                {uid_t(-1), dir.file("out"), dir.file("err")});
    ASSERT_EQ(probe.wait(30s), 0) << probe.err();
    EXPECT_EQ(probe.out(),
              "LD_PRELOAD=/nonexistent/libother.so\nRDS_SIMULATED_FRAMEBUFFER=(unset)\n");
}

// A daemon that asked for a device and did not get that one stops before it serves anything.
TEST(FramebufferOptionTest, DaemonWithoutItsDeviceStops) {
    RuntimeDir dir;
    const struct {
        const char* name;
        std::vector<std::string> environment;
        const char* error;
    } kCases[] = {
            // The request is there but the library is not: the dynamic loader did not preload it.
            {"not preloaded", {"RDS_SIMULATED_FRAMEBUFFER=10x10:bgra8888"}, "cannot preload"},
            {"another device",
             {std::string("LD_PRELOAD=") + RDS_SIMULATED_FB0_PATH,
              "RDS_SIMULATED_FRAMEBUFFER=10x10:rgb565"},
             "did not set up a 10x10:bgra8888 device"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.insert(argv.end(),
                    {RDS_DAEMON_PATH, "--socket", dir.file("s"), "--framebuffer", "10x10"});
        Child daemon(argv, {uid_t(-1), dir.file("out"), dir.file("err")});
        EXPECT_EQ(daemon.wait(30s), 1) << daemon.err();
        EXPECT_TRUE(contains(daemon.err(), c.error)) << daemon.err();
        EXPECT_FALSE(contains(daemon.out(), "ready")) << daemon.out();
    }
}

// The daemon's device memory is shared with every client of a framebuffer session, and whoever
// can reopen it writable (its owner's uid, or root) could shrink it under the scan-out's mapping,
// which would kill the daemon with SIGBUS. Its size is sealed: the daemon serves on.
TEST(FramebufferPeerTest, NobodyCanShrinkTheDeviceUnderTheDaemon) {
    RuntimeDir dir;
    Daemon daemon(dir, {"--panel", "90x160", "--framebuffer", "120x200:rgb888"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string fds = "/proc/" + std::to_string(daemon.pid()) + "/fd/";
    android::base::unique_fd memory;
    for (int n = 0; n < 1024 && !memory.ok(); ++n) {
        char target[256] = {};
        if (readlink((fds + std::to_string(n)).c_str(), target, sizeof target - 1) > 0 &&
            contains(target, "memfd:simulated-fb0")) {
            memory.reset(open((fds + std::to_string(n)).c_str(), O_RDWR));
        }
    }
    ASSERT_GE(memory.get(), 0) << "the daemon's device memory";
    errno = 0;
    EXPECT_EQ(ftruncate(memory, 0), -1);
    EXPECT_EQ(errno, EPERM);
    memory.reset();

    const std::string png = dir.file("after.png");
    const Result r =
            Client(dir).run({"--socket", daemon.socket(), "capture", "-o", png, "--prefer-fb0"});
    ASSERT_EQ(r.exitCode, 0) << r.err << daemon.log();
    expectTestCard(png, 120, 200);
    EXPECT_EQ(daemon.stop(), 0) << daemon.log();
}

}  // namespace
}  // namespace rds::e2e
