#include "vnc/ReverseConnector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <android-base/unique_fd.h>

#include "common/ToolSupport.h"
#include "front/Log.h"
#include "front/SocketIo.h"
#include "front/TcpListener.h"

namespace rds {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a dial under way looks whether the bridge is stopping.
constexpr auto kLook = 100ms;

}  // namespace

bool parseReverseTarget(const std::string& text, ReverseTarget* target, std::string* error) {
    std::string host = text;
    std::string port;
    bool hasPort = false;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            *error = "'" + text + "' has no ']' after its IPv6 address";
            return false;
        }
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                *error = "'" + text + "' has something other than ':PORT' after ']'";
                return false;
            }
            port = rest.substr(1);
            hasPort = true;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        host = text.substr(0, text.find(':'));
        port = text.substr(text.find(':') + 1);
        hasPort = true;
    }
    if (host.empty()) {
        *error = "'" + text + "' names no host";
        return false;
    }
    target->host = host;
    if (hasPort) {
        int64_t value;
        if (!parseInt(port, 1, 65535, &value)) {
            *error = "'" + port + "' is not a port (1 to 65535)";
            return false;
        }
        target->port = int(value);
    }
    return true;
}

bool isLoopbackTarget(const ReverseTarget& target) {
    return target.host == "localhost" || isLoopback(target.host);
}

ReverseConnector::ReverseConnector(ReverseTarget target, std::function<bool()> mayDial, Serve serve)
    : mTarget(std::move(target)),
      mName(mTarget.host + " port " + std::to_string(mTarget.port)),
      mMayDial(std::move(mayDial)),
      mServe(std::move(serve)),
      mRandom(std::random_device{}()) {}

ReverseConnector::~ReverseConnector() {
    stop();
}

void ReverseConnector::start() {
    mThread = std::thread([this] { run(); });
}

void ReverseConnector::stop() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
}

void ReverseConnector::gone() {
    // Under the lock: the caller is a viewer's thread of the library, which nothing joins, and
    // the object may go as soon as the lock is free.
    std::lock_guard<std::mutex> guard(mLock);
    mViewerGone = true;
    mWake.notify_all();
}

bool ReverseConnector::waitFor(std::chrono::milliseconds time, const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mLock);
    mWake.wait_for(lock, time, [&] { return mStopping || pred(); });
    return !mStopping;
}

void ReverseConnector::run() {
    std::chrono::milliseconds wait = kFirstWait;
    bool failing = false;  // the last dial failed and said so
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) return;
            mViewerGone = false;
        }
        if (!mMayDial()) {
            if (!waitFor(kFirstWait, [] { return false; })) return;
            continue;
        }
        std::string address;
        std::string error;
        android::base::unique_fd fd = dial(&address, &error);
        if (!fd.ok()) {
            // Once for a run of failures: a viewer that is away for a day costs no log.
            if (!failing) {
                vncLog("cannot reach the listening viewer at %s: %s; dialling it again, waiting "
                       "up to %lld s between tries",
                       mName.c_str(), error.c_str(),
                       static_cast<long long>(
                               std::chrono::duration_cast<std::chrono::seconds>(kMaxWait).count()));
            }
            failing = true;
        } else {
            vncLog("connected to the listening viewer at %s port %d", address.c_str(),
                   mTarget.port);
            failing = false;
            if (mServe(std::move(fd), address)) {
                const Clock::time_point since = Clock::now();
                if (!waitFor(std::chrono::hours(24 * 365), [this] { return mViewerGone; })) return;
                if (Clock::now() - since >= kSteady) wait = kFirstWait;
                vncLog("the listening viewer at %s left; dialling it again", mName.c_str());
            }
        }
        // Upper half of the wait, at random.
        std::uniform_int_distribution<long long> half(wait.count() / 2, wait.count());
        if (!waitFor(std::chrono::milliseconds(half(mRandom)), [] { return false; })) return;
        wait = std::min(wait * 2, kMaxWait);
    }
}

android::base::unique_fd ReverseConnector::dial(std::string* address, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status =
            getaddrinfo(mTarget.host.c_str(), std::to_string(mTarget.port).c_str(), &hints, &found);
    if (status != 0) {
        *error = gai_strerror(status);
        return {};
    }
    android::base::unique_fd connected;
    for (addrinfo* a = found; a != nullptr && !connected.ok(); a = a->ai_next) {
        android::base::unique_fd fd(socket(
                a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (fd < 0) {
            *error = std::strerror(errno);
            continue;
        }
        if (!connectWithin(fd.get(), a->ai_addr, a->ai_addrlen, error)) continue;
        // The handshake and the RFB server expect a blocking socket, as accept gives.
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        const int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        *address = peerAddress(fd.get());
        connected = std::move(fd);
    }
    freeaddrinfo(found);
    return connected;
}

bool ReverseConnector::connectWithin(int fd, const sockaddr* address, socklen_t length,
                                     std::string* error) {
    if (connect(fd, address, length) == 0) return true;
    if (errno != EINPROGRESS) {
        *error = std::strerror(errno);
        return false;
    }
    const Clock::time_point deadline = Clock::now() + kConnectTime;
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) {
                *error = "the bridge is stopping";
                return false;
            }
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, int(kLook.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            int code = 0;
            socklen_t size = sizeof code;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size);
            if (code == 0) return true;
            *error = std::strerror(code);
            return false;
        }
    }
    *error = "no answer within " + std::to_string(kConnectTime.count()) + " s";
    return false;
}

}  // namespace rds
