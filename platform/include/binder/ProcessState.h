// The binder state of this process on the socket transport: its threads that serve
// transactions, and its connections to other processes.
#pragma once

#include <string>

#include <binder/IBinder.h>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    // The host side: publishes root on a Unix-domain socket at path; every client that
    // connects is handed a proxy to it.
    status_t publish(const std::string& path, const sp<IBinder>& root);
    // The client side: connects to a host's socket and returns the proxy of its root object,
    // or null with *status set (NAME_NOT_FOUND when nobody listens there).
    sp<IBinder> connect(const std::string& path, status_t* status = nullptr);

    void setThreadPoolMaxThreadCount(size_t count);
    // Starts the threads that serve incoming transactions, once.
    void startThreadPool();
    // Makes the calling thread serve transactions until shutdown().
    void joinThreadPool();
    // Stops serving, closes every connection and the published socket.
    void shutdown();
};

}  // namespace android
