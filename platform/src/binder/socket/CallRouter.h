// Where the calls that a connection reads go, and how many are still to be served. A reply
// goes to the thread that waits for it; a call that the peer makes while serving one of this
// process's calls goes to the thread that waits for that call (as binder routes a nested call);
// a one-way call to an object that is serving one already waits behind it; every other call is
// handed out, to the pool or to a waiting thread, to be served at once.
//
// Not locked itself: its connection's lock guards it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

namespace android {

class Connection;

// A transaction from the peer, read and translated, waiting for a thread to serve it.
struct Incoming {
    uint64_t id = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    sp<IBinder> target;
    std::unique_ptr<Parcel> data;
    // Made back into a thread of ours that waits for the peer: not counted as pending, since
    // that thread learns of the end from its own call, and its death notices need not wait.
    bool nested = false;

    bool oneway() const { return (flags & IBinder::FLAG_ONEWAY) != 0; }
};

// A thread of this process that waits for the reply to its call.
struct Waiter {
    uint64_t id = 0;
    bool done = false;
    status_t status = OK;
    // The caller's parcel, which the reader fills in when the reply comes; null when the caller
    // wants none (the reply is then read and dropped).
    Parcel* reply = nullptr;
    // Calls the peer makes while serving this one: a list, as an empty one costs no memory on
    // every call that has none.
    std::list<Incoming> nested;
};

class CallRouter {
  public:
    void addWaiter(Waiter* waiter) { mWaiters.push_back(waiter); }
    void removeWaiter(uint64_t id);
    // The thread that waits for the reply to call id, or null.
    Waiter* waiter(uint64_t id) const;
    // The reply to call id is in: its thread may go on (waiter(id) is not null).
    void complete(uint64_t id, status_t status);

    // Takes a call that was read. True when it is to be served now (it is then in *now); false
    // when a waiting thread or a busy object's queue took it.
    bool route(uint64_t parent, Incoming call, Incoming* now);
    // After a one-way call to target was served: the next one queued behind it, if any.
    bool nextOneWay(IBinder* target, Incoming* next);
    // Calls read and not yet served to their end.
    size_t pending() const { return mPending; }
    void served() { --mPending; }

    // The connection ended: nothing more will arrive. Every waiting thread wakes (and fails
    // once it has served what was routed to it).
    void end();

  private:
    // Only this process's own threads wait, a few at a time: a list costs no allocation a call.
    std::vector<Waiter*> mWaiters;
    // One-way calls to an object that is serving one already; an entry means it is busy.
    std::map<IBinder*, std::deque<Incoming>> mOneWay;
    size_t mPending = 0;
};

// The calls that this thread is serving, innermost last: a call that it makes on the same
// connection names the innermost one as its parent, so that the peer's waiting thread takes it.
class ServedScope {
  public:
    ServedScope(const Connection* connection, uint64_t id);
    ~ServedScope();
    ServedScope(const ServedScope&) = delete;
    ServedScope& operator=(const ServedScope&) = delete;

    // The id of the innermost call from connection that this thread serves, 0 for none.
    static uint64_t innermost(const Connection* connection);
};

}  // namespace android
