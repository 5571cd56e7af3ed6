// How a tool meets the signals that stop it (the daemon, rdsctl and rdsvnc alike): a handler
// writes the signal's number into a pipe, which the tool's own thread reads when it chooses
// (waiting with a timeout, or polling the pipe beside its other descriptors). A handler runs in
// whichever thread the kernel picks, so no thread of the process needs a mask of its own: the
// threads of a Java VM or of a library may block or unblock what they like. A mask-and-sigwait
// scheme depends on every thread keeping the signals blocked; one that does not (a VM started
// without -Xrs unblocks SIGINT, SIGTERM and SIGHUP in its threads) takes the signal with its
// default action, and the process dies without stopping its session. A handler that only writes
// a byte is also all that is safe to run in a signal handler.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>

namespace rds {

class StopSignals {
  public:
    // Catches SIGINT, SIGTERM and those of also (SIGHUP, say), and ignores SIGPIPE (a peer's end
    // is seen as EPIPE). One at a time in a process: null with *error when one is installed
    // already or the handlers cannot be set. Installed before any thread starts, no thread can
    // meet a stop signal with its default action.
    static std::unique_ptr<StopSignals> install(std::initializer_list<int> also,
                                                std::string* error);
    // The signals stay caught until the process ends; those that come later are dropped, and
    // another StopSignals may be installed.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The next signal that came (its number), waiting at most timeout for it, forever when
    // timeout is negative; 0 when none came in time. Signals come out in the order they came.
    int wait(std::chrono::milliseconds timeout);
    // Readable while a signal waits to be taken with wait(): for a tool's own poll loop.
    int fd() const { return mRead.get(); }

  private:
    explicit StopSignals(android::base::unique_fd read) : mRead(std::move(read)) {}

    // The pipe's write end is not owned by anything and never closed: a handler on another
    // thread that has just read its number may still write to it, which must never reach a
    // descriptor that was given the same number since.
    android::base::unique_fd mRead;
};

}  // namespace rds
