#include "Connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include <binder/IPCThreadState.h>
#include <log/log.h>

#include "DeathNotices.h"
#include "Driver.h"

namespace android {

using namespace socketwire;

namespace {

constexpr const char* kTag = "binder";
// Calls read but not yet served, beyond which the connection reads no more until half of them
// are done: a peer that floods one-way calls waits on its own socket, not on our memory.
constexpr size_t kMaxPendingCalls = 256;
// How long a begun frame may take to arrive whole, and how long output may wait for a peer
// that does not read, before the peer is cut off.
constexpr auto kFrameTimeout = std::chrono::seconds(10);
constexpr auto kStallTimeout = std::chrono::seconds(10);

std::string describe(const char* format, uint64_t value) {
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

Connection::Socket::~Socket() {
    driver->unwatch(fd.get());
}

Connection::Connection(Driver* driver, uint64_t id, base::unique_fd fd, pid_t peerPid,
                       uid_t peerUid, const sp<IBinder>& root)
    : mDriver(driver),
      mId(id),
      mPeerPid(peerPid),
      mPeerUid(peerUid),
      mSocket(std::make_shared<Socket>(driver, std::move(fd))),
      mHandles(root),
      mOutput([driver, id](int socketFd, bool waiting) {
          driver->watchWrites(socketFd, id, waiting);
      }) {}

Connection::~Connection() = default;

std::shared_ptr<Connection::Socket> Connection::socket() {
    std::lock_guard<std::mutex> lock(mLock);
    return mSocket;
}

void Connection::watch() {
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::OPEN || mSocket == nullptr) return;
        error = mDriver->watch(mSocket->fd.get(), mId);
    }
    if (error != 0) {
        const std::string reason = std::string("cannot wait on its socket: ") + strerror(error);
        end(reason.c_str());
    }
}

sp<IBinder> Connection::rootProxy() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mState != State::OPEN) return nullptr;
    return mHandles.proxy(0, sp<BinderTransport>(this), false);
}

// ---- Outgoing ------------------------------------------------------------------------------

status_t Connection::transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    const uint64_t parent = oneway ? 0 : ServedScope::innermost(this);
    const uint64_t id = mNextCallId.fetch_add(1);
    const auto fixed = [&](Writer& w) {
        w.u64(id);
        w.u64(parent);
        w.u64(handle);
        w.u32(code);
        w.u32(flags);
    };

    Waiter waiter;
    waiter.id = id;
    waiter.reply = reply;
    OutgoingFrame frame;
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::OPEN) return DEAD_OBJECT;
        const status_t status =
                encodeLocked(TRANSACTION, kTransactionFixedSize, fixed, data, &frame);
        if (status != OK) return status;
        // Registered before the frame leaves, so that no reply can beat it.
        if (!oneway) mCalls.addWaiter(&waiter);
        socket = mSocket;
    }
    const status_t status = send(*socket, std::move(frame));
    if (status != OK) {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.removeWaiter(id);
        return status;
    }
    if (oneway) return OK;
    return waitForReply(&waiter);
}

template <typename WriteFixed>
status_t Connection::encodeLocked(Kind kind, size_t fixedSize, const WriteFixed& writeFixed,
                                  const Parcel& parcel, OutgoingFrame* out) {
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
            fixedSize + kParcelFixedSize + kObjectSize * objects.size() + parcel.dataSize();
    if (kHeaderSize + bodySize > kMaxFrameSize || fdCount > kMaxFds) return FAILED_TRANSACTION;

    out->bytes.reserve(kHeaderSize + bodySize);
    Writer w(&out->bytes);
    w.u32(kMagic);
    w.u32(kind);
    w.u32(uint32_t(bodySize));
    w.u32(uint32_t(fdCount));
    writeFixed(w);
    w.u32(uint32_t(parcel.dataSize()));
    w.u32(uint32_t(objects.size()));
    mHandles.writeObjects(parcel, this, w, &out->fds);
    w.bytes(parcel.data(), parcel.dataSize());
    return OK;
}

status_t Connection::send(const Socket& socket, OutgoingFrame frame) {
    std::string failure;
    bool waiting = false;
    const status_t status = mOutput.send(socket.fd.get(), std::move(frame), &waiting, &failure);
    if (status == DEAD_OBJECT) {
        end(failure.empty() ? nullptr : failure.c_str());
        return DEAD_OBJECT;
    }
    if (status != OK) return status;
    // With no pool to wait for the socket to drain, the sender waits for it itself.
    if (waiting && !mDriver->hasPool()) return flushWithoutPool(socket.fd.get());
    return OK;
}

status_t Connection::flushWithoutPool(int fd) {
    const auto deadline = Clock::now() + kStallTimeout;
    while (mOutput.waiting()) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        if (left.count() <= 0 || (poll(&p, 1, int(left.count())) < 0 && errno != EINTR)) {
            end("the peer stopped reading");
            return DEAD_OBJECT;
        }
        std::string failure;
        if (mOutput.flush(fd, &failure) != OK) {
            end(failure.empty() ? nullptr : failure.c_str());
            return DEAD_OBJECT;
        }
    }
    return OK;
}

void Connection::sendReply(uint64_t id, status_t status, const Parcel& reply) {
    auto fixedFor = [id](status_t s) {
        return [id, s](Writer& w) {
            w.u64(id);
            w.i32(s);
            w.u32(0);
        };
    };
    OutgoingFrame frame;
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // An ending connection still answers: a peer that half-closed waits for its replies.
        if (mState == State::CLOSED) return;
        socket = mSocket;
        const status_t encoded =
                encodeLocked(REPLY, kReplyFixedSize, fixedFor(status), reply, &frame);
        if (encoded != OK) {
            // A reply that cannot travel fails the call, as binder fails an oversized one.
            frame = OutgoingFrame();
            const status_t failed =
                    encodeLocked(REPLY, kReplyFixedSize, fixedFor(encoded), Parcel(), &frame);
            if (failed != OK) return;
        }
    }
    send(*socket, std::move(frame));
}

status_t Connection::waitForReply(Waiter* waiter) {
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
        if (mState != State::OPEN) {
            mCalls.removeWaiter(waiter->id);
            return DEAD_OBJECT;
        }
        if (!mReading && !mPaused) {
            // Nobody reads the socket: this thread does, as the cheapest way to its reply.
            mReading = true;
            const std::shared_ptr<Socket> socket = mSocket;
            lock.unlock();
            readAsWaiter(socket);
            lock.lock();
            continue;
        }
        mCv.wait(lock);
    }
    return waiter->status;
}

void Connection::readAsWaiter(const std::shared_ptr<Socket>& socket) {
    std::vector<Incoming> calls;
    readFrames(*socket, true, false, &calls);
    for (Incoming& call : calls) {
        if (mDriver->hasPool()) {
            mDriver->queue(this, std::move(call));
        } else {
            serve(std::move(call));
        }
    }
}

void Connection::releaseHandle(uint64_t handle) {
    uint64_t count = 0;
    bool unused = false;
    std::shared_ptr<Socket> socket;
    {
        // Declared first so that it goes after the lock: it may be the last reference.
        sp<BpBinder> newer;
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::OPEN) return;
        count = mHandles.forgetProxy(handle, &newer);
        unused = mHandles.unused();
        socket = mSocket;
    }
    // A client that let go of everything is done with the connection: it would otherwise stay
    // open on both sides for the life of the process, and count against the client's uid.
    if (unused) {
        end(nullptr);
        return;
    }
    if (count == 0) return;
    OutgoingFrame frame;
    Writer w(&frame.bytes);
    w.u32(kMagic);
    w.u32(RELEASE);
    w.u32(kReleaseSize);
    w.u32(0);
    w.u64(handle);
    w.u64(count);
    send(*socket, std::move(frame));
}

// ---- Incoming ------------------------------------------------------------------------------

void Connection::onReadable(bool mayHaveEnded) {
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::OPEN || mPaused) return;
        if (mReading) {
            // The reader goes round once more before it lets go: the event is not lost.
            mReadPending = true;
            return;
        }
        mReading = true;
        socket = mSocket;
    }
    std::vector<Incoming> calls;
    readFrames(*socket, false, mayHaveEnded, &calls);
    for (size_t i = 1; i < calls.size(); ++i) mDriver->queue(this, std::move(calls[i]));
    if (!calls.empty()) serve(std::move(calls[0]));
}

void Connection::onWritable() {
    const std::shared_ptr<Socket> socket = this->socket();
    if (socket == nullptr) return;
    std::string failure;
    if (mOutput.flush(socket->fd.get(), &failure) != OK)
        end(failure.empty() ? nullptr : failure.c_str());
}

void Connection::readFrames(const Socket& socket, bool wait, bool drain,
                            std::vector<Incoming>* calls) {
    std::string failure;
    bool paused = false;
    bool peerClosed = false;
    // What an earlier read left whole goes first: a pause may have left frames behind.
    bool ok = takeFrames(calls, &paused, &failure);
    bool unused = false;
    for (;;) {
        while (ok && !paused && !peerClosed) {
            const FrameInput::Read result = mInput.readFrom(socket.fd.get(), wait, &failure);
            wait = false;
            if (result == FrameInput::Read::END) {
                peerClosed = true;
            } else if (result == FrameInput::Read::FAILED) {
                ok = false;
            } else if (result == FrameInput::Read::EMPTY) {
                break;
            } else {
                ok = takeFrames(calls, &paused, &failure);
                // A short read proves the socket empty, unless an end of stream that came with
                // the last bytes may wait behind them.
                if (result == FrameInput::Read::DRAINED && !drain) break;
            }
        }
        // Ended while still reading, so that no other reader meets the same bad bytes.
        if (!ok || peerClosed) end(failure.empty() ? nullptr : failure.c_str(), peerClosed);
        std::lock_guard<std::mutex> lock(mLock);
        if (ok && !paused && !peerClosed && mReadPending && mState == State::OPEN) {
            // Another event came meanwhile, maybe the peer's end: once more, to the end.
            mReadPending = false;
            drain = true;
            continue;
        }
        // The socket is edge-triggered: the role goes only once it is known to be empty.
        mReading = false;
        mReadPending = false;
        mPaused = paused && mState == State::OPEN;
        mCv.notify_all();
        unused = mUnused && mState == State::OPEN;
        if (mState == State::OPEN && !unused) return;
        break;
    }
    // The peer let go of the last object of a client that holds no proxy any more.
    if (unused) end(nullptr);
    finishIfDone();
}

bool Connection::takeFrames(std::vector<Incoming>* calls, bool* paused, std::string* failure) {
    for (;;) {
        Header header;
        const uint8_t* body = nullptr;
        FdList fds;
        if (!mInput.next(&header, &body, &fds, failure)) return failure->empty();
        if (!takeFrame(header, body, fds, calls, paused, failure)) return false;
        if (*paused) return true;
    }
}

bool Connection::takeFrame(const Header& header, const uint8_t* body, FdList& fds,
                           std::vector<Incoming>* calls, bool* paused, std::string* failure) {
    Reader r(body, header.length);
    switch (header.kind) {
        case TRANSACTION: {
            if (r.remaining() < kTransactionFixedSize + kParcelFixedSize) {
                *failure = "truncated transaction";
                return false;
            }
            // Declared before the lock, so that a parcel that failed goes after it.
            Incoming call;
            std::vector<Parcel::Object> dropped;
            call.id = r.u64();
            const uint64_t parent = r.u64();
            const uint64_t handle = r.u64();
            call.code = r.u32();
            call.flags = r.u32();
            call.data = std::make_unique<Parcel>();
            std::lock_guard<std::mutex> lock(mLock);
            call.target = mHandles.exported(handle);
            if (call.target == nullptr) {
                *failure = describe("transaction to unknown handle %" PRIu64, handle);
                return false;
            }
            if (!mHandles.readParcel(r, fds, sp<BinderTransport>(this), call.data.get(), &dropped,
                                     failure)) {
                return false;
            }
            Incoming now;
            if (mCalls.route(parent, std::move(call), &now)) {
                calls->push_back(std::move(now));
            } else {
                mCv.notify_all();
            }
            *paused = mCalls.pending() >= kMaxPendingCalls;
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
            // Declared before the lock, so that what the reply held goes after it when its
            // caller wants none or the reply is malformed.
            Parcel unwanted;
            std::vector<Parcel::Object> dropped;
            std::lock_guard<std::mutex> lock(mLock);
            Waiter* waiter = mCalls.waiter(id);
            if (waiter == nullptr) {
                *failure = describe("reply to no call (id %" PRIu64 ")", id);
                return false;
            }
            // Straight into the caller's parcel, which its thread leaves alone while it waits.
            Parcel* out = waiter->reply != nullptr ? waiter->reply : &unwanted;
            if (!mHandles.readParcel(r, fds, sp<BinderTransport>(this), out, &dropped, failure)) {
                return false;
            }
            mCalls.complete(id, status);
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
            if (!mHandles.release(handle, count, &released, failure)) return false;
            mUnused = mHandles.unused();
            return true;
        }
        default:
            *failure = describe("frame of unknown kind %" PRIu64, header.kind);
            return false;
    }
}

void Connection::serve(Incoming call) {
    for (;;) {
        const bool oneway = call.oneway();
        {
            ServedScope served(this, call.id);
            ScopedCallingIdentity identity(mPeerPid, mPeerUid);
            Parcel reply;
            const status_t status = call.target->transact(call.code, *call.data,
                                                          oneway ? nullptr : &reply, call.flags);
            if (!oneway) sendReply(call.id, status, reply);
        }
        Incoming next;
        bool more = false;
        if (oneway) {
            std::lock_guard<std::mutex> lock(mLock);
            more = mCalls.nextOneWay(call.target.get(), &next);
        }
        // The call and what its parcel held go before the count says it is done.
        const bool counted = !call.nested;
        call = Incoming();
        if (counted) callFinished();
        if (!more) return;
        call = std::move(next);
    }
}

void Connection::discard(Incoming call) {
    call = Incoming();
    callFinished();
}

void Connection::callFinished() {
    bool resume = false;
    bool ending = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.served();
        if (mPaused && mState == State::OPEN && mCalls.pending() <= kMaxPendingCalls / 2) {
            mPaused = false;
            resume = true;
            mCv.notify_all();
        }
        ending = mState == State::ENDING;
    }
    if (ending) finishIfDone();
    // The socket may hold bytes that no new event will announce.
    if (resume && mDriver->hasPool()) onReadable(true);
}

void Connection::checkDeadlines(Clock::time_point now) {
    const char* reason = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::OPEN) return;
        // A reader may be taking the frame in right now (and owns the input meanwhile); a
        // paused one is waiting on us.
        if (!mReading && !mPaused) {
            const auto began = mInput.frameBegan();
            if (began != Clock::time_point::max() && now - began > kFrameTimeout) {
                reason = "a frame stalled";
            }
        }
    }
    const auto stalled = mOutput.stalledSince();
    if (reason == nullptr && stalled != Clock::time_point::max() && now - stalled > kStallTimeout) {
        reason = "the peer stopped reading";
    }
    if (reason != nullptr) end(reason);
}

// ---- The end -------------------------------------------------------------------------------

void Connection::end(const char* reason, bool peerClosed) {
    const sp<Connection> self(this);
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::OPEN) return;
        mState = State::ENDING;
        mCalls.end();
        socket = mSocket;
        mCv.notify_all();
    }
    if (reason != nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "closing the connection to pid=%d uid=%d: %s",
                            int(mPeerPid), int(mPeerUid), reason);
    }
    // Wakes a thread that waits on the socket, and tells a peer at fault that we are done.
    if (!peerClosed && socket != nullptr) ::shutdown(socket->fd.get(), SHUT_RDWR);
    finishIfDone();
}

void Connection::finishIfDone() {
    const sp<Connection> self(this);
    std::vector<sp<BpBinder>> proxies;
    std::vector<sp<IBinder>> objects;
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mState != State::ENDING || mReading || mCalls.pending() > 0) return;
        mState = State::CLOSED;
        mHandles.clear(&proxies, &objects);
        socket = std::move(mSocket);
        mInput.clear();
    }
    mOutput.clear();
    socket.reset();
    mDriver->forget(mId);
    mDriver->deliver(DeathNotices(std::move(proxies)));
}

}  // namespace android
