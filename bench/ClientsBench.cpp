// Many clients at once: client processes, each on its own connection to one remotedesktopd,
// call getDefaultScreenInfo as fast as they can. Blocks of one client (the baseline) and of
// eight take turns; the figure is the calls per second that all the clients of a block made
// together, and eight must make no fewer than one: a daemon that serialises its callers, or
// lets them fight over a lock, falls below.
//
// The clients run on the first CPU and the daemon on the second, so that the figure does not
// depend on where the scheduler happens to put them: one client wakes the daemon's idle CPU for
// every call, eight keep it busy.
//
//   clients_bench [--cpus=A,B] [--daemon=PATH] [Google Benchmark flags]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <remotedesktop/IRemoteDesktopService.h>

#include "Alternation.h"
#include "DaemonProcess.h"
#include "Placement.h"
#include "RawEcho.h"
#include "Summary.h"

namespace rds::bench {
namespace {

using namespace android;

constexpr int kClients = 8;
constexpr auto kBlock = std::chrono::milliseconds(100);

// What a client is told (how long to call, in microseconds; 0 ends it) and answers (how many
// calls it made, and in how long).
struct Order {
    int64_t micros;
};
struct Report {
    int64_t calls;
    int64_t micros;
};

// A client process: its own connection, made after the fork, then orders until told to end.
[[noreturn]] void serveOrders(int fd, const std::string& socket) {
    status_t status = OK;
    sp<IBinder> service = ProcessState::self()->connect(socket, &status);
    Order order{};
    while (service != nullptr &&
           readFully(fd, reinterpret_cast<uint8_t*>(&order), sizeof order, nullptr) &&
           order.micros > 0) {
        Report report{0, 0};
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::microseconds(order.micros);
        auto now = start;
        while (now < end) {
            Parcel data, reply;
            data.writeInterfaceToken(IRemoteDesktopService::descriptor);
            if (service->transact(IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO, data, &reply) !=
                        OK ||
                reply.readInt32() <= 0) {
                report.calls = -1;
                break;
            }
            ++report.calls;
            now = std::chrono::steady_clock::now();
        }
        report.micros = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
        if (!writeFully(fd, reinterpret_cast<const uint8_t*>(&report), sizeof report, -1)) break;
    }
    _exit(service == nullptr ? 1 : 0);
}

struct Client {
    pid_t pid = -1;
    android::base::unique_fd fd;
};

struct Setup {
    Cpus cpus;
    std::unique_ptr<DaemonProcess> daemon;
    std::vector<Client> clients;
};
Setup gSetup;

// Calls per second of the first count clients, all calling for one block; -1 on a failure.
double throughput(int count) {
    const Order order{std::chrono::duration_cast<std::chrono::microseconds>(kBlock).count()};
    for (int i = 0; i < count; ++i) {
        const Client& c = gSetup.clients[size_t(i)];
        if (!writeFully(c.fd, reinterpret_cast<const uint8_t*>(&order), sizeof order, -1)) {
            return -1;
        }
    }
    double perSecond = 0;
    for (int i = 0; i < count; ++i) {
        Report report{};
        if (!readFully(gSetup.clients[size_t(i)].fd, reinterpret_cast<uint8_t*>(&report),
                       sizeof report, nullptr) ||
            report.calls < 0 || report.micros <= 0) {
            return -1;
        }
        perSecond += double(report.calls) * 1e6 / double(report.micros);
    }
    return perSecond;
}

// The counters are calls per second, in the places of microseconds.
void BM_Clients(benchmark::State& state) {
    bool pinned = pinProcess(gSetup.daemon->pid(), {gSetup.cpus.second});
    for (const Client& c : gSetup.clients) {
        pinned = pinProcess(c.pid, {gSetup.cpus.first}) && pinned;
    }
    if (!pinned) {
        state.SkipWithError("cannot pin the processes");
        return;
    }
    state.SetLabel("clients on one CPU, the daemon on another");
    std::vector<double> one, many;
    int64_t i = 0;
    for (auto _ : state) {
        const bool baselineTurn = i++ % 2 == 0;
        const double rate = throughput(baselineTurn ? 1 : kClients);
        if (rate < 0) {
            state.SkipWithError("a client's call failed");
            return;
        }
        (baselineTurn ? one : many).push_back(rate);
    }
    const double oneMedian = median(&one);
    const double manyMedian = median(&many);
    state.counters["baseline_us"] = oneMedian;
    state.counters["subject_us"] = manyMedian;
    state.counters["ratio"] = oneMedian > 0 ? manyMedian / oneMedian : 0;
}

int run(int argc, char** argv) {
    std::string error;
    if (!chooseCpus(&argc, argv, &gSetup.cpus, &error)) {
        std::fprintf(stderr, "clients_bench: %s\n", error.c_str());
        return 2;
    }
    const Programs programs = choosePrograms(&argc, argv);
    gSetup.daemon = DaemonProcess::start(programs.daemon, {}, &error);
    if (gSetup.daemon == nullptr) {
        std::fprintf(stderr, "clients_bench: %s\n", error.c_str());
        return 1;
    }
    // This process never uses the transport: each client forks from it clean.
    for (int i = 0; i < kClients; ++i) {
        android::base::unique_fd ours, theirs;
        if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &ours, &theirs)) {
            return 1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // The other clients' ends are the parent's alone.
            ours.reset();
            gSetup.clients.clear();
            serveOrders(theirs.get(), gSetup.daemon->socket());
        }
        theirs.reset();
        gSetup.clients.push_back({pid, std::move(ours)});
    }
    std::printf("daemon %s, %d clients, CPUs %d and %d, blocks of %lld ms\n",
                programs.daemon.c_str(), kClients, gSetup.cpus.first, gSetup.cpus.second,
                static_cast<long long>(kBlock.count()));
    benchmark::RegisterBenchmark("BM_Clients", BM_Clients)->UseRealTime()->Iterations(40);
    const int exitCode = runAndSummarise(argc, argv, "calls per second of all the clients together",
                                         {{"BM_Clients",
                                           "getDefaultScreenInfo, 8 clients vs 1",
                                           "one client",
                                           "eight",
                                           {Target::kRatioAtLeast, 1.0},
                                           "calls/s"}});
    // Every client sees its end close before any is waited for.
    for (Client& c : gSetup.clients) c.fd.reset();
    for (const Client& c : gSetup.clients) waitpid(c.pid, nullptr, 0);
    gSetup.daemon.reset();
    return exitCode;
}

}  // namespace
}  // namespace rds::bench

int main(int argc, char** argv) {
    return rds::bench::run(argc, argv);
}
