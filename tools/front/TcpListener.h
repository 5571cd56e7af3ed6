// The bridge's one listening TCP socket, and the thread that accepts on it.
#pragma once

#include <android-base/unique_fd.h>

#include <functional>
#include <string>
#include <thread>

namespace rds {

// Loopback addresses: 127.0.0.0/8 and ::1. Anything else is reached from other machines.
bool isLoopback(const std::string& address);

class TcpListener {
  public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds a numeric IPv4 or IPv6 address (IPv6 only, not mapped IPv4) and port (0: any free
    // one). False with *error.
    bool open(const std::string& address, int port, std::string* error);
    int port() const { return mPort; }

    // Gives accepted each new connection's descriptor (close-on-exec, blocking, numbered
    // FD_SETSIZE or more when the descriptor limit allows), on the accepting thread, until stop.
    void start(std::function<void(android::base::unique_fd fd)> accepted);
    void stop();

  private:
    android::base::unique_fd mFd;
    int mPort = 0;
    std::thread mThread;
};

}  // namespace rds
