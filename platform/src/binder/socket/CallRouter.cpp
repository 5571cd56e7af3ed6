/*
 * Sorts incoming calls between waiting threads, busy objects' queues and immediate service. route
 * either hands a call back to be served or keeps it; after a one-way call, nextOneWay must be
 * asked for the next, or its target stays busy. ServedScope keeps a stack per thread, which
 * supplies the parent id that route matches against the waiters.
 */
#include "CallRouter.h"

#include <algorithm>

namespace android {

namespace {

struct Served {
    const Connection* connection;
    uint64_t id;
};
thread_local std::vector<Served> tServed;

}  // namespace

void CallRouter::removeWaiter(uint64_t id) {
    auto found = std::find_if(mWaiters.begin(), mWaiters.end(),
                              [id](const Waiter* waiter) { return waiter->id == id; });
    if (found == mWaiters.end()) return;
    *found = mWaiters.back();
    mWaiters.pop_back();
}

Waiter* CallRouter::waiter(uint64_t id) const {
    for (Waiter* waiter : mWaiters) {
        if (waiter->id == id) return waiter;
    }
    return nullptr;
}

void CallRouter::complete(uint64_t id, status_t status) {
    Waiter* done = waiter(id);
    done->status = status;
    done->done = true;
    // With the waiter gone, a second reply to the same id finds nobody.
    removeWaiter(id);
}

bool CallRouter::route(uint64_t parent, Incoming call, Incoming* now) {
    if (!call.oneway() && parent != 0) {
        if (Waiter* parentWaiter = waiter(parent)) {
            call.nested = true;
            parentWaiter->nested.push_back(std::move(call));
            return false;
        }
    }
    // Queued one-way calls count too, while nested ones have already returned above.
    ++mPending;
    if (call.oneway()) {
        // Of three calls to one target, the first makes an empty queue and is served; the others
        // wait in it. nextOneWay yields both in order, then erases the entry.
        auto queue = mOneWay.try_emplace(call.target.get());
        if (!queue.second) {
            queue.first->second.push_back(std::move(call));
            return false;
        }
    }
    *now = std::move(call);
    return true;
}

bool CallRouter::nextOneWay(IBinder* target, Incoming* next) {
    auto queue = mOneWay.find(target);
    if (queue == mOneWay.end()) return false;
    if (queue->second.empty()) {
        mOneWay.erase(queue);
        return false;
    }
    *next = std::move(queue->second.front());
    queue->second.pop_front();
    return true;
}

void CallRouter::end() {
    mWaiters.clear();
}

ServedScope::ServedScope(const Connection* connection, uint64_t id) {
    tServed.push_back({connection, id});
}

ServedScope::~ServedScope() {
    tServed.pop_back();
}

uint64_t ServedScope::innermost(const Connection* connection) {
    for (auto it = tServed.rbegin(); it != tServed.rend(); ++it) {
        if (it->connection == connection) return it->id;
    }
    return 0;
}

}  // namespace android
