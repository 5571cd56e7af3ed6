#include "CallRouter.h"

namespace android {

namespace {

struct Served {
    const Connection* connection;
    uint64_t id;
};
thread_local std::vector<Served> tServed;

}  // namespace

void CallRouter::complete(uint64_t id, status_t status, std::unique_ptr<Parcel> reply) {
    auto waiter = mWaiters.find(id);
    waiter->second->status = status;
    waiter->second->reply = std::move(reply);
    waiter->second->done = true;
    mWaiters.erase(waiter);
}

bool CallRouter::route(uint64_t parent, Incoming call, Incoming* now) {
    if (!call.oneway() && parent != 0) {
        auto waiter = mWaiters.find(parent);
        if (waiter != mWaiters.end()) {
            call.nested = true;
            waiter->second->nested.push_back(std::move(call));
            return false;
        }
    }
    ++mPending;
    if (call.oneway()) {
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
