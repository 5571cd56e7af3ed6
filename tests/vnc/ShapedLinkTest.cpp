// The shaped link gives what it is asked for: a 2 Mbit/s, 80 ms round trip link carries about
// 2 Mbit/s of TCP and answers a connection after a round trip, never sooner; cut, it carries
// nothing, and it comes back when the cut ends. The rate's lower bound is loose, as a busy
// machine may send slower; the link alone sets the upper bound and the least round trip.
#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ShapedLink.h"

namespace rds::e2e {
namespace {

using android::base::unique_fd;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 5301;

// A TCP socket of namespace ns: a socket stays in the namespace of the thread that made it.
unique_fd socketIn(const std::string& ns) {
    unique_fd s;
    std::thread([&] {
        const unique_fd nsFd(open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) {
            s.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        }
    }).join();
    return s;
}

sockaddr_in bridgeAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    inet_pton(AF_INET, ShapedLink::kBridgeAddress, &a.sin_addr);
    return a;
}

// Connects from the viewer's side within timeout; the socket, and in took how long it took.
unique_fd connectFromViewer(const ShapedLink& link, std::chrono::milliseconds timeout,
                            Clock::duration& took) {
    unique_fd s = socketIn(link.viewerNamespace());
    if (s < 0) return {};
    fcntl(s, F_SETFL, O_NONBLOCK);
    const sockaddr_in a = bridgeAddress();
    const auto start = Clock::now();
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 && errno != EINPROGRESS) {
        return {};
    }
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    if (poll(&p, 1, int(timeout.count())) != 1 ||
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return {};
    }
    took = Clock::now() - start;
    fcntl(s, F_SETFL, 0);
    return s;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST(ShapedLinkTest, CarriesTheRateAndTheDelayAskedAndNothingWhileCut) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    RuntimeDir dir;
    ShapedLink link(dir);
    ASSERT_TRUE(link.build());
    ASSERT_TRUE(link.shape(ShapedLink::Direction::kToViewer, {2000, 40, 0}));
    ASSERT_TRUE(link.shape(ShapedLink::Direction::kToBridge, {0, 40, 0}));

    const unique_fd listener = socketIn(link.bridgeNamespace());
    ASSERT_GE(listener, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in a = bridgeAddress();
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    // The first connection also waits for the neighbours' addresses, which cross the link too.
    Clock::duration took{};
    ASSERT_GE(connectFromViewer(link, 5s, took), 0);
    const unique_fd viewer = connectFromViewer(link, 5s, took);
    ASSERT_GE(viewer, 0);
    EXPECT_GE(ms(took), 79.0);
    EXPECT_LE(ms(took), 200.0);
    accept(listener, nullptr, nullptr);
    const unique_fd bridge(accept(listener, nullptr, nullptr));
    ASSERT_GE(bridge, 0);

    // 4 s of the bridge sending as fast as it can; the rate is counted from the first byte's
    // arrival to the last's, once TCP's start is over (the first second).
    std::thread sender([&] {
        const std::string block(16384, 'x');
        const auto end = Clock::now() + 4s;
        while (Clock::now() < end && send(bridge, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
        shutdown(bridge, SHUT_WR);
    });
    long counted = 0;
    Clock::time_point from{}, to{};
    char buffer[65536];
    const auto start = Clock::now();
    for (ssize_t n; (n = read(viewer, buffer, sizeof(buffer))) > 0;) {
        to = Clock::now();
        if (to - start < 1s) continue;
        if (from == Clock::time_point{}) from = to;
        counted += n;
        if (to - start > 10s) break;
    }
    sender.join();
    const double mbit = counted * 8 / ms(to - from) / 1000;
    EXPECT_LE(mbit, 2.2) << counted << " bytes in " << ms(to - from) << " ms";
    EXPECT_GE(mbit, 1.4) << counted << " bytes in " << ms(to - from) << " ms";

    ASSERT_TRUE(link.cut(true));
    EXPECT_LT(connectFromViewer(link, 1s, took), 0) << "a connection crossed the cut link";
    ASSERT_TRUE(link.cut(false));
    EXPECT_GE(connectFromViewer(link, 5s, took), 0);
}

}  // namespace
}  // namespace rds::e2e
