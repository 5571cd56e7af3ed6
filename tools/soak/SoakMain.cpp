// rds_soak --socket PATH --processes N --cycles M
//
// Forks N client processes that share M session cycles: each cycle starts a session, sets a
// listener, asks for a capture, waits for the update, clears the listener and stops. The one
// session at a time is contended for: a start that finds another running is retried. Each
// client connects once (a connection lasts as long as its process). Prints the cycles done, the
// starts refused (and retried) and the longest a client waited for its start, and exits 0 when
// all cycles were done.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/ProcessState.h>
#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/IRemoteDesktopService.h>
#include <ui/Region.h>

using namespace android;

namespace {

class Listener : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region&) override {
        std::lock_guard<std::mutex> lock(mLock);
        ++mUpdates;
        mCv.notify_all();
    }
    // Waits for an update beyond seen, a second at most.
    bool waitBeyond(uint64_t seen) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCv.wait_for(lock, std::chrono::seconds(1), [&] { return mUpdates > seen; });
    }
    uint64_t updates() {
        std::lock_guard<std::mutex> lock(mLock);
        return mUpdates;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCv;
    uint64_t mUpdates = 0;
};

sp<IRemoteDesktopService> connectTo(const std::string& socket) {
    sp<IBinder> binder = ProcessState::self()->connect(socket);
    return binder != nullptr ? interface_cast<IRemoteDesktopService>(binder) : nullptr;
}

// What the clients share, in memory that every child sees.
struct Counters {
    std::atomic<long> left;
    std::atomic<long> done{0};
    std::atomic<long> refusedStarts{0};
    std::atomic<long> longestStartWaitMicros{0};
};

// One client process: takes cycles from the shared counter until none are left.
int runClient(const std::string& socket, Counters* counters) {
    ProcessState::self()->setThreadPoolMaxThreadCount(1);
    ProcessState::self()->startThreadPool();
    sp<Listener> listener = new Listener;
    sp<IRemoteDesktopService> service = connectTo(socket);
    if (service == nullptr) return 3;
    while (counters->left.fetch_sub(1) > 0) {
        InternalConfig config;
        int w = 0, h = 0, bpp = 0, format = 0, fd = -1;
        PixelFormatDetail detail;
        FDType type = FD_TYPE_NONE;
        const auto asked = std::chrono::steady_clock::now();
        const auto giveUp = asked + std::chrono::seconds(60);
        while (!service->startRemoteScreen(0, 0, SCREEN_FORMAT_UNKNOWN, config, &w, &h, &bpp,
                                           &format, detail, &fd, &type)) {
            ++counters->refusedStarts;
            if (std::chrono::steady_clock::now() > giveUp) return 5;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Only the session's turn of owners is exercised, not its frames.
        const android::base::unique_fd frame(fd);
        const long waited = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - asked)
                                         .count());
        long longest = counters->longestStartWaitMicros.load();
        while (waited > longest &&
               !counters->longestStartWaitMicros.compare_exchange_weak(longest, waited)) {
        }
        sp<IRemoteDesktopClient> asClient = listener;
        const uint64_t seen = listener->updates();
        Region region(Rect(0, 0, 16, 16));
        if (!service->setRemoteScreenListener(asClient) || !service->captureScreen(region) ||
            !listener->waitBeyond(seen)) {
            service->stopRemoteScreen();
            return 6;
        }
        service->clearRemoteScreenListener();
        service->stopRemoteScreen();
        ++counters->done;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket;
    long processes = 4;
    long cycles = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--socket") {
            socket = argv[i + 1];
        } else if (arg == "--processes") {
            processes = std::atol(argv[i + 1]);
        } else if (arg == "--cycles") {
            cycles = std::atol(argv[i + 1]);
        }
    }
    if (socket.empty() || processes < 1 || cycles < 0) {
        std::fprintf(stderr, "usage: rds_soak --socket PATH [--processes N] [--cycles M]\n");
        return 2;
    }
    // The counters live in memory that every child shares; each child forks before it uses
    // the transport.
    void* shared = mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("rds_soak: mmap");
        return 1;
    }
    auto* counters = new (shared) Counters;
    counters->left = cycles;
    std::vector<pid_t> children;
    for (long i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) _exit(runClient(socket, counters));
        children.push_back(pid);
    }
    int failures = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failures;
            std::fprintf(stderr, "client %d ended with status %d\n", int(pid), status);
        }
    }
    std::printf("%ld cycles done by %ld processes\n", counters->done.load(), processes);
    std::printf("%ld starts refused while another client's session ran, each retried\n",
                counters->refusedStarts.load());
    std::printf("longest wait for a start %.1f ms\n",
                double(counters->longestStartWaitMicros.load()) / 1000);
    return failures == 0 && counters->done.load() == cycles ? 0 : 1;
}
