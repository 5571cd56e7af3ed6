/*
 * Connects a process-wide handler to one StopSignals object through a non-blocking pipe. install
 * stores the write end in gSignalPipe before it sets the handlers, and wait takes one byte at a
 * time from the read end. The destructor puts gSignalPipe back to -1, which makes later writes
 * fail and lets install run again.
 */
#include "common/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rds {

namespace {

// The write end of the installed pipe, or -1; read in the handler, so lock-free.
std::atomic<int> gSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void forwardSignal(int signo) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = char(signo);
    // A full pipe drops the signal: as many are waiting as a tool will ever take.
    (void)!write(gSignalPipe.load(), &byte, 1);
    errno = saved;
}

}  // namespace

std::unique_ptr<StopSignals> StopSignals::install(std::initializer_list<int> also,
                                                  std::string* error) {
    if (gSignalPipe.load() >= 0) {
        *error = "the stop signals are caught already";
        return nullptr;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make the signal pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // From here on a return of null destroys this object, and its destructor resets gSignalPipe,
    // so a failed install can be tried again.
    std::unique_ptr<StopSignals> signals(new StopSignals(android::base::unique_fd(ends[0])));
    gSignalPipe.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool caught =
            sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
    for (int signo : also) caught = caught && sigaction(signo, &action, nullptr) == 0;
    if (!caught) {
        *error = std::string("cannot install signal handlers: ") + std::strerror(errno);
        return nullptr;
    }
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

StopSignals::~StopSignals() {
    gSignalPipe.store(-1);
}

int StopSignals::wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        char byte = 0;
        // Tried before the clock is looked at, so a waiting signal is returned even with a timeout
        // of 0.
        if (read(mRead.get(), &byte, 1) == 1) return byte;
        int wait = -1;
        if (timeout.count() >= 0) {
            // The 999 microseconds round up: 0.4 ms left becomes 1 ms, where plain truncation to 0
            // would end the wait early.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now() + std::chrono::microseconds(999));
            if (left.count() <= 0) return 0;
            wait = int(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd fd{mRead.get(), POLLIN, 0};
        // A poll that a signal interrupts returns -1, and the loop then reads the pipe again.
        if (poll(&fd, 1, wait) == 0) return 0;
    }
}

}  // namespace rds
