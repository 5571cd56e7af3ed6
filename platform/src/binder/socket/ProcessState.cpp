/*
 * Passes publishing, connecting and control of the thread pool on to the one Driver of the
 * process, so every caller shares the same sockets, connections and threads.
 */
#include <binder/ProcessState.h>

#include "Driver.h"

namespace android {

sp<ProcessState> ProcessState::self() {
    // Never destroyed: pool threads may still run while the process exits.
    static ProcessState* const self = [] {
        auto* state = new ProcessState;
        // This reference is never given back, so the count cannot reach zero when the last sp
        // handed to a caller goes.
        state->incStrong(state);
        return state;
    }();
    return sp<ProcessState>(self);
}

status_t ProcessState::publish(const std::string& path, const sp<IBinder>& root) {
    return Driver::get().publish(path, root);
}

sp<IBinder> ProcessState::connect(const std::string& path, status_t* status) {
    return Driver::get().connect(path, status);
}

void ProcessState::setThreadPoolMaxThreadCount(size_t count) {
    Driver::get().setMaxThreads(count);
}

void ProcessState::startThreadPool() {
    Driver::get().startThreadPool();
}

void ProcessState::joinThreadPool() {
    Driver::get().joinThreadPool();
}

void ProcessState::shutdown() {
    Driver::get().shutdown();
}

size_t ProcessState::connectionCount() const {
    return Driver::get().connectionCount();
}

}  // namespace android
