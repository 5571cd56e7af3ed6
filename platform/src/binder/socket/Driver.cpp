#include "Driver.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <log/log.h>

namespace android {

namespace {

constexpr const char* kTag = "binder";
constexpr uint64_t kWorkId = 1;
constexpr uint64_t kStopId = 2;
constexpr uint64_t kSweepId = 3;
constexpr uint64_t kFirstId = 16;
// Deadlines are of seconds: a sweep each second finds what passed them soon enough.
constexpr time_t kSweepSeconds = 1;

// Edge-triggered: a reader drains the socket before it lets go (see Connection).
constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

// 0, or the error that kept the set from taking fd.
int addToEpoll(int epoll, int fd, uint64_t id, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : errno;
}

// A socket that never joined the set (a process without a pool) is not in it to change: it is
// written to by whoever sends, and that is all.
void modifyInEpoll(int epoll, int fd, uint64_t id, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0 && errno != ENOENT) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "epoll cannot change socket %d: %s", fd,
                            strerror(errno));
    }
}

bool makeAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void signal(int eventFd, uint64_t count) {
    ssize_t n;
    do {
        n = write(eventFd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
}

}  // namespace

Driver& Driver::get() {
    static Driver* driver = new Driver;
    return *driver;
}

Driver::Driver()
    : mEpoll(epoll_create1(EPOLL_CLOEXEC)),
      mWorkFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)),
      mStopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      mSweepFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
      mNextId(kFirstId) {
    // Edge-triggered sweeps, so that one thread, not the whole pool, wakes for each tick.
    const itimerspec every{{kSweepSeconds, 0}, {kSweepSeconds, 0}};
    const bool ready = mEpoll.ok() && mWorkFd.ok() && mStopFd.ok() && mSweepFd.ok() &&
                       addToEpoll(mEpoll.get(), mWorkFd.get(), kWorkId, EPOLLIN) == 0 &&
                       addToEpoll(mEpoll.get(), mStopFd.get(), kStopId, EPOLLIN) == 0 &&
                       addToEpoll(mEpoll.get(), mSweepFd.get(), kSweepId, EPOLLIN | EPOLLET) == 0 &&
                       timerfd_settime(mSweepFd.get(), 0, &every, nullptr) == 0;
    // Without them no call would ever be served: the process cannot take part in binder.
    LOG_ALWAYS_FATAL_IF(!ready, "the binder transport cannot start: %s", strerror(errno));
}

status_t Driver::publish(const std::string& path, const sp<IBinder>& root) {
    sockaddr_un address;
    if (root == nullptr || !makeAddress(path, &address)) return BAD_VALUE;
    base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) return -errno;
    auto bindTo = [&] {
        return bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    };
    if (bindTo() < 0) {
        if (errno != EADDRINUSE) return -errno;
        // A socket file is there: take its place only if nobody answers on it.
        const base::unique_fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return ALREADY_EXISTS;
        }
        if (unlink(path.c_str()) < 0 || bindTo() < 0)
            return errno == EEXIST ? ALREADY_EXISTS : -errno;
    }
    std::lock_guard<std::mutex> lock(mLock);
    const uint64_t id = mNextId;
    int error = 0;
    if (chmod(path.c_str(), 0666) < 0 || listen(fd.get(), SOMAXCONN) < 0) {
        error = errno;
    } else {
        error = addToEpoll(mEpoll.get(), fd.get(), id, EPOLLIN);
    }
    if (error != 0) {
        unlink(path.c_str());
        return -error;
    }
    mStopping = false;
    ++mNextId;
    mListeners[id] = Listener{std::move(fd), path, root};
    return OK;
}

sp<IBinder> Driver::connect(const std::string& path, status_t* status) {
    status_t ignored;
    if (status == nullptr) status = &ignored;
    sockaddr_un address;
    if (!makeAddress(path, &address)) {
        *status = BAD_VALUE;
        return nullptr;
    }
    base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) {
        *status = -errno;
        return nullptr;
    }
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        *status = (errno == ENOENT || errno == ECONNREFUSED) ? NAME_NOT_FOUND : -errno;
        return nullptr;
    }
    sp<Connection> connection = adopt(std::move(fd), nullptr, false);
    sp<IBinder> root = connection != nullptr ? connection->rootProxy() : nullptr;
    *status = root != nullptr ? OK : DEAD_OBJECT;
    return root;
}

sp<Connection> Driver::adopt(base::unique_fd fd, const sp<IBinder>& root, bool accepted) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) < 0 ||
        (accepted && !mAdmission.join(credentials.pid, credentials.uid))) {
        return nullptr;
    }
    sp<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const uint64_t id = mNextId++;
        connection =
                new Connection(this, id, std::move(fd), credentials.pid, credentials.uid, root);
        mConnections[id] = connection;
        if (accepted) mAdmitted[id] = credentials.uid;
        if (!mWatching) return connection;
    }
    connection->watch();
    return connection;
}

void Driver::setMaxThreads(size_t count) {
    std::lock_guard<std::mutex> lock(mLock);
    mMaxThreads = count > 0 ? count : 1;
}

void Driver::startThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mPoolStarted) return;
        mPoolStarted = true;
        mStopping = false;
        // Counted before they run, so that a reader who asks at once already sees a pool.
        mLooping += int(mMaxThreads);
        for (size_t i = 0; i < mMaxThreads; ++i) mThreads.emplace_back([this] { loop(); });
    }
    watchConnections();
}

void Driver::joinThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        // A thread that comes after shutdown() (a daemon told to stop while its binder threads
        // were still starting) would wait on a pool that nobody wakes again.
        if (mStopping) return;
        ++mLooping;
    }
    watchConnections();
    loop();
}

void Driver::watchConnections() {
    std::vector<sp<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mWatching) return;
        mWatching = true;
        for (auto& entry : mConnections) connections.push_back(entry.second);
    }
    // Edge-triggered, and a socket that already holds data is reported as it joins.
    for (const sp<Connection>& connection : connections) connection->watch();
}

void Driver::loop() {
    while (!mStopping) {
        epoll_event event;
        // One event at a time: a thread that serves a long call holds no other socket's turn.
        if (epoll_wait(mEpoll.get(), &event, 1, -1) != 1 || mStopping) continue;
        const uint64_t id = event.data.u64;
        if (id == kWorkId) {
            runQueued();
            continue;
        }
        if (id == kSweepId) {
            sweep();
            continue;
        }
        if (id == kStopId) continue;
        sp<Connection> connection;
        int listenFd = -1;
        sp<IBinder> root;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto listener = mListeners.find(id);
            if (listener != mListeners.end()) {
                listenFd = listener->second.fd.get();
                root = listener->second.root;
            } else {
                auto found = mConnections.find(id);
                if (found != mConnections.end()) connection = found->second;
            }
        }
        if (listenFd >= 0) {
            acceptFrom(id, listenFd, root);
        } else if (connection != nullptr) {
            if ((event.events & EPOLLOUT) != 0) connection->onWritable();
            if ((event.events & ~uint32_t(EPOLLOUT)) != 0) {
                connection->onReadable((event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
            }
        }
    }
    std::lock_guard<std::mutex> lock(mLock);
    --mLooping;
    mLoopingCv.notify_all();
}

void Driver::acceptFrom(uint64_t id, int listenFd, const sp<IBinder>& root) {
    for (;;) {
        base::unique_fd fd;
        switch (mAdmission.accept(listenFd, &fd)) {
            case Admission::Accepted::CLIENT:
                adopt(std::move(fd), root, true);
                continue;
            case Admission::Accepted::NONE:
                return;
            case Admission::Accepted::REST: {
                // Level-triggered, the listener would wake the pool again at once.
                std::lock_guard<std::mutex> lock(mLock);
                auto listener = mListeners.find(id);
                if (listener != mListeners.end() && !listener->second.resting) {
                    listener->second.resting = true;
                    modifyInEpoll(mEpoll.get(), listenFd, id, 0);
                }
                return;
            }
        }
    }
}

void Driver::sweep() {
    uint64_t ticks;
    // Whoever takes the tick sweeps; another thread woken by the same tick finds none.
    if (read(mSweepFd.get(), &ticks, sizeof ticks) != sizeof ticks) return;
    std::vector<sp<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto& entry : mListeners) {
            if (!entry.second.resting) continue;
            entry.second.resting = false;
            modifyInEpoll(mEpoll.get(), entry.second.fd.get(), entry.first, EPOLLIN);
        }
        connections.reserve(mConnections.size());
        for (auto& entry : mConnections) connections.push_back(entry.second);
    }
    const auto now = Connection::Clock::now();
    for (const sp<Connection>& connection : connections) connection->checkDeadlines(now);
}

void Driver::queue(const sp<Connection>& connection, Incoming call) {
    push(Work{connection, std::move(call), {}});
}

void Driver::deliver(DeathNotices notices) {
    if (notices.empty()) return;
    if (!hasPool()) {
        notices.deliver();
        return;
    }
    push(Work{nullptr, {}, std::move(notices)});
}

void Driver::push(Work work) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mWork.push_back(std::move(work));
    }
    signal(mWorkFd.get(), 1);
}

void Driver::runQueued() {
    uint64_t count;
    // Each piece of work is one count of the semaphore: whoever takes the count takes it.
    if (read(mWorkFd.get(), &count, sizeof count) != sizeof count) return;
    Work work;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mWork.empty()) return;
        work = std::move(mWork.front());
        mWork.pop_front();
    }
    if (work.connection != nullptr) {
        work.connection->serve(std::move(work.call));
    } else {
        work.notices.deliver();
    }
}

void Driver::forget(uint64_t id) {
    sp<Connection> connection;
    uid_t uid = 0;
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mConnections.find(id);
        if (found == mConnections.end()) return;
        // Dropped after the lock, by the declaration order above.
        connection = std::move(found->second);
        mConnections.erase(found);
        auto counted = mAdmitted.find(id);
        if (counted != mAdmitted.end()) {
            admitted = true;
            uid = counted->second;
            mAdmitted.erase(counted);
        }
    }
    if (admitted) mAdmission.leave(uid);
}

int Driver::watch(int fd, uint64_t id) {
    return addToEpoll(mEpoll.get(), fd, id, kConnectionEvents);
}

void Driver::watchWrites(int fd, uint64_t id, bool writes) {
    modifyInEpoll(mEpoll.get(), fd, id, kConnectionEvents | (writes ? uint32_t(EPOLLOUT) : 0));
}

void Driver::unwatch(int fd) {
    // A socket that never joined the set has nothing to leave.
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

size_t Driver::connectionCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnections.size();
}

void Driver::shutdown() {
    std::vector<std::thread> threads;
    std::map<uint64_t, Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
        threads.swap(mThreads);
        listeners.swap(mListeners);
    }
    signal(mStopFd.get(), 1);
    // No new clients; the descriptors stay open until no pool thread can be accepting on them.
    for (auto& entry : listeners) ::shutdown(entry.second.fd.get(), SHUT_RDWR);
    // Ending the connections first wakes every thread that waits for a reply, pool threads
    // among them, so that the pool can be joined.
    closeConnections();
    for (std::thread& thread : threads) thread.join();
    {
        std::unique_lock<std::mutex> lock(mLock);
        mLoopingCv.wait(lock, [this] { return mLooping == 0; });
    }
    for (auto& entry : listeners) {
        unwatch(entry.second.fd.get());
        entry.second.fd.reset();
        unlink(entry.second.path.c_str());
    }
    // Clients accepted while the pool was stopping.
    closeConnections();
    // What the pool left undone: calls are dropped, and death notices (also those that the
    // dropped calls let go) are delivered here, as no pool thread is left to take them.
    for (;;) {
        std::deque<Work> work;
        {
            std::lock_guard<std::mutex> lock(mLock);
            work.swap(mWork);
        }
        if (work.empty()) break;
        for (Work& item : work) {
            if (item.connection != nullptr) {
                item.connection->discard(std::move(item.call));
            } else {
                item.notices.deliver();
            }
        }
    }
    uint64_t count;
    while (read(mWorkFd.get(), &count, sizeof count) == sizeof count) {
    }
    while (read(mStopFd.get(), &count, sizeof count) == sizeof count) {
    }
    // Stopping stays set until the next publish() or startThreadPool(), so that a late
    // joinThreadPool() returns at once.
    std::lock_guard<std::mutex> lock(mLock);
    mPoolStarted = false;
    mWatching = false;
}

void Driver::closeConnections() {
    std::vector<sp<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto& entry : mConnections) connections.push_back(entry.second);
    }
    for (const sp<Connection>& connection : connections) connection->end(nullptr);
}

}  // namespace android
