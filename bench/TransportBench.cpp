// Round trips between two processes: a two-way call through the socket transport against a raw
// socketpair ping-pong that moves the same bytes between the same two processes, in alternating
// blocks of one run, with both processes on one CPU and on two (see Placement.h).
//
// The child is forked before any thread exists. It serves both sides: a raw echo thread per
// socketpair, and the transport's pool behind a published host object.
//
//   transport_bench [--cpus=A,B] [Google Benchmark flags]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "Alternation.h"
#include "Placement.h"
#include "RawEcho.h"
#include "Summary.h"
#include "WireShape.h"

namespace rds::bench {
namespace {

using namespace android;

constexpr uint32_t kEcho = IBinder::FIRST_CALL_TRANSACTION;
constexpr uint32_t kTakeFd = IBinder::FIRST_CALL_TRANSACTION + 1;

// The child's end of the transport calls. Each answer depends on what arrived, so the caller can
// tell that the payload got through: the number plus one, or 1 for a valid descriptor.
class BenchHost : public BBinder {
  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        switch (code) {
            case kEcho:
                return reply->writeInt32(data.readInt32() + 1);
            case kTakeFd:
                return reply->writeInt32(data.readFileDescriptor() >= 0 ? 1 : 0);
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }
};

// Both calls answer with one int32.
Shape smallCallShape() {
    // Must write the same types as BM_SmallCall and BenchHost do, or the raw side would move a
    // different number of bytes from the call it is compared with.
    Parcel data, reply;
    data.writeInt32(41);
    reply.writeInt32(42);
    return callShape(data, reply);
}

Shape fdCallShape(int fd) {
    Parcel data, reply;
    data.writeFileDescriptor(fd);
    reply.writeInt32(1);
    return callShape(data, reply);
}

// What the benchmark functions need from run. The CPUs and the memfd are set before the fork; the
// child's pid, the raw sockets and the host are filled in afterwards, in the parent only.
struct Session {
    Cpus cpus;
    pid_t child = -1;
    android::base::unique_fd rawSmall;
    android::base::unique_fd rawFd;
    android::base::unique_fd memfd;
    sp<IBinder> host;
};
// Global because Google Benchmark passes a benchmark function nothing but its State.
Session gSession;

template <typename Call>
void compare(benchmark::State& state, RawRoundTrip raw, Call call) {
    const auto placement = Placement(state.range(0));
    // Pinned on each entry, as the benchmark before may have used the other placement. A failure
    // marks the run as failed, which Summary carries into the exit status.
    if (!place(placement, gSession.cpus, {gSession.child})) {
        state.SkipWithError("cannot pin the processes");
        return;
    }
    state.SetLabel(placementName(placement));
    alternate(state, "raw round trip", raw, "transport call", call);
}

void BM_SmallCall(benchmark::State& state) {
    int32_t x = 0;
    compare(state, RawRoundTrip(gSession.rawSmall, smallCallShape()), [&] {
        Parcel data;
        Parcel reply;
        data.writeInt32(x);
        // One step checks the answer and moves on: x = 0 is sent, 1 is expected, and x is then 1
        // for the next call. If transact fails, && stops before ++x and x keeps its value.
        return gSession.host->transact(kEcho, data, &reply) == OK && reply.readInt32() == ++x;
    });
}

void BM_OneDescriptor(benchmark::State& state) {
    // The same memfd goes with both the raw request and the call, so both sides bear the kernel's
    // cost of passing a descriptor.
    compare(state, RawRoundTrip(gSession.rawFd, fdCallShape(gSession.memfd), gSession.memfd), [] {
        Parcel data;
        Parcel reply;
        data.writeFileDescriptor(gSession.memfd);
        return gSession.host->transact(kTakeFd, data, &reply) == OK && reply.readInt32() == 1;
    });
}

// These values become the "/0" and "/1" in the benchmark names that run lists, and compare casts
// them back. Reordering Placement would put the wrong label and target on the figures.
constexpr int64_t kOne = int64_t(Placement::kOneCpu);
constexpr int64_t kTwo = int64_t(Placement::kTwoCpus);
// Real time is what counts here: a round trip is partly spent waiting for the other process, which
// this process's CPU time would leave out.
BENCHMARK(BM_SmallCall)->Arg(kOne)->Arg(kTwo)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OneDescriptor)->Arg(kOne)->Arg(kTwo)->UseRealTime()->MinTime(3.0);

// The child's whole life; the result is its exit status. The host is published before its path is
// written to ready, so the parent cannot learn of a socket that is not there yet.
int runChild(int ready, int rawSmall, int rawFd, Shape small, Shape withFd) {
    char pattern[] = "/tmp/transport-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string path = std::string(pattern) + "/host.sock";
    if (ProcessState::self()->publish(path, new BenchHost) != OK) return 1;
    ProcessState::self()->startThreadPool();
    // Detached, as nothing waits for these threads: they end when the parent closes its sockets,
    // or with the process.
    std::thread(serveRawEcho, rawSmall, small).detach();
    std::thread(serveRawEcho, rawFd, withFd).detach();
    const std::string line = path + "\n";
    if (write(ready, line.data(), line.size()) != ssize_t(line.size())) return 1;
    // The parent closing its end of the pipe is the signal to go.
    char c;
    while (read(ready, &c, 1) > 0) {
    }
    // The socket file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(pattern);
    return 0;
}

int run(int argc, char** argv) {
    std::string error;
    // Comes first so that --cpus is out of argv before Google Benchmark checks for unknown flags.
    if (!chooseCpus(&argc, argv, &gSession.cpus, &error)) {
        std::fprintf(stderr, "transport_bench: %s\n", error.c_str());
        return 2;
    }
    // This process's end of each socketpair, and the child's.
    android::base::unique_fd small, smallChild, withFd, withFdChild, ready, readyChild;
    if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &small, &smallChild) ||
        !android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &withFd, &withFdChild) ||
        !android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &ready, &readyChild)) {
        std::perror("transport_bench: socketpair");
        return 1;
    }
    gSession.memfd.reset(memfd_create("bench", MFD_CLOEXEC));
    // Both shapes are computed before the fork, so parent and child hold the same sizes. The memfd
    // has to exist by then, as fdCallShape writes it into a parcel.
    const Shape smallShape = smallCallShape();
    const Shape fdShape = fdCallShape(gSession.memfd);
    gSession.child = fork();
    if (gSession.child < 0) {
        std::perror("transport_bench: fork");
        return 1;
    }
    if (gSession.child == 0) {
        // The child must drop its copies of the parent's ends. While it held ready itself, its
        // closing read would never see the end of the stream.
        small.reset();
        withFd.reset();
        ready.reset();
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(runChild(readyChild.get(), smallChild.get(), withFdChild.get(), smallShape, fdShape));
    }
    // Likewise here: with readyChild still open, the read below would hang if the child died
    // before sending its path.
    smallChild.reset();
    withFdChild.reset();
    readyChild.reset();
    gSession.rawSmall = std::move(small);
    gSession.rawFd = std::move(withFd);

    // Read byte by byte up to the newline. A child that fails early closes its end instead, which
    // leaves path empty and host null.
    std::string path;
    char c;
    while (read(ready.get(), &c, 1) == 1 && c != '\n') path.push_back(c);
    status_t status = UNKNOWN_ERROR;
    gSession.host = path.empty() ? nullptr : ProcessState::self()->connect(path, &status);
    int exitCode = 1;
    if (gSession.host == nullptr) {
        std::fprintf(stderr, "transport_bench: the child's host is not reachable (%d)\n", status);
    } else {
        std::printf("CPUs %d and %d; small call: %zu-byte request, %zu-byte reply\n",
                    gSession.cpus.first, gSession.cpus.second, smallShape.request,
                    smallShape.reply);
        // For a raw round trip of 10 us these allow a call 11 us on one CPU and 13 us on two.
        const Target oneCpu{Target::kRatioAtMost, 1.1};
        const Target twoCpus{Target::kRatioAtMost, 1.3};
        exitCode = runAndSummarise(
                argc, argv, "two-way calls against a raw socketpair round trip of the same bytes",
                {
                        {"BM_SmallCall/0", "small parcel, one CPU", "raw", "transport", oneCpu},
                        {"BM_SmallCall/1", "small parcel, two CPUs", "raw", "transport", twoCpus},
                        {"BM_OneDescriptor/0", "one descriptor, one CPU", "raw", "transport",
                         oneCpu},
                        {"BM_OneDescriptor/1", "one descriptor, two CPUs", "raw", "transport",
                         twoCpus},
                });
    }
    gSession.host.clear();
    ProcessState::self()->shutdown();
    // Closing ready lets the child leave its read loop and clean up, so it has to come before
    // waitpid, which would otherwise wait forever.
    ready.reset();
    int childStatus = 0;
    waitpid(gSession.child, &childStatus, 0);
    // A child that crashed or returned an error fails the run even when the benchmarks themselves
    // succeeded.
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) exitCode = 1;
    return exitCode;
}

}  // namespace
}  // namespace rds::bench

int main(int argc, char** argv) {
    return rds::bench::run(argc, argv);
}
