#include "front/Sniffer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "front/HttpHead.h"

namespace rds {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Greeting sniff(int fd, std::chrono::milliseconds silence, std::chrono::milliseconds requestTime) {
    Greeting g;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, int(silence.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        g.kind = Greeting::kRfb;
        return g;
    }
    if (ready < 0) return g;

    // A request usually comes in one piece; a slow one is looked at again until its head is
    // whole, the time is up or it grows too big. Between looks the socket's low-water mark
    // stands one byte above what was seen, so that the bytes already there, which stay unread,
    // do not wake the wait again at once: a peer that sends a byte and stops costs one wake-up.
    struct LowWaterMark {
        int fd;
        void set(int bytes) const { setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }
        ~LowWaterMark() { set(1); }
    } mark{fd};
    const Clock::time_point deadline = Clock::now() + requestTime;
    char buffer[kMaxHead];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return g;
        const std::string seen(buffer, size_t(got > 0 ? got : 0));
        if (!seen.empty() && seen[0] == '\x16') {
            if (seen.size() >= 2) {
                if (seen[1] == '\x03') g.kind = Greeting::kTls;
                return g;
            }
        } else if (seen.size() >= 4 && seen.compare(0, 4, "GET ") != 0 &&
                   seen.compare(0, 4, "HEAD") != 0) {
            return g;
        }
        const size_t end = seen.find("\r\n\r\n");
        if (end != std::string::npos) {
            g.head = seen.substr(0, end + 4);
            g.kind = hasHeaderToken(g.head, "Upgrade", "websocket") ? Greeting::kWebSocket
                                                                    : Greeting::kHttp;
            return g;
        }
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (seen.size() >= kMaxHead || left.count() <= 0) return g;
        // Until a new byte comes, the peer stops sending or the bridge shuts the connection
        // down, either of which ends the wait.
        mark.set(int(seen.size()) + 1);
        pollfd more{fd, POLLIN | POLLRDHUP, 0};
        if (poll(&more, 1, int(left.count()) + 1) > 0 &&
            (more.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            const ssize_t last = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
            if (last <= got || (more.revents & (POLLHUP | POLLERR)) != 0) return g;
        }
    }
}

}  // namespace rds
