#include "ShapedLink.h"

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Namespaces.h"

namespace rds::e2e {
namespace {

// The filter's queue a direction: what the link holds in flight (its delay) and 250 ms more,
// about what a home router buffers, so that a sender above the rate sees its excess dropped
// instead of an ever longer wait.
long queueBytes(const LinkShape& shape) {
    if (shape.kbitPerSecond <= 0) return 0;
    return std::max(64000L, long(shape.kbitPerSecond) * 125 * (shape.delayMs + 250) / 1000);
}

const char* side(ShapedLink::Direction direction) {
    switch (direction) {
        case ShapedLink::Direction::kToViewer:
            return "LR ";
        case ShapedLink::Direction::kToBridge:
            return "RL ";
        case ShapedLink::Direction::kBoth:
            break;
    }
    return "";
}

// Reads from fd until text ends with the filter's prompt, 2 s at most.
bool readToPrompt(int fd, std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (text.size() < 7 || text.compare(text.size() - 7, 7, "VDEwf$ ") != 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) return false;
        text.append(buffer, size_t(n));
    }
    return true;
}

pid_t pidIn(const std::string& path) {
    const std::string text = readFile(path);
    return text.empty() ? -1 : pid_t(std::atoi(text.c_str()));
}

// Whether pid is gone or only waits for its parent (init, as it made itself a daemon).
bool ended(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

}  // namespace

ShapedLink::ShapedLink(const RuntimeDir& dir) : mDir(dir), mSuffix(std::to_string(getpid())) {}

ShapedLink::~ShapedLink() {
    std::vector<pid_t> pids;
    for (const char* name : {"filter.pid", "bridge.pid", "viewer.pid"}) {
        const pid_t pid = pidIn(file(name));
        if (pid > 0 && kill(pid, SIGTERM) == 0) pids.push_back(pid);
    }
    waitUntil(
            [&] {
                for (const pid_t pid : pids) {
                    if (!ended(pid)) return false;
                }
                return true;
            },
            5s);
    for (const std::string& ns : {bridgeNamespace(), viewerNamespace()}) sh("ip netns del " + ns);
}

std::vector<std::string> ShapedLink::onBridgeSide() const {
    return {"/usr/sbin/ip", "netns", "exec", bridgeNamespace()};
}

std::vector<std::string> ShapedLink::onViewerSide() const {
    return {"/usr/sbin/ip", "netns", "exec", viewerNamespace()};
}

bool ShapedLink::build() {
    std::vector<std::string> steps;
    for (const bool bridge : {true, false}) {
        const std::string ns = bridge ? bridgeNamespace() : viewerNamespace();
        const std::string name = bridge ? "bridge" : "viewer";
        const std::string tap = std::string(bridge ? "rdslb" : "rdslv") + mSuffix;
        steps.insert(steps.end(),
                     {"ip netns add " + ns, "ip -n " + ns + " link set lo up",
                      "ip netns exec " + ns + " vde_switch -d -s " + file(name + ".switch") +
                              " -t " + tap + " -p " + file(name + ".pid"),
                      // The switch makes its tap after it has gone to the background.
                      "for i in $(seq 50); do ip -n " + ns + " link show " + tap +
                              " && break; sleep 0.1; done",
                      "ip -n " + ns + " addr add " + (bridge ? kBridgeAddress : kViewerAddress) +
                              "/24 dev " + tap,
                      "ip -n " + ns + " link set " + tap + " up"});
    }
    steps.push_back("wirefilter --daemon -v " + file("bridge.switch") + ":" +
                    file("viewer.switch") + " -M " + file("filter") + " --pidfile " +
                    file("filter.pid"));
    if (!runSteps(steps)) return false;
    if (!waitUntil([&] { return command("showinfo"); }, 10s)) {
        ADD_FAILURE() << "the link's filter does not answer on " << file("filter");
        return false;
    }
    return true;
}

bool ShapedLink::shape(Direction direction, const LinkShape& shape) {
    const std::string to = side(direction);
    for (const int i : {0, 1}) {
        if (direction == Direction::kBoth || int(direction) == i) mShapes[i] = shape;
    }
    return command("bandwidth " + to + std::to_string(long(shape.kbitPerSecond) * 125)) &&
           command("chanbufsize " + to + std::to_string(queueBytes(shape))) &&
           command("delay " + to + std::to_string(shape.delayMs)) &&
           command("loss " + to + std::to_string(shape.lossPercent));
}

bool ShapedLink::cut(bool down) {
    if (down) return command("loss 100");
    return command("loss LR " + std::to_string(mShapes[0].lossPercent)) &&
           command("loss RL " + std::to_string(mShapes[1].lossPercent));
}

// One session of the filter's management socket a command: the banner, the command, its
// status line ("1000 Success", or an error's code and words).
bool ShapedLink::command(const std::string& line) {
    android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = file("filter");
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    std::string text;
    if (!readToPrompt(fd, text)) return false;
    const std::string request = line + "\n";
    if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return false;
    text.clear();
    if (!readToPrompt(fd, text)) return false;
    if (text.find("1000 Success") != std::string::npos) return true;
    ADD_FAILURE() << "the link's filter did not take \"" << line << "\": " << text;
    return false;
}

}  // namespace rds::e2e
