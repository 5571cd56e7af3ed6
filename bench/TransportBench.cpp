// Round trips between two processes: a two-way call through the socket transport against a raw
// socketpair ping-pong that moves the same bytes between the same two processes. Each
// comparison prints its baseline first, then the transport's figure, then the ratio of the
// medians of single round trips.
//
// The child is forked before any thread exists. It serves both sides: a raw echo thread per
// socketpair, and the transport's pool behind a published host object.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "Wire.h"

namespace android {
namespace {

using namespace socketwire;

constexpr uint32_t kEcho = IBinder::FIRST_CALL_TRANSACTION;
constexpr uint32_t kTakeFd = IBinder::FIRST_CALL_TRANSACTION + 1;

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

// The bytes that the transport moves for a call whose request and reply carry these parcels.
size_t requestBytes(const Parcel& data) {
    return kHeaderSize + kTransactionFixedSize + kParcelFixedSize +
           kObjectSize * data.objects().size() + data.dataSize();
}
size_t replyBytes(size_t replyData) {
    return kHeaderSize + kReplyFixedSize + kParcelFixedSize + replyData;
}

struct Shape {
    size_t request;
    size_t reply;
};

Shape smallCallShape() {
    Parcel data;
    data.writeInt32(41);
    return {requestBytes(data), replyBytes(sizeof(int32_t))};
}

Shape fdCallShape(int fd) {
    Parcel data;
    data.writeFileDescriptor(fd);
    return {requestBytes(data), replyBytes(sizeof(int32_t))};
}

bool readFully(int fd, uint8_t* bytes, size_t size, int* receivedFd) {
    size_t got = 0;
    while (got < size) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec iov{bytes + got, size - got};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && receivedFd) {
                memcpy(receivedFd, CMSG_DATA(c), sizeof(int));
            }
        }
        got += size_t(n);
    }
    return true;
}

bool writeFully(int fd, const uint8_t* bytes, size_t size, int passFd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{const_cast<uint8_t*>(bytes), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    return sendmsg(fd, &msg, MSG_NOSIGNAL) == ssize_t(size);
}

// The child's raw side: reads one request, closes a descriptor that came with it, answers.
void rawEcho(int fd, Shape shape) {
    std::vector<uint8_t> request(shape.request);
    std::vector<uint8_t> reply(shape.reply, 0x2a);
    for (;;) {
        int received = -1;
        if (!readFully(fd, request.data(), request.size(), &received)) return;
        if (received >= 0) close(received);
        if (!writeFully(fd, reply.data(), reply.size(), -1)) return;
    }
}

struct Session {
    int rawSmall = -1;
    int rawFd = -1;
    int memfd = -1;
    sp<IBinder> host;
};
Session gSession;

double medianMicros(std::vector<double>* samples) {
    if (samples->empty()) return 0;
    auto middle = samples->begin() + long(samples->size() / 2);
    std::nth_element(samples->begin(), middle, samples->end());
    return *middle;
}

// Alternates blocks of raw and transport round trips within one run: both meet the same load
// of the machine, and each block is long enough to run as warm as a loop of its own. The
// counters come out in the order raw_us (the baseline), transport_us, vs_raw (their ratio).
template <typename Raw, typename Transport>
void compare(benchmark::State& state, Raw raw, Transport transport) {
    constexpr int64_t kBlock = 64;
    std::vector<double> rawSamples;
    std::vector<double> transportSamples;
    rawSamples.reserve(1 << 20);
    transportSamples.reserve(1 << 20);
    int64_t i = 0;
    for (auto _ : state) {
        const bool rawTurn = (i++ / kBlock) % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        if (!(rawTurn ? raw() : transport())) {
            state.SkipWithError(rawTurn ? "raw round trip failed" : "transport call failed");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        (rawTurn ? rawSamples : transportSamples)
                .push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const double rawMedian = medianMicros(&rawSamples);
    const double transportMedian = medianMicros(&transportSamples);
    state.counters["raw_us"] = rawMedian;
    state.counters["transport_us"] = transportMedian;
    state.counters["vs_raw"] = rawMedian > 0 ? transportMedian / rawMedian : 0;
}

// The raw side: the same number of bytes each way, with the same descriptor when passFd is set.
auto rawRoundTrip(int fd, Shape shape, int passFd) {
    return [fd, passFd, request = std::vector<uint8_t>(shape.request, 0x11),
            reply = std::vector<uint8_t>(shape.reply)]() mutable {
        return writeFully(fd, request.data(), request.size(), passFd) &&
               readFully(fd, reply.data(), reply.size(), nullptr);
    };
}

void BM_SmallCall(benchmark::State& state) {
    int32_t x = 0;
    compare(state, rawRoundTrip(gSession.rawSmall, smallCallShape(), -1), [&] {
        Parcel data;
        Parcel reply;
        data.writeInt32(x);
        return gSession.host->transact(kEcho, data, &reply) == OK && reply.readInt32() == ++x;
    });
}

void BM_OneDescriptor(benchmark::State& state) {
    compare(state, rawRoundTrip(gSession.rawFd, fdCallShape(gSession.memfd), gSession.memfd), [] {
        Parcel data;
        Parcel reply;
        data.writeFileDescriptor(gSession.memfd);
        return gSession.host->transact(kTakeFd, data, &reply) == OK && reply.readInt32() == 1;
    });
}

BENCHMARK(BM_SmallCall)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_OneDescriptor)->UseRealTime()->MinTime(4.0);

// Prints as the console does, and keeps each comparison's counters for the summary.
class ComparisonReporter : public benchmark::ConsoleReporter {
  public:
    struct Figures {
        double raw;
        double transport;
    };
    std::map<std::string, Figures> figures;
    bool failed = false;

    explicit ComparisonReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) failed = true;
            auto raw = run.counters.find("raw_us");
            auto transport = run.counters.find("transport_us");
            if (raw != run.counters.end() && transport != run.counters.end()) {
                figures[run.run_name.function_name] = {raw->second.value, transport->second.value};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void summarise(const ComparisonReporter& reporter, const char* what, const std::string& name) {
    auto it = reporter.figures.find(name);
    if (it == reporter.figures.end() || it->second.raw <= 0) return;
    const double ratio = it->second.transport / it->second.raw;
    std::printf("%-16s raw socketpair %7.2f us   transport %7.2f us   ratio %.2f%s\n", what,
                it->second.raw, it->second.transport, ratio,
                ratio <= 1.3 ? "" : "  (above the 1.3 target)");
}

int runChild(int ready, int rawSmall, int rawFd, Shape small, Shape withFd) {
    char pattern[] = "/tmp/transport-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string path = std::string(pattern) + "/host.sock";
    if (ProcessState::self()->publish(path, new BenchHost) != OK) return 1;
    ProcessState::self()->startThreadPool();
    std::thread(rawEcho, rawSmall, small).detach();
    std::thread(rawEcho, rawFd, withFd).detach();
    const std::string line = path + "\n";
    if (write(ready, line.data(), line.size()) != ssize_t(line.size())) return 1;
    // The parent closing its end of the pipe is the signal to go.
    char c;
    while (read(ready, &c, 1) > 0) {
    }
    unlink(path.c_str());
    rmdir(pattern);
    return 0;
}

}  // namespace
}  // namespace android

int main(int argc, char** argv) {
    using namespace android;
    int small[2];
    int withFd[2];
    int ready[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, small) < 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, withFd) < 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) < 0) {
        std::perror("socketpair");
        return 1;
    }
    gSession.memfd = memfd_create("bench", MFD_CLOEXEC);
    const Shape smallShape = smallCallShape();
    const Shape fdShape = fdCallShape(gSession.memfd);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        close(small[0]);
        close(withFd[0]);
        close(ready[0]);
        _exit(runChild(ready[1], small[1], withFd[1], smallShape, fdShape));
    }
    close(small[1]);
    close(withFd[1]);
    close(ready[1]);
    gSession.rawSmall = small[0];
    gSession.rawFd = withFd[0];

    std::string path;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') path.push_back(c);
    status_t status = UNKNOWN_ERROR;
    gSession.host = path.empty() ? nullptr : ProcessState::self()->connect(path, &status);
    int exitCode = 0;
    if (gSession.host == nullptr) {
        std::fprintf(stderr, "transport_bench: the child's host is not reachable (%d)\n", status);
        exitCode = 1;
    } else {
        benchmark::Initialize(&argc, argv);
        ComparisonReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                          : benchmark::ConsoleReporter::OO_Tabular);
        const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        std::printf("\nmedian round trip (small parcel: %zu-byte request, %zu-byte reply):\n",
                    smallShape.request, smallShape.reply);
        summarise(reporter, "small parcel", "BM_SmallCall");
        summarise(reporter, "one descriptor", "BM_OneDescriptor");
        if (reporter.failed || ran == 0 || reporter.figures.size() != ran) exitCode = 1;
    }
    gSession.host.clear();
    ProcessState::self()->shutdown();
    close(ready[0]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) exitCode = 1;
    return exitCode;
}
