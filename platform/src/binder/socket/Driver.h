// The process-wide half of the socket transport, behind ProcessState: the published sockets, the
// connections, and the pool whose threads wait on one epoll set for sockets that became
// readable or writable, new clients, work that a reader set aside (calls to serve, death
// notices to deliver) and the sweep that ends stalled connections.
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

#include <android-base/unique_fd.h>

#include "Admission.h"
#include "Connection.h"
#include "DeathNotices.h"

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
    // On a pool thread when there is a pool; at once (on the caller's thread) when there is
    // none, as a process without a pool has no other thread to run them.
    void deliver(DeathNotices notices);
    void forget(uint64_t id);
    // 0, or the error that kept the epoll set from taking fd.
    int watch(int fd, uint64_t id);
    void watchWrites(int fd, uint64_t id, bool writes);
    void unwatch(int fd);

  private:
    struct Listener {
        base::unique_fd fd;
        std::string path;
        sp<IBinder> root;
        bool resting = false;
    };
    struct Work {
        sp<Connection> connection;
        Incoming call;
        DeathNotices notices;
    };

    Driver();
    void loop();
    void runQueued();
    void push(Work work);
    void acceptFrom(uint64_t id, int listenFd, const sp<IBinder>& root);
    sp<Connection> adopt(base::unique_fd fd, const sp<IBinder>& root, bool accepted);
    void sweep();
    void closeConnections();
    void watchConnections();

    const base::unique_fd mEpoll;
    const base::unique_fd mWorkFd;   // a semaphore: one count per queued piece of work
    const base::unique_fd mStopFd;   // stays readable while the pool stops, for every thread
    const base::unique_fd mSweepFd;  // a timer: stalled connections and resting listeners

    Admission mAdmission;
    mutable std::mutex mLock;
    std::condition_variable mLoopingCv;
    uint64_t mNextId;
    std::map<uint64_t, sp<Connection>> mConnections;
    std::map<uint64_t, uid_t> mAdmitted;  // accepted connections, counted by mAdmission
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
