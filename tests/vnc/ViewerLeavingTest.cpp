// How the bridge's log shows a viewer that leaves abruptly (a browser tab closed, a viewer
// killed): "Connection reset by peer" is how viewers go, not an error. The library, behind the
// viewer's guard, sees its socket end; its "Client ... gone" stays out of the log unless
// --verbose asks for the library's progress.
#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

// Reads exactly n bytes, or fails within a few seconds.
bool readExactly(int fd, void* buffer, size_t n) {
    auto* bytes = static_cast<char*>(buffer);
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        const ssize_t got = recv(fd, bytes, n, 0);
        if (got <= 0) return false;
        bytes += got;
        n -= size_t(got);
    }
    return true;
}

bool sendAll(int fd, const void* data, size_t n) {
    return send(fd, data, n, MSG_NOSIGNAL) == ssize_t(n);
}

// A plain RFB 3.8 viewer that gets as far as asking for a frame and then resets its connection,
// with the frame's bytes unread, as a killed viewer does.
void viewAndReset(int port) {
    const android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(fd.get(), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    char version[12];
    ASSERT_TRUE(readExactly(fd, version, sizeof version));
    ASSERT_EQ(std::string(version, 12), "RFB 003.008\n");
    ASSERT_TRUE(sendAll(fd, version, sizeof version));
    uint8_t count = 0;
    ASSERT_TRUE(readExactly(fd, &count, 1));
    ASSERT_GT(count, 0);
    uint8_t types[255];
    ASSERT_TRUE(readExactly(fd, types, count));
    const uint8_t none = 1;
    ASSERT_TRUE(std::memchr(types, none, count) != nullptr);
    ASSERT_TRUE(sendAll(fd, &none, 1));
    uint32_t result = 1;
    ASSERT_TRUE(readExactly(fd, &result, 4));
    ASSERT_EQ(result, 0u);
    const uint8_t shared = 1;
    ASSERT_TRUE(sendAll(fd, &shared, 1));
    uint8_t init[24];  // width, height, pixel format, name length
    ASSERT_TRUE(readExactly(fd, init, sizeof init));
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, init + 20, 4);
    std::string name(ntohl(nameLength), '\0');
    ASSERT_TRUE(readExactly(fd, name.data(), name.size()));
    // FramebufferUpdateRequest for the whole frame, not incremental.
    const uint8_t request[10] = {3, 0, 0, 0, 0, 0, init[0], init[1], init[2], init[3]};
    ASSERT_TRUE(sendAll(fd, request, sizeof request));
    uint8_t first = 0xff;
    ASSERT_TRUE(readExactly(fd, &first, 1));  // the update has begun: the session runs
    EXPECT_EQ(first, 0);
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

class ViewerLeavingTest : public ::testing::TestWithParam<bool> {
  protected:
    RuntimeDir mDir;
};

TEST_P(ViewerLeavingTest, ResetConnectionIsNoError) {
    const bool verbose = GetParam();
    Daemon daemon(mDir, {"--panel", "64x48"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    std::vector<std::string> args = {"--grace", "0"};
    if (verbose) args.push_back("--verbose");
    VncBridge bridge(mDir, daemon.socket(), args);
    ASSERT_TRUE(bridge.waitReady()) << bridge.log();

    // The viewer's socket is closed once the library has dealt with the reset (and logged it).
    const pid_t pid = bridge.child().pid();
    auto sockets = [pid] {
        size_t count = 0;
        for (const std::string& d : openDescriptors(pid)) count += d.find("socket:") != d.npos;
        return count;
    };
    const size_t before = sockets();
    for (int i = 0; i < 3; ++i) {
        viewAndReset(bridge.port());
        ASSERT_TRUE(waitUntil([&] { return sockets() <= before; }, 30s))
                << ::testing::PrintToString(openDescriptors(pid)) << bridge.log();
    }
    ASSERT_EQ(bridge.stop(), 0) << bridge.log();

    const std::string log = bridge.log();
    if (verbose) {
        EXPECT_NE(log.find("rdsvnc: rfb: Client 127.0.0.1 gone"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("Connection reset by peer"), std::string::npos) << log;
        EXPECT_EQ(log.find("rdsvnc: rfb: "), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Log, ViewerLeavingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Verbose") : std::string("Quiet");
                         });

}  // namespace
}  // namespace rds::e2e
