// The process-wide half of the socket transport, behind ProcessState: the published sockets, the
// connections, and the pool whose threads wait on one epoll set for sockets that became
// readable, new clients and calls that a reader set aside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"

namespace android {

class Driver {
  public:
    // Made on first use and kept for the life of the process: its descriptors are not shared
    // with a child, so a child forks before using it or execs.
    static Driver& get();

    status_t publish(const std::string& path, const sp<IBinder>& root);
    sp<IBinder> connect(const std::string& path, status_t* status);
    void setMaxThreads(size_t count);
    void startThreadPool();
    void joinThreadPool();
    void shutdown();
    size_t connectionCount() const;

    // For connections.
    bool hasPool() const { return mLooping.load() > 0; }
    void queue(const sp<Connection>& connection, Incoming call);
    void forget(uint64_t id);
    void watch(int fd, uint64_t id);
    void unwatch(int fd);

  private:
    struct Listener {
        int fd;
        std::string path;
        sp<IBinder> root;
    };
    struct Work {
        sp<Connection> connection;
        Incoming call;
    };

    Driver();
    void loop();
    void runQueued();
    void acceptFrom(int listenFd, const sp<IBinder>& root);
    sp<Connection> adopt(int fd, const sp<IBinder>& root);
    void closeConnections();
    void watchConnections();

    int mEpoll;
    int mWorkFd;  // a semaphore: one count per queued call
    int mStopFd;  // stays readable while the pool stops, so that every thread sees it

    mutable std::mutex mLock;
    std::condition_variable mLoopingCv;
    uint64_t mNextId;
    std::map<uint64_t, sp<Connection>> mConnections;
    std::map<uint64_t, Listener> mListeners;
    std::deque<Work> mWork;
    std::vector<std::thread> mThreads;
    size_t mMaxThreads = 8;
    bool mPoolStarted = false;
    // Sockets join the epoll set once the process has a pool to wait on it: without one, a
    // registration only costs every peer's send.
    bool mWatching = false;
    std::atomic<bool> mStopping{false};
    std::atomic<int> mLooping{0};
};

}  // namespace android
