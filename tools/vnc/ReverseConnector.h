// RFB's reverse connection: the bridge dials a viewer that listens (vncviewer -listen) instead
// of waiting for one, and stays the RFB server on that socket. The connection is kept up: when
// the viewer cannot be reached, refuses or leaves, it is dialled again after a wait that doubles
// from kFirstWait up to kMaxWait, each wait drawn from its upper half so that devices that lost
// the same viewer do not come back in step. Only a viewer that stayed kSteady resets the wait,
// so a listener that takes the connection and closes it at once is never dialled in a loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <android-base/unique_fd.h>

namespace rds {

struct ReverseTarget {
    std::string host;  // a numeric address or a name
    int port = 5500;   // where vncviewer -listen waits by default
};

// Parses HOST, HOST:PORT, [IPV6] or [IPV6]:PORT (a bare IPv6 address has no port); false with
// *error.
bool parseReverseTarget(const std::string& text, ReverseTarget* target, std::string* error);
// Whether the target is on this machine without any name being looked up ("localhost" or a
// loopback address).
bool isLoopbackTarget(const ReverseTarget& target);

class ReverseConnector {
  public:
    static constexpr std::chrono::milliseconds kFirstWait{500};
    static constexpr std::chrono::milliseconds kMaxWait{30000};
    static constexpr std::chrono::seconds kSteady{10};
    static constexpr std::chrono::seconds kConnectTime{10};

    // serve takes a connected socket (and the numeric address it reached) in every case, and
    // says whether a viewer came of it; gone() must follow once that viewer has left. While
    // mayDial says no (the bridge has no daemon to show), nobody is dialled only to be refused:
    // it is asked again every kFirstWait.
    using Serve = std::function<bool(android::base::unique_fd fd, const std::string& address)>;

    ReverseConnector(ReverseTarget target, std::function<bool()> mayDial, Serve serve);
    ~ReverseConnector();
    ReverseConnector(const ReverseConnector&) = delete;
    ReverseConnector& operator=(const ReverseConnector&) = delete;

    void start();
    // Ends a wait, a dial under way or the wait for the viewer to leave, and joins the thread.
    // Safe to repeat.
    void stop();
    // The viewer that serve let in has left. Any thread.
    void gone();

  private:
    void run();
    // A connected socket, or none with *error; *address is what it reached.
    android::base::unique_fd dial(std::string* address, std::string* error);
    // Connects fd to address within kConnectTime, looking every kLook for a stop.
    bool connectWithin(int fd, const sockaddr* address, socklen_t length, std::string* error);
    // Waits until stopped or pred holds or the time is up; false once stopped.
    bool waitFor(std::chrono::milliseconds time, const std::function<bool()>& pred);

    const ReverseTarget mTarget;
    const std::string mName;  // "HOST port N", for the log
    const std::function<bool()> mMayDial;
    const Serve mServe;
    std::mt19937 mRandom;

    std::mutex mLock;
    std::condition_variable mWake;
    bool mStopping = false;
    bool mViewerGone = false;
    std::thread mThread;
};

}  // namespace rds
