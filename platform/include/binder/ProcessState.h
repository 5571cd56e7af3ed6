// The binder state of this process on the socket transport: its connections to other
// processes over Unix-domain sockets, and its threads that serve incoming transactions.
//
// A host publishes a root object on a socket path; a client connects there and gets a proxy
// for it. Objects passed in parcels become proxies on the other side, descriptors arrive as
// duplicates, and each incoming transaction is served under the sender's pid and uid as the
// kernel reported them when it connected (SO_PEERCRED), never as the sender claims.
//
// Threads. Transactions are served by the pool (startThreadPool, joinThreadPool). A thread
// that waits for a reply reads its connection itself and serves the calls that the peer makes
// back while serving it, so a client needs no pool to take a callback during its own call;
// other incoming calls go to the pool, or, in a process without one, to a waiting thread.
// A process without a pool reads its sockets only while one of its threads waits for a reply,
// so it learns of a peer's calls and death then, or once it starts a pool (as binder needs a
// looper thread for them). One-way calls to the same object are served one at a time, in the
// order they were sent.
//
// Fork. The state is made on first use and not shared with a child: a child that uses the
// transport forks before this process uses it, or execs.
//
// Death. When a connection ends (the peer closed it, even half, or died, or was cut off, which
// is logged once: something malformed, a frame that stalled, or replies it left unread), later
// calls fail with DEAD_OBJECT. Whatever the peer sent before its end is served first; then every
// proxy of that connection tells its recipients, on a thread of the pool (in a process without
// one, on the thread that found the end), and the objects that the peer held are let go.
//
// Limits. A peer that stops reading costs queued bytes up to a bound, never a thread: writes
// never wait. Buffers grow only as bytes arrive. A published socket takes at most 64
// connections of one uid and 512 in all; at the descriptor limit it refuses new clients at once
// rather than spinning. Each of these is logged once when it starts to bite.
#pragma once

#include <cstddef>
#include <string>

#include <binder/IBinder.h>

namespace android {

class ProcessState : public virtual RefBase {
  public:
    static sp<ProcessState> self();

    // The host side: listens on a Unix-domain socket at path (mode 0666: the callers'
    // permissions are asked per transaction, as binder does) and hands every client a proxy
    // for root. ALREADY_EXISTS when a live host listens there; a stale socket file is replaced.
    status_t publish(const std::string& path, const sp<IBinder>& root);
    // The client side: connects to a host's socket and returns the proxy of its root object,
    // or null with *status set (NAME_NOT_FOUND when nobody listens there).
    sp<IBinder> connect(const std::string& path, status_t* status = nullptr);

    // The size of the pool that startThreadPool starts (8 unless set).
    void setThreadPoolMaxThreadCount(size_t count);
    // Starts the pool's threads; once until shutdown().
    void startThreadPool();
    // Makes the calling thread serve transactions until shutdown(); after one, returns at once
    // until the next publish() or startThreadPool().
    void joinThreadPool();
    // Stops the pool, ends every connection and closes and removes the published sockets.
    // Afterwards the process can publish, connect and start a pool again. Not to be called
    // from a thread of the pool.
    void shutdown();

    // Open connections, for diagnostics and tests.
    size_t connectionCount() const;

  private:
    ProcessState() = default;
    ~ProcessState() override = default;
};

}  // namespace android
