// systemd's readiness notice (Type=notify), received on a datagram socket of the test's own as
// systemd would: READY=1 from the main process once it serves, STOPPING=1 when it stops, for
// the daemon and for the bridge, with $NOTIFY_SOCKET a path or an abstract name.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "Processes.h"

namespace rds::e2e {
namespace {

struct Notice {
    std::string text;
    pid_t sender;  // from the kernel's credentials, as NotifyAccess=main checks them
};

// A notification socket as the service manager makes one, bound to name ("/path" or "@name").
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& name) : mName(name) {
        mFd.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        setsockopt(mFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') address.sun_path[0] = 0;
        mBound = bind(mFd, reinterpret_cast<sockaddr*>(&address),
                      socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    bool bound() const { return mBound; }
    // The wrapper that starts a program with $NOTIFY_SOCKET naming this socket.
    std::vector<std::string> wrapper() const { return {"/usr/bin/env", "NOTIFY_SOCKET=" + mName}; }

    std::optional<Notice> next(std::chrono::milliseconds timeout) {
        pollfd ready{mFd, POLLIN, 0};
        if (poll(&ready, 1, int(timeout.count())) != 1) return std::nullopt;
        char text[4096];
        iovec part{text, sizeof text};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = recvmsg(mFd, &message, MSG_DONTWAIT);
        if (size < 0) return std::nullopt;
        Notice notice{std::string(text, size_t(size)), -1};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                notice.sender = credentials.pid;
            }
        }
        return notice;
    }

  private:
    std::string mName;
    android::base::unique_fd mFd;
    bool mBound = false;
};

std::vector<std::string> notifyNames(const RuntimeDir& dir) {
    return {dir.file("notify"), "@rds-e2e-notify-" + std::to_string(getpid())};
}

TEST(ServiceNotifyTest, DaemonIsReadyWhenItServesAndSaysWhenItStops) {
    RuntimeDir dir;
    Client client(dir);
    for (const std::string& name : notifyNames(dir)) {
        SCOPED_TRACE(name);
        NotifySocket manager(name);
        ASSERT_TRUE(manager.bound()) << std::strerror(errno);
        Daemon daemon(dir, {}, "rds.sock", manager.wrapper());
        const std::optional<Notice> ready = manager.next(60s);
        ASSERT_TRUE(ready.has_value()) << daemon.log();
        EXPECT_EQ(ready->text, "READY=1\nSTATUS=serving on " + daemon.socket());
        EXPECT_EQ(ready->sender, daemon.pid());
        // Ready means serving: a client needs no wait of its own.
        EXPECT_EQ(client.run({"--socket", daemon.socket(), "info"}).exitCode, 0) << daemon.log();
        EXPECT_FALSE(manager.next(0ms).has_value()) << "more than one notice while serving";

        daemon.child().signal(SIGTERM);
        const std::optional<Notice> stopping = manager.next(30s);
        ASSERT_TRUE(stopping.has_value()) << daemon.log();
        EXPECT_EQ(stopping->text, "STOPPING=1");
        EXPECT_EQ(stopping->sender, daemon.pid());
        EXPECT_EQ(daemon.stop(), 0) << daemon.log();
    }
}

// Without a service manager nothing is sent; with a NOTIFY_SOCKET that leads nowhere the daemon
// says so and serves all the same.
TEST(ServiceNotifyTest, DaemonServesWhenTheNoticeCannotGo) {
    RuntimeDir dir;
    Client client(dir);
    const std::string nowhere[] = {dir.file("no-such-socket"), "relative/name", "@"};
    for (const std::string& name : nowhere) {
        SCOPED_TRACE(name);
        Daemon daemon(dir, {}, "rds.sock", {"/usr/bin/env", "NOTIFY_SOCKET=" + name});
        ASSERT_TRUE(daemon.waitReady()) << daemon.log();
        EXPECT_EQ(client.run({"--socket", daemon.socket(), "info"}).exitCode, 0);
        EXPECT_EQ(daemon.stop(), 0) << daemon.log();
        EXPECT_NE(daemon.log().find(" W remotedesktopd: "), std::string::npos) << daemon.log();
    }
}

TEST(ServiceNotifyTest, BridgeIsReadyWhenItListens) {
    RuntimeDir dir;
    for (const std::string& name : notifyNames(dir)) {
        SCOPED_TRACE(name);
        NotifySocket manager(name);
        ASSERT_TRUE(manager.bound()) << std::strerror(errno);
        std::vector<std::string> argv = manager.wrapper();
        argv.insert(argv.end(), {RDS_VNC_PATH, "--socket", dir.file("nobody.sock"), "--port", "0"});
        Child bridge(argv, {uid_t(-1), dir.file("vnc.out"), dir.file("vnc.err")});
        const std::optional<Notice> ready = manager.next(60s);
        ASSERT_TRUE(ready.has_value()) << bridge.err();
        EXPECT_EQ(ready->text, "READY=1");
        EXPECT_EQ(ready->sender, bridge.pid());

        // Ready means listening, on the port that its ready line names.
        const std::string out = bridge.out();
        const size_t at = out.find(" port ");
        ASSERT_NE(at, std::string::npos) << out;
        const int port = std::atoi(out.c_str() + at + 6);
        android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                << std::strerror(errno);
        fd.reset();

        bridge.signal(SIGTERM);
        const std::optional<Notice> stopping = manager.next(30s);
        ASSERT_TRUE(stopping.has_value()) << bridge.err();
        EXPECT_EQ(stopping->text, "STOPPING=1");
        EXPECT_EQ(bridge.wait(30s), 0) << bridge.err();
    }
}

}  // namespace
}  // namespace rds::e2e
