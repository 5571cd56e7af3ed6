// The service's calls end to end, from a client process to a running remotedesktopd with its
// real audit file, against a raw socketpair round trip of the same bytes between the same two
// places (a raw echo process pinned where the daemon is), in alternating blocks of one run:
//   captureScreen         a session runs, frames on request; each capture passes the permission
//                         gate, writes its audit record and asks the composer for a 64x64
//                         region (small, so that the composer's own frame stays out of the
//                         figure: a frame's cost belongs to the frame benchmarks);
//   getDefaultScreenInfo  the gate and a display probe through the composer;
//   an unknown code       what the service refuses before any of its steps: the transport and
//                         the service's entry alone, which tells the transport's share of the
//                         two above from the service's;
// each with both processes on one CPU and on two. Then the daemon's CPU time per frame of
// `rdsctl watch` (continuous frames at 60 a second) against a memcpy of one frame, and
// `rdsctl capture -o` of a whole frame as a process, wall clock, against `rdsctl info`, the
// same process making one call.
//
//   capture_bench [--cpus=A,B] [--daemon=PATH] [--client=PATH] [Google Benchmark flags]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <remotedesktop/IRemoteDesktopService.h>
#include <remotedesktop/RemoteDesktopCalls.h>
#include <ui/Region.h>

#include "Alternation.h"
#include "DaemonProcess.h"
#include "Placement.h"
#include "RawEcho.h"
#include "Summary.h"
#include "WireShape.h"

namespace rds::bench {
namespace {

using namespace android;

struct Setup {
    Cpus cpus;
    Programs programs;
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<DaemonProcess> pngDaemon;  // without a session: rdsctl starts its own
    std::unique_ptr<DaemonProcess> watchDaemon;
    sp<IBinder> service;
    pid_t echo = -1;
    // The raw echo's end of a socketpair for each call compared, and the call's shape.
    android::base::unique_fd raw[3];
    Shape shape[3];
};
Setup gSetup;
enum RawCall { kRawCapture, kRawInfo, kRawUnknown, kRawCalls };
// No code of the interface: the service answers UNKNOWN_TRANSACTION without a step of its own.
constexpr uint32_t kUnknownCode = 0x00ffffff;

// The region each capture asks for.
const Region kCaptureRegion(Rect(0, 0, 64, 64));

void writeCaptureRequest(Parcel* data) {
    remotedesktop::writeCaptureScreenRequest(kCaptureRegion, data);
}

void writeTokenOnly(Parcel* data) {
    data->writeInterfaceToken(IRemoteDesktopService::descriptor);
}

bool capture() {
    bool accepted = false;
    return remotedesktop::captureScreen(gSetup.service.get(), kCaptureRegion, &accepted) == OK &&
           accepted;
}

bool unknownCode() {
    Parcel data;
    writeTokenOnly(&data);
    Parcel reply;
    return gSetup.service->transact(kUnknownCode, data, &reply) == UNKNOWN_TRANSACTION;
}

bool screenInfo() {
    remotedesktop::ScreenInfo info;
    return remotedesktop::getDefaultScreenInfo(gSetup.service.get(), &info) == OK && info.width > 0;
}

// The bytes of one call each way, to size the raw baseline by.
bool measureShape(uint32_t code, void (*writeRequest)(Parcel*), status_t expected, Shape* shape) {
    Parcel data;
    writeRequest(&data);
    Parcel reply;
    if (gSetup.service->transact(code, data, &reply) != expected) return false;
    *shape = callShape(data, reply);
    return true;
}

// A session of the panel's size and format in shared memory.
bool startSession(const sp<IBinder>& daemon, bool continuous) {
    InternalConfig config;
    config.composerFlag = continuous ? 1 : 0;
    bool running = false;
    remotedesktop::SessionInfo session;
    const status_t status =
            remotedesktop::startRemoteScreen(daemon.get(), 0, 0, 0, config, &running, &session);
    // Only the session is wanted, not its frames.
    const android::base::unique_fd frame(session.fd);
    return status == OK && running;
}

template <typename Call>
void compareCall(benchmark::State& state, int rawFd, Shape shape, Call call) {
    const auto placement = Placement(state.range(0));
    if (!place(placement, gSetup.cpus, {gSetup.daemon->pid(), gSetup.echo})) {
        state.SkipWithError("cannot pin the processes");
        return;
    }
    state.SetLabel(placementName(placement));
    RawRoundTrip raw(rawFd, shape);
    alternate(state, "raw round trip", raw, "call", call);
}

void BM_Capture(benchmark::State& state) {
    compareCall(state, gSetup.raw[kRawCapture], gSetup.shape[kRawCapture], capture);
}
void BM_ScreenInfo(benchmark::State& state) {
    compareCall(state, gSetup.raw[kRawInfo], gSetup.shape[kRawInfo], screenInfo);
}
void BM_UnknownCode(benchmark::State& state) {
    compareCall(state, gSetup.raw[kRawUnknown], gSetup.shape[kRawUnknown], unknownCode);
}

// Whole processes: what a person waits for.
void BM_CaptureToPng(benchmark::State& state) {
    if (!place(Placement::kTwoCpus, gSetup.cpus, {gSetup.pngDaemon->pid()})) {
        state.SkipWithError("cannot pin the processes");
        return;
    }
    state.SetLabel("client and daemon on two CPUs");
    const std::string& client = gSetup.programs.client;
    const std::string socket = gSetup.pngDaemon->socket();
    const std::string png = gSetup.pngDaemon->dir() + "/capture.png";
    auto runs = [&](std::vector<std::string> args) {
        return [&client, args] { return runProcess(client, args) == 0; };
    };
    alternate(state, "rdsctl info", runs({"--socket", socket, "info"}), "rdsctl capture",
              runs({"--socket", socket, "capture", "-o", png}), 1);
    unlink(png.c_str());
}

// Counts the frames that a continuous session announces.
class FrameCounter : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region&) override { mFrames.fetch_add(1); }
    uint64_t frames() const { return mFrames.load(); }

  private:
    std::atomic<uint64_t> mFrames{0};
};

// Continuous frames as a watching client takes them: the daemon's CPU time per frame (all its
// threads: the composer's worker, the binder thread that tells the listener), against a memcpy
// of one frame on the client's CPU, what rewriting every byte of a frame costs at the least.
// Turns of a memcpy (the median of 16) and of one second of frames.
void BM_WatchFrames(benchmark::State& state) {
    if (!place(Placement::kTwoCpus, gSetup.cpus, {gSetup.watchDaemon->pid()})) {
        state.SkipWithError("cannot pin the processes");
        return;
    }
    state.SetLabel("client and daemon on two CPUs, 60 frames a second");
    status_t status = OK;
    sp<IBinder> daemon = ProcessState::self()->connect(gSetup.watchDaemon->socket(), &status);
    sp<FrameCounter> counter = new FrameCounter;
    ProcessState::self()->startThreadPool();
    bool listening = false;
    if (daemon == nullptr || !startSession(daemon, true) ||
        remotedesktop::setRemoteScreenListener(daemon.get(), counter, &listening) != OK) {
        state.SkipWithError("cannot watch the daemon's frames");
        return;
    }
    std::vector<uint8_t> from(size_t(1080) * 1920 * 4, 1), to(from.size());
    std::vector<double> copies, frames;
    int64_t i = 0;
    for (auto _ : state) {
        if (i++ % 2 == 0) {
            std::vector<double> turn;
            for (int k = 0; k < 16; ++k) {
                const auto start = std::chrono::steady_clock::now();
                std::memcpy(to.data(), from.data(), from.size());
                benchmark::DoNotOptimize(to.data());
                turn.push_back(std::chrono::duration<double, std::micro>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
            }
            copies.push_back(median(&turn));
            continue;
        }
        const double cpuBefore = cpuMicros(gSetup.watchDaemon->pid());
        const uint64_t framesBefore = counter->frames();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = cpuMicros(gSetup.watchDaemon->pid()) - cpuBefore;
        const uint64_t count = counter->frames() - framesBefore;
        if (cpuBefore < 0 || count == 0) {
            state.SkipWithError("no frames came");
            return;
        }
        frames.push_back(cpu / double(count));
    }
    remotedesktop::stopRemoteScreen(daemon.get());
    const double copy = median(&copies);
    const double frame = median(&frames);
    state.counters["baseline_us"] = copy;
    state.counters["subject_us"] = frame;
    state.counters["ratio"] = copy > 0 ? frame / copy : 0;
}

std::vector<Comparison> comparisons() {
    const Target none;
    const Target withinThree{Target::kDifferenceAtMost, 3.0};
    const Target thirtyMillis{Target::kSubjectAtMost, 30.0};
    const Target belowACopy{Target::kRatioAtMost, 1.0};
    // clang-format off
    return {
        {"BM_Capture/0", "captureScreen, one CPU", "raw", "capture", withinThree},
        {"BM_Capture/1", "captureScreen, two CPUs", "raw", "capture", none},
        {"BM_ScreenInfo/0", "getDefaultScreenInfo, one CPU", "raw", "info", none},
        {"BM_ScreenInfo/1", "getDefaultScreenInfo, two CPUs", "raw", "info", none},
        {"BM_UnknownCode/0", "unknown code (transport), one CPU", "raw", "call", none},
        {"BM_CaptureToPng", "rdsctl capture -o, whole frame", "info", "capture", thirtyMillis,
         "ms", 1000},
        {"BM_WatchFrames", "watch, daemon CPU per frame", "memcpy of a frame", "frame",
         belowACopy},
    };
    // clang-format on
}

// The raw echo process, forked before this process makes any thread: it serves a socketpair
// for each call compared, each told its shape first.
pid_t forkEcho(android::base::unique_fd (&ours)[kRawCalls]) {
    android::base::unique_fd theirs[kRawCalls];
    for (int i = 0; i < kRawCalls; ++i) {
        if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &ours[i],
                                       &theirs[i])) {
            return -1;
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kRawCalls; ++i) {
            ours[i].reset();
            threads.emplace_back([fd = theirs[i].get()] {
                Shape shape;
                if (readFully(fd, reinterpret_cast<uint8_t*>(&shape), sizeof shape, nullptr)) {
                    serveRawEcho(fd, shape);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        _exit(0);
    }
    for (android::base::unique_fd& fd : theirs) fd.reset();
    return pid;
}

bool tellShape(int fd, Shape shape) {
    return writeFully(fd, reinterpret_cast<const uint8_t*>(&shape), sizeof shape, -1);
}

int run(int argc, char** argv) {
    std::string error;
    if (!chooseCpus(&argc, argv, &gSetup.cpus, &error)) {
        std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
        return 2;
    }
    gSetup.programs = choosePrograms(&argc, argv);
    gSetup.echo = forkEcho(gSetup.raw);
    if (gSetup.echo < 0) {
        std::perror("capture_bench: the raw echo");
        return 1;
    }
    gSetup.daemon = DaemonProcess::start(gSetup.programs.daemon, {}, &error);
    if (gSetup.daemon != nullptr) {
        gSetup.pngDaemon = DaemonProcess::start(gSetup.programs.daemon, {}, &error);
    }
    if (gSetup.pngDaemon != nullptr) {
        gSetup.watchDaemon = DaemonProcess::start(gSetup.programs.daemon, {"--fps", "60"}, &error);
    }
    if (gSetup.daemon == nullptr || gSetup.pngDaemon == nullptr || gSetup.watchDaemon == nullptr) {
        std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
        return 1;
    }
    status_t status = OK;
    gSetup.service = ProcessState::self()->connect(gSetup.daemon->socket(), &status);
    if (gSetup.service == nullptr || !startSession(gSetup.service, false) ||
        !measureShape(IRemoteDesktopService::CAPTURE_SCREEN, writeCaptureRequest, OK,
                      &gSetup.shape[kRawCapture]) ||
        !measureShape(IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO, writeTokenOnly, OK,
                      &gSetup.shape[kRawInfo]) ||
        !measureShape(kUnknownCode, writeTokenOnly, UNKNOWN_TRANSACTION,
                      &gSetup.shape[kRawUnknown])) {
        std::fprintf(stderr, "capture_bench: no session with the daemon (%d):\n%s\n", status,
                     gSetup.daemon->log().c_str());
        return 1;
    }
    for (int i = 0; i < kRawCalls; ++i) {
        if (!tellShape(gSetup.raw[i], gSetup.shape[i])) {
            std::perror("capture_bench: the raw echo");
            return 1;
        }
    }
    std::printf("daemon %s, client %s, CPUs %d and %d\n", gSetup.programs.daemon.c_str(),
                gSetup.programs.client.c_str(), gSetup.cpus.first, gSetup.cpus.second);
    std::printf("captureScreen moves %zu bytes and %zu back, getDefaultScreenInfo %zu and %zu\n",
                gSetup.shape[kRawCapture].request, gSetup.shape[kRawCapture].reply,
                gSetup.shape[kRawInfo].request, gSetup.shape[kRawInfo].reply);

    const auto one = int64_t(Placement::kOneCpu);
    const auto two = int64_t(Placement::kTwoCpus);
    benchmark::RegisterBenchmark("BM_Capture", BM_Capture)
            ->Arg(one)
            ->Arg(two)
            ->UseRealTime()
            ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_ScreenInfo", BM_ScreenInfo)
            ->Arg(one)
            ->Arg(two)
            ->UseRealTime()
            ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_UnknownCode", BM_UnknownCode)
            ->Arg(one)
            ->UseRealTime()
            ->MinTime(2.0);
    benchmark::RegisterBenchmark("BM_CaptureToPng", BM_CaptureToPng)->UseRealTime()->Iterations(40);
    // Last: it starts this process's thread pool, for the listener.
    benchmark::RegisterBenchmark("BM_WatchFrames", BM_WatchFrames)->UseRealTime()->Iterations(8);
    const int exitCode = runAndSummarise(
            argc, argv, "service calls against a raw socketpair round trip of the same bytes",
            comparisons());

    gSetup.service.clear();
    ProcessState::self()->shutdown();
    gSetup.daemon.reset();
    gSetup.pngDaemon.reset();
    gSetup.watchDaemon.reset();
    for (android::base::unique_fd& fd : gSetup.raw) fd.reset();
    waitpid(gSetup.echo, nullptr, 0);
    return exitCode;
}

}  // namespace
}  // namespace rds::bench

int main(int argc, char** argv) {
    return rds::bench::run(argc, argv);
}
