#include "Connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include <binder/IPCThreadState.h>
#include <log/log.h>

#include "Driver.h"

namespace android {

using namespace socketwire;

namespace {

constexpr const char* kTag = "binder";
constexpr size_t kReadChunk = 64 * 1024;

// The calls that this thread is serving, innermost last: a call that it makes on the same
// connection names the innermost one as its parent, so that the peer's waiting thread takes it.
struct Served {
    const Connection* connection;
    uint64_t id;
};
thread_local std::vector<Served> tServed;

class ServedScope {
  public:
    ServedScope(const Connection* connection, uint64_t id) { tServed.push_back({connection, id}); }
    ~ServedScope() { tServed.pop_back(); }
    ServedScope(const ServedScope&) = delete;
    ServedScope& operator=(const ServedScope&) = delete;
};

std::string describe(const char* format, uint64_t value) {
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// The descriptors that came with one frame; those that no parcel took are closed.
class Connection::FdList {
  public:
    size_t size() const { return mFds.size(); }
    void add(int fd) { mFds.push_back(fd); }
    int take(size_t i) { return std::exchange(mFds[i], -1); }
    ~FdList() {
        for (int fd : mFds) {
            if (fd >= 0) ::close(fd);
        }
    }

  private:
    std::vector<int> mFds;
};

struct Connection::Waiter {
    uint64_t id = 0;
    bool done = false;
    status_t status = OK;
    std::unique_ptr<Parcel> reply;
    std::deque<Incoming> nested;  // calls the peer makes while serving this one
};

Connection::Connection(Driver* driver, uint64_t id, int fd, pid_t peerPid, uid_t peerUid,
                       const sp<IBinder>& root)
    : mDriver(driver), mId(id), mPeerPid(peerPid), mPeerUid(peerUid), mFd(fd), mIn(kReadChunk) {
    if (root != nullptr) {
        // The root stays exported for the life of the connection, whatever the peer releases.
        mExported[0].object = root;
        mExportedHandles[root.get()] = 0;
    }
}

Connection::~Connection() {
    if (mFd >= 0) {
        mDriver->unwatch(mFd);
        ::close(mFd);
    }
    for (int fd : mInFds) ::close(fd);
}

void Connection::watch() {
    // The same locks as closeFdIfIdle: the descriptor cannot close under the registration.
    std::lock_guard<std::mutex> write(mWriteLock);
    std::lock_guard<std::mutex> lock(mLock);
    if (!mDead && mFd >= 0) mDriver->watch(mFd, mId);
}

sp<IBinder> Connection::rootProxy() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mDead) return nullptr;
    Imported& entry = mImported[0];
    sp<BpBinder> proxy = entry.proxy.promote();
    if (proxy == nullptr) {
        proxy = new BpBinder(sp<BinderTransport>(this), 0);
        entry.proxy = proxy;
    }
    return proxy;
}

// ---- Outgoing ------------------------------------------------------------------------------

status_t Connection::transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    uint64_t parent = 0;
    if (!oneway) {
        for (auto it = tServed.rbegin(); it != tServed.rend(); ++it) {
            if (it->connection == this) {
                parent = it->id;
                break;
            }
        }
    }
    const uint64_t id = mNextCallId.fetch_add(1);
    std::vector<uint8_t> fixed;
    Writer w(&fixed);
    w.u64(id);
    w.u64(parent);
    w.u64(handle);
    w.u32(code);
    w.u32(flags);
    Outgoing frame;
    status_t status = encode(TRANSACTION, fixed, data, &frame);
    if (status != OK) return status;

    Waiter waiter;
    waiter.id = id;
    if (!oneway) {
        // Registered before the frame leaves, so that no reply can beat it.
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return DEAD_OBJECT;
        mWaiters[id] = &waiter;
    }
    status = send(frame);
    if (status != OK) {
        std::lock_guard<std::mutex> lock(mLock);
        mWaiters.erase(id);
        return status;
    }
    if (oneway) return OK;
    return waitForReply(&waiter, reply);
}

status_t Connection::encode(Kind kind, const std::vector<uint8_t>& fixed, const Parcel& parcel,
                            Outgoing* out) {
    const std::vector<Parcel::Object>& objects = parcel.objects();
    size_t fdCount = 0;
    for (const Parcel::Object& object : objects) {
        if (object.tag == Parcel::kTagFd) {
            // A bad descriptor would fail the whole sendmsg and look like a dead peer.
            if (fcntl(object.fd, F_GETFD) < 0) return BAD_VALUE;
            ++fdCount;
        } else if (object.binder == nullptr) {
            return BAD_VALUE;
        }
    }
    const size_t bodySize =
            fixed.size() + kParcelFixedSize + kObjectSize * objects.size() + parcel.dataSize();
    if (kHeaderSize + bodySize > kMaxFrameSize || fdCount > kMaxFds) return FAILED_TRANSACTION;

    out->bytes.reserve(kHeaderSize + bodySize);
    Writer w(&out->bytes);
    w.u32(kMagic);
    w.u32(kind);
    w.u32(uint32_t(bodySize));
    w.u32(uint32_t(fdCount));
    w.bytes(fixed.data(), fixed.size());
    w.u32(uint32_t(parcel.dataSize()));
    w.u32(uint32_t(objects.size()));
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return DEAD_OBJECT;
        for (const Parcel::Object& object : objects) {
            w.u32(uint32_t(object.offset));
            if (object.tag == Parcel::kTagFd) {
                w.u32(FD);
                w.u64(out->fds.size());
                out->fds.push_back(object.fd);
                continue;
            }
            BpBinder* proxy = object.binder->remoteBinder();
            if (proxy != nullptr && proxy->transport() == this) {
                w.u32(RECEIVER_BINDER);
                w.u64(proxy->handle());
            } else {
                w.u32(SENDER_BINDER);
                w.u64(exportLocked(object.binder));
            }
        }
    }
    w.bytes(parcel.data(), parcel.dataSize());
    return OK;
}

uint64_t Connection::exportLocked(const sp<IBinder>& object) {
    auto known = mExportedHandles.find(object.get());
    if (known != mExportedHandles.end()) {
        ++mExported[known->second].sent;
        return known->second;
    }
    const uint64_t handle = mNextHandle++;
    mExported[handle] = Exported{object, 1};
    mExportedHandles[object.get()] = handle;
    return handle;
}

status_t Connection::send(const Outgoing& frame) {
    const char* failure = nullptr;
    {
        std::lock_guard<std::mutex> lock(mWriteLock);
        if (mDead) return DEAD_OBJECT;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
        iovec iov{};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (!frame.fds.empty()) {
            const size_t size = sizeof(int) * frame.fds.size();
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(size);
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(size);
            std::copy(frame.fds.begin(), frame.fds.end(), reinterpret_cast<int*>(CMSG_DATA(cmsg)));
        }
        size_t sent = 0;
        while (sent < frame.bytes.size()) {
            iov.iov_base = const_cast<uint8_t*>(frame.bytes.data()) + sent;
            iov.iov_len = frame.bytes.size() - sent;
            const ssize_t n = sendmsg(mFd, &msg, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The send timeout: a peer that stops reading would hold this thread forever.
                if (errno == EAGAIN || errno == EWOULDBLOCK) failure = "the peer stopped reading";
                break;
            }
            sent += size_t(n);
            // The descriptors went with the first byte.
            msg.msg_control = nullptr;
            msg.msg_controllen = 0;
        }
        if (sent == frame.bytes.size()) return OK;
    }
    close(failure);
    return DEAD_OBJECT;
}

void Connection::sendReply(uint64_t id, status_t status, const Parcel& reply) {
    auto fixedFor = [id](status_t s) {
        std::vector<uint8_t> fixed;
        Writer w(&fixed);
        w.u64(id);
        w.i32(s);
        w.u32(0);
        return fixed;
    };
    Outgoing frame;
    const status_t encoded = encode(REPLY, fixedFor(status), reply, &frame);
    if (encoded == DEAD_OBJECT) return;
    if (encoded != OK) {
        // A reply that cannot travel fails the call, as binder fails an oversized one.
        frame = Outgoing();
        if (encode(REPLY, fixedFor(encoded), Parcel(), &frame) != OK) return;
    }
    send(frame);
}

status_t Connection::waitForReply(Waiter* waiter, Parcel* reply) {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        if (!waiter->nested.empty()) {
            Incoming call = std::move(waiter->nested.front());
            waiter->nested.pop_front();
            lock.unlock();
            serve(std::move(call));
            lock.lock();
            continue;
        }
        if (waiter->done) break;
        if (mDead) {
            mWaiters.erase(waiter->id);
            return DEAD_OBJECT;
        }
        if (!mReading) {
            // Nobody reads the socket: this thread does, as the cheapest way to its reply.
            mReading = true;
            lock.unlock();
            std::vector<Incoming> calls;
            readFrames(true, &calls);
            if (mDriver->hasPool()) {
                for (Incoming& call : calls) mDriver->queue(this, std::move(call));
            } else {
                for (Incoming& call : calls) serve(std::move(call));
            }
            lock.lock();
            continue;
        }
        mCv.wait(lock);
    }
    lock.unlock();
    if (reply != nullptr && waiter->reply != nullptr) {
        std::vector<Parcel::Object> objects = waiter->reply->objects();
        waiter->reply->releaseOwnedFds();
        reply->setDataAndObjects(waiter->reply->data(), waiter->reply->dataSize(),
                                 std::move(objects));
    }
    return waiter->status;
}

void Connection::releaseHandle(uint64_t handle) {
    uint64_t count = 0;
    {
        // Declared first so that it goes after the lock: it may be the last reference.
        sp<BpBinder> newer;
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return;
        auto it = mImported.find(handle);
        if (it == mImported.end()) return;
        // A newer proxy may already stand for the handle: only a dead entry goes.
        newer = it->second.proxy.promote();
        if (newer != nullptr) return;
        count = it->second.received;
        mImported.erase(it);
    }
    if (count == 0) return;
    Outgoing frame;
    Writer w(&frame.bytes);
    w.u32(kMagic);
    w.u32(RELEASE);
    w.u32(kReleaseSize);
    w.u32(0);
    w.u64(handle);
    w.u64(count);
    send(frame);
}

// ---- Incoming ------------------------------------------------------------------------------

void Connection::onReadable() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return;
        if (mReading) {
            // The reader goes round once more before it lets go: the event is not lost.
            mReadPending = true;
            return;
        }
        mReading = true;
    }
    std::vector<Incoming> calls;
    readFrames(false, &calls);
    for (size_t i = 1; i < calls.size(); ++i) mDriver->queue(this, std::move(calls[i]));
    if (!calls.empty()) serve(std::move(calls[0]));
}

void Connection::readFrames(bool wait, std::vector<Incoming>* calls) {
    for (;;) {
        bool drained = false;
        std::string failure;
        const bool ok = fill(wait, &drained, &failure) && parse(calls, &failure);
        // Ended while still reading, so that no other reader meets the same bad bytes.
        if (!ok) close(failure.empty() ? nullptr : failure.c_str());
        wait = false;
        std::lock_guard<std::mutex> lock(mLock);
        // The socket is edge-triggered: the role goes only once it is known to be empty.
        if (!ok || (drained && !mReadPending)) {
            mReading = false;
            mReadPending = false;
            mCv.notify_all();
            break;
        }
        mReadPending = false;
    }
    if (mDead) closeFdIfIdle();
}

bool Connection::fill(bool wait, bool* drained, std::string* failure) {
    if (mInStart > 0) {
        std::copy(mIn.begin() + long(mInStart), mIn.begin() + long(mInEnd), mIn.begin());
        mInEnd -= mInStart;
        mInStart = 0;
    }
    // Room for the whole frame that has begun (parse has checked its length), or a chunk.
    size_t need = kReadChunk;
    if (mInEnd >= kHeaderSize) need = std::max(need, kHeaderSize + loadHeader(mIn.data()).length);
    if (mIn.size() < need) mIn.resize(need);

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec iov{mIn.data() + mInEnd, mIn.size() - mInEnd};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(mFd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            *drained = true;
            return true;
        }
        return false;
    }
    bool gotFds = false;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* fds = reinterpret_cast<const int*>(CMSG_DATA(cmsg));
        mInFds.insert(mInFds.end(), fds, fds + count);
        gotFds = true;
    }
    // The kernel drops what does not fit the control buffer, sized for one frame's limit.
    if ((msg.msg_flags & MSG_CTRUNC) != 0 || mInFds.size() > kMaxFds) {
        *failure = "too many descriptors";
        return false;
    }
    if (n == 0) return false;
    mInEnd += size_t(n);
    // A read stops after a message with descriptors, so only a short one without proves
    // that the socket is empty.
    *drained = size_t(n) < iov.iov_len && !gotFds;
    return true;
}

bool Connection::parse(std::vector<Incoming>* calls, std::string* failure) {
    while (mInEnd - mInStart >= kHeaderSize) {
        const uint8_t* frame = mIn.data() + mInStart;
        const Header header = loadHeader(frame);
        if (header.magic != kMagic) {
            *failure = "garbage frame";
            return false;
        }
        if (header.length > kMaxFrameSize - kHeaderSize) {
            *failure = describe("frame of %" PRIu64 " bytes, beyond the maximum",
                                uint64_t(header.length) + kHeaderSize);
            return false;
        }
        if (header.fdCount > kMaxFds) {
            *failure = "too many descriptors";
            return false;
        }
        if (mInEnd - mInStart < kHeaderSize + header.length) break;
        if (mInFds.size() < header.fdCount) {
            *failure = "descriptors announced but not sent";
            return false;
        }
        FdList fds;
        for (uint32_t i = 0; i < header.fdCount; ++i) {
            fds.add(mInFds.front());
            mInFds.pop_front();
        }
        mInStart += kHeaderSize + header.length;
        if (!dispatch(header, frame + kHeaderSize, fds, calls, failure)) return false;
    }
    if (mInStart == mInEnd) {
        mInStart = mInEnd = 0;
        // Descriptors come with the first byte of their frame: with no frame begun, none
        // can be due.
        if (!mInFds.empty()) {
            *failure = "descriptors without a frame";
            return false;
        }
    }
    return true;
}

bool Connection::dispatch(const Header& header, const uint8_t* body, FdList& fds,
                          std::vector<Incoming>* calls, std::string* failure) {
    Reader r(body, header.length);
    switch (header.kind) {
        case TRANSACTION: {
            if (r.remaining() < kTransactionFixedSize + kParcelFixedSize) {
                *failure = "truncated transaction";
                return false;
            }
            Incoming call;
            call.id = r.u64();
            const uint64_t parent = r.u64();
            const uint64_t handle = r.u64();
            call.code = r.u32();
            call.flags = r.u32();
            call.data = std::make_unique<Parcel>();
            std::lock_guard<std::mutex> lock(mLock);
            auto target = mExported.find(handle);
            if (target == mExported.end()) {
                *failure = describe("transaction to unknown handle %" PRIu64, handle);
                return false;
            }
            call.target = target->second.object;
            if (!readParcel(r, fds, call.data.get(), failure)) return false;
            const bool oneway = (call.flags & IBinder::FLAG_ONEWAY) != 0;
            if (!oneway && parent != 0) {
                auto waiter = mWaiters.find(parent);
                if (waiter != mWaiters.end()) {
                    waiter->second->nested.push_back(std::move(call));
                    mCv.notify_all();
                    return true;
                }
            }
            if (oneway) {
                auto queue = mAsync.try_emplace(call.target.get());
                if (!queue.second) {
                    queue.first->second.push_back(std::move(call));
                    return true;
                }
            }
            calls->push_back(std::move(call));
            return true;
        }
        case REPLY: {
            if (r.remaining() < kReplyFixedSize + kParcelFixedSize) {
                *failure = "truncated reply";
                return false;
            }
            const uint64_t id = r.u64();
            const status_t status = r.i32();
            r.u32();
            auto parcel = std::make_unique<Parcel>();
            std::lock_guard<std::mutex> lock(mLock);
            auto waiter = mWaiters.find(id);
            if (waiter == mWaiters.end()) {
                *failure = describe("reply to no call (id %" PRIu64 ")", id);
                return false;
            }
            if (!readParcel(r, fds, parcel.get(), failure)) return false;
            waiter->second->status = status;
            waiter->second->reply = std::move(parcel);
            waiter->second->done = true;
            mWaiters.erase(waiter);
            mCv.notify_all();
            return true;
        }
        case RELEASE: {
            if (header.length != kReleaseSize || header.fdCount != 0) {
                *failure = "malformed release";
                return false;
            }
            const uint64_t handle = r.u64();
            const uint64_t count = r.u64();
            // Let go after the lock: the object's destructor may do anything.
            sp<IBinder> released;
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mExported.find(handle);
            if (it == mExported.end()) {
                *failure = describe("release of unknown handle %" PRIu64, handle);
                return false;
            }
            if (count == 0 || count > it->second.sent) {
                *failure =
                        describe("release of handle %" PRIu64 " beyond what it was handed", handle);
                return false;
            }
            it->second.sent -= count;
            if (it->second.sent == 0 && handle != 0) {
                released = std::move(it->second.object);
                mExportedHandles.erase(released.get());
                mExported.erase(it);
            }
            return true;
        }
        default:
            *failure = describe("frame of unknown kind %" PRIu64, header.kind);
            return false;
    }
}

bool Connection::readParcel(Reader& r, FdList& fds, Parcel* out, std::string* failure) {
    const uint32_t dataSize = r.u32();
    const uint32_t count = r.u32();
    if (uint64_t(count) * kObjectSize + dataSize != r.remaining()) {
        *failure = "parcel sizes do not add up";
        return false;
    }
    const uint8_t* table = r.position();
    const uint8_t* data = table + size_t(count) * kObjectSize;
    std::vector<Parcel::Object> objects;
    objects.reserve(count);
    size_t nextFd = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        Reader entry(table + size_t(i) * kObjectSize, kObjectSize);
        const uint32_t offset = entry.u32();
        const uint32_t type = entry.u32();
        const uint64_t value = entry.u64();
        if (type < SENDER_BINDER || type > FD) {
            *failure = describe("object of unknown type %" PRIu64, type);
            ok = false;
            break;
        }
        // The parcel itself must record the object there, as its reader will check.
        const uint32_t tag = type == FD ? Parcel::kTagFd : Parcel::kTagBinder;
        if (offset % 4 != 0 || uint64_t(offset) + 8 > dataSize || loadU32(data + offset) != tag ||
            loadU32(data + offset + 4) != i) {
            *failure = "object table does not match the parcel";
            ok = false;
            break;
        }
        Parcel::Object object;
        object.tag = tag;
        object.offset = offset;
        if (type == SENDER_BINDER) {
            object.binder = proxyLocked(value);
        } else if (type == RECEIVER_BINDER) {
            auto exported = mExported.find(value);
            if (exported == mExported.end()) {
                *failure = describe("handle %" PRIu64 " was never handed out", value);
                ok = false;
                break;
            }
            object.binder = exported->second.object;
        } else {
            if (value != nextFd || nextFd >= fds.size()) {
                *failure = "descriptor objects do not match the descriptors";
                ok = false;
                break;
            }
            object.fd = fds.take(nextFd++);
            object.ownsFd = true;
        }
        objects.push_back(std::move(object));
    }
    if (ok && nextFd != fds.size()) {
        *failure = "descriptors that no object names";
        ok = false;
    }
    // Even a parcel that fails takes what was made: the caller drops it after the lock.
    out->setDataAndObjects(data, dataSize, std::move(objects));
    return ok;
}

sp<IBinder> Connection::proxyLocked(uint64_t handle) {
    Imported& entry = mImported[handle];
    ++entry.received;
    sp<BpBinder> proxy = entry.proxy.promote();
    if (proxy == nullptr) {
        proxy = new BpBinder(sp<BinderTransport>(this), handle);
        entry.proxy = proxy;
    }
    return proxy;
}

void Connection::serve(Incoming call) {
    for (;;) {
        const bool oneway = (call.flags & IBinder::FLAG_ONEWAY) != 0;
        {
            ServedScope served(this, call.id);
            ScopedCallingIdentity identity(mPeerPid, mPeerUid);
            Parcel reply;
            const status_t status = call.target->transact(call.code, *call.data,
                                                          oneway ? nullptr : &reply, call.flags);
            if (!oneway) sendReply(call.id, status, reply);
        }
        if (!oneway) return;
        Incoming next;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto queue = mAsync.find(call.target.get());
            if (queue != mAsync.end()) {
                if (queue->second.empty()) {
                    mAsync.erase(queue);
                } else {
                    next = std::move(queue->second.front());
                    queue->second.pop_front();
                }
            }
        }
        if (next.target == nullptr) return;
        call = std::move(next);
    }
}

// ---- Death ---------------------------------------------------------------------------------

void Connection::close(const char* reason) {
    const sp<Connection> self(this);
    std::vector<sp<BpBinder>> proxies;
    std::map<uint64_t, Exported> exported;
    std::map<IBinder*, std::deque<Incoming>> async;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDead) return;
        mDead = true;
        for (auto& entry : mImported) {
            sp<BpBinder> proxy = entry.second.proxy.promote();
            if (proxy != nullptr) proxies.push_back(proxy);
        }
        mImported.clear();
        exported.swap(mExported);
        mExportedHandles.clear();
        async.swap(mAsync);
        mCv.notify_all();
    }
    if (reason != nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "closing the connection to pid=%d uid=%d: %s",
                            int(mPeerPid), int(mPeerUid), reason);
    }
    {
        // Wakes a reader blocked on the socket; the descriptor itself goes once it is idle.
        std::lock_guard<std::mutex> write(mWriteLock);
        std::lock_guard<std::mutex> lock(mLock);
        if (mFd >= 0) ::shutdown(mFd, SHUT_RDWR);
    }
    mDriver->forget(mId);
    closeFdIfIdle();
    for (const sp<BpBinder>& proxy : proxies) proxy->sendObituary();
}

void Connection::closeFdIfIdle() {
    std::deque<int> fds;
    {
        std::lock_guard<std::mutex> write(mWriteLock);
        std::lock_guard<std::mutex> lock(mLock);
        if (!mDead || mReading || mFd < 0) return;
        mDriver->unwatch(mFd);
        ::close(mFd);
        mFd = -1;
        fds.swap(mInFds);
        std::vector<uint8_t>().swap(mIn);
        mInStart = mInEnd = 0;
    }
    for (int fd : fds) ::close(fd);
}

}  // namespace android
