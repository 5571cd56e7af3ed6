// remotedesktopd: hosts the remote-desktop service on a host without Android, as the
// framework's process does on a device: a Java VM with the framework's classes, a display
// composer (simulated) and a permission policy in its own service manager, and the service
// published on a Unix-domain socket.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <RemoteDesktopService.h>
#include <binder/IServiceManager.h>
#include <binder/PermissionPolicy.h>
#include <binder/ProcessState.h>
#include <log/log.h>

#include "common/LogcatLogger.h"
#include "common/OptionParser.h"
#include "common/ServiceNotify.h"
#include "common/StopSignals.h"
#include "composer/FramebufferScanout.h"
#include "composer/MovingGradient.h"
#include "composer/SimulatedComposer.h"
#include "composer/StampedScene.h"
#include "composer/TestCard.h"
#include "daemon/DaemonFiles.h"
#include "daemon/DaemonOptions.h"
#include "daemon/FramebufferPreload.h"
#include "daemon/JavaRuntime.h"
#include "daemon/SocketProbe.h"
#include "imaging/Png.h"

// The daemon runs a Java VM. ASan must leave the VM's own SIGSEGV, SIGBUS and SIGFPE handling
// (implicit null checks, safepoints) to it. The VM keeps runtime memory until the process ends,
// the JDK's jar inflaters among it, which LeakSanitizer can only attribute to libjvm through a
// frame deeper than its default 30.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:malloc_context_size=128";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libjvm\n";
}
// ThreadSanitizer cannot see how the VM synchronises its own threads (GC, compiler), nor the
// monitors that order what its class library's native code (libjava: the audit file's opens and
// closes) does on several threads.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libjvm.so\nrace:libjvm.so\nrace:libjava.so\n";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define RDS_START_SYMBOLIZER 1
#endif
#endif

namespace {

// ThreadSanitizer matches a report against its suppressions by function name, which its
// symbolizer (a child process with a pipe each way) gives it; it starts it at the first report.
// A daemon at its descriptor limit could not start it then, and a report that ought to be
// suppressed would end the daemon: it is started before the first connection instead.
void startSanitizerSymbolizer() {
#ifdef RDS_START_SYMBOLIZER
    char name[64];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&startSanitizerSymbolizer), "%f", name,
                             sizeof(name));
#endif
}

using namespace android;
using namespace rds;

constexpr const char* kTag = "remotedesktopd";

enum DaemonExit : int {
    kDaemonOk = 0,
    kDaemonFailed = 1,
    kDaemonUsage = 2,
    kDaemonSocketTaken = 3,
};

// Tells systemd (Type=notify) how the daemon is; a daemon that cannot tell it still serves.
void notify(const std::string& state) {
    std::string error;
    if (!notifyServiceManager(state, &error)) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s", error.c_str());
    }
}

// Refuses a live daemon's socket and clears a dead one's.
int claimSocket(const std::string& path) {
    pid_t peer = 0;
    std::string error;
    switch (probeSocket(path, &peer, &error)) {
        case SocketState::kAbsent:
            return kDaemonOk;
        case SocketState::kStale:
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                std::fprintf(stderr, "remotedesktopd: cannot remove the stale socket %s: %s\n",
                             path.c_str(), std::strerror(errno));
                return kDaemonFailed;
            }
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "removed the stale socket %s of a daemon that is gone",
                                path.c_str());
            return kDaemonOk;
        case SocketState::kLive:
            std::fprintf(stderr,
                         "remotedesktopd: another daemon (pid %d) already serves %s; stop it "
                         "first or choose another --socket\n",
                         int(peer), path.c_str());
            return kDaemonSocketTaken;
        case SocketState::kNotASocket:
            std::fprintf(stderr, "remotedesktopd: %s exists and is not a socket; not touching it\n",
                         path.c_str());
            return kDaemonFailed;
        case SocketState::kUnknown:
            break;
    }
    std::fprintf(stderr, "remotedesktopd: cannot check %s: %s\n", path.c_str(), error.c_str());
    return kDaemonFailed;
}

// The panel's picture at width x height: the composer's of the logical display, the
// framebuffer's of the device.
std::unique_ptr<Scene> makeShownScene(const DaemonOptions& o, int width, int height,
                                      std::string* error) {
    const PanelConfig& p = o.panel;
    if (!o.imagePath.empty()) {
        Image picture;
        if (!readPng(o.imagePath, &picture, error)) return nullptr;
        return std::make_unique<StillScene>(picture, width, height);
    }
    if (o.gradient) return std::make_unique<MovingGradient>(width, height);
    static constexpr const char* kFormatNames[] = {"UNKNOWN", "RGBA_8888", "RGBX_8888",
                                                   "RGB_888", "RGB_565",   "BGRA_8888"};
    const char* format = p.format >= 0 && p.format <= 5 ? kFormatNames[p.format] : "UNKNOWN";
    const std::string description = std::to_string(p.width) + "X" + std::to_string(p.height) + " " +
                                    format + " ROT " + std::to_string(p.orientation * 90);
    return std::make_unique<TestCard>(width, height, description);
}

std::unique_ptr<Scene> makeScene(const DaemonOptions& o, int width, int height,
                                 std::string* error) {
    std::unique_ptr<Scene> scene = makeShownScene(o, width, height, error);
    if (scene == nullptr || !o.stamp) return scene;
    return std::make_unique<StampedScene>(std::move(scene));
}

sp<PermissionPolicy> installPolicy(const DaemonOptions& o) {
    sp<PermissionPolicy> policy = PermissionPolicy::install();
    std::vector<Grant> grants = o.grants;
    if (grants.empty()) grants.push_back({getuid(), {kMdmPermission, kVeskPermission}});
    for (const Grant& g : grants) {
        std::string list;
        for (const std::string& permission : g.permissions) {
            policy->grant(g.uid, String16(permission.c_str()));
            list += (list.empty() ? "" : ", ") + permission;
        }
        __android_log_print(ANDROID_LOG_INFO, kTag, "uid %u holds %s", unsigned(g.uid),
                            list.c_str());
    }
    return policy;
}

// The entries of this process's service manager that the service finds its composer and its
// permission policy by, taken out again, the last added first, when this goes.
class ServiceEntries {
  public:
    ServiceEntries() = default;
    ServiceEntries(const ServiceEntries&) = delete;
    ServiceEntries& operator=(const ServiceEntries&) = delete;
    ~ServiceEntries() {
        for (auto name = mNames.rbegin(); name != mNames.rend(); ++name) {
            defaultServiceManager()->removeService(String16(name->c_str()));
        }
    }
    void add(const char* name, const sp<IBinder>& binder) {
        defaultServiceManager()->addService(String16(name), binder);
        mNames.emplace_back(name);
    }
    // One that registered itself.
    void adopt(const char* name) { mNames.emplace_back(name); }

  private:
    std::vector<std::string> mNames;
};

// When the daemon stops no caller is left to stop a running session: the daemon does, once
// no binder thread can start another, so that the framework hears that it ended.
class SessionEnd {
  public:
    SessionEnd(sp<RemoteDesktopService> service, sp<SimulatedComposer> composer)
        : mService(std::move(service)), mComposer(std::move(composer)) {}
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;
    ~SessionEnd() {
        if (mComposer->streaming()) mService->stopRemoteScreen();
    }

  private:
    const sp<RemoteDesktopService> mService;
    const sp<SimulatedComposer> mComposer;
};

// The binder threads are the daemon's own, attached to the VM once as they start, as a
// framework process's are: the Java bridge then never attaches for a single call. The pool
// is shut down and its threads joined when this goes.
class BinderThreads {
  public:
    BinderThreads(sp<ProcessState> process, int count) : mProcess(std::move(process)) {
        for (int i = 0; i < count; ++i) {
            mThreads.emplace_back([process = mProcess, i] {
                const std::string name = "binder:" + std::to_string(i + 1);
                JavaRuntime::attachCurrentThread(name.c_str());
                process->joinThreadPool();
            });
        }
    }
    BinderThreads(const BinderThreads&) = delete;
    BinderThreads& operator=(const BinderThreads&) = delete;
    ~BinderThreads() {
        mProcess->shutdown();
        for (std::thread& thread : mThreads) thread.join();
    }

  private:
    const sp<ProcessState> mProcess;
    std::vector<std::thread> mThreads;
};

// Serves until a stop signal; what it set up goes, in the reverse order, when it returns: the
// binder threads, a running session, the service, the composer and the policy with their
// service manager's entries, the Java VM and the simulated framebuffer.
int serve(const DaemonOptions& o, StopSignals& signals, FILE* log) {
    std::string error;
    std::unique_ptr<Scene> scene =
            makeScene(o, o.panel.logicalWidth(), o.panel.logicalHeight(), &error);
    if (scene == nullptr) {
        std::fprintf(stderr, "remotedesktopd: %s\n", error.c_str());
        return kDaemonFailed;
    }
    std::unique_ptr<FramebufferScanout> scanout;
    if (o.framebuffer) {
        std::unique_ptr<Scene> shown =
                makeScene(o, o.framebuffer->width, o.framebuffer->height, &error);
        if (shown != nullptr) {
            scanout = FramebufferScanout::start(std::move(shown), o.panel.frameRate, &error);
        }
        if (scanout == nullptr) {
            std::fprintf(stderr, "remotedesktopd: the simulated framebuffer: %s\n", error.c_str());
            return kDaemonFailed;
        }
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "simulating the framebuffer device /dev/graphics/fb0: %s (%s)",
                            o.framebuffer->text().c_str(), o.framebuffer->layout->description);
    }
    const std::unique_ptr<JavaRuntime> java =
            JavaRuntime::start(o.classPath, o.auditPath, jvmCrashLogPattern(o.logPath), &error);
    if (java == nullptr) {
        std::fprintf(stderr, "remotedesktopd: %s\n", error.c_str());
        return kDaemonFailed;
    }

    // The service asks the composer for the display as it is made.
    ServiceEntries entries;
    const sp<PermissionPolicy> policy = installPolicy(o);
    entries.adopt("permission");
    const sp<SimulatedComposer> composer = new SimulatedComposer(o.panel, std::move(scene));
    entries.add("SurfaceFlinger", composer);
    const sp<RemoteDesktopService> service = new RemoteDesktopService();
    const SessionEnd sessionEnd(service, composer);

    const sp<ProcessState> process = ProcessState::self();
    if (status_t err = process->publish(o.socketPath, service); err != OK) {
        const bool taken = err == ALREADY_EXISTS;
        std::fprintf(stderr, "remotedesktopd: cannot serve on %s: %s\n", o.socketPath.c_str(),
                     taken ? "another daemon just started there" : std::strerror(-err));
        return taken ? kDaemonSocketTaken : kDaemonFailed;
    }
    const BinderThreads binderThreads(process, o.binderThreads);

    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "serving on %s: panel %dx%d, orientation %d, "
                        "format %d, audit file %s",
                        o.socketPath.c_str(), o.panel.width, o.panel.height,
                        o.panel.orientation * 90, o.panel.format,
                        o.auditPath.empty() ? "none" : o.auditPath.c_str());
    std::printf("remotedesktopd ready on %s (pid %d)\n", o.socketPath.c_str(), int(getpid()));
    std::fflush(stdout);
    notify("READY=1\nSTATUS=serving on " + o.socketPath);

    int signo;
    while ((signo = signals.wait(std::chrono::milliseconds(-1))) == SIGHUP) {
        // logrotate's postrotate step: the next line and record go to the files the paths
        // now name.
        if (!o.logPath.empty() && !reopenThreadtimeLog(log, o.logPath, &error)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s", error.c_str());
        }
        if (!java->reopenAuditFile(&error)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot reopen the audit file: %s",
                                error.c_str());
        } else {
            __android_log_print(ANDROID_LOG_INFO, kTag, "reopening the audit file %s on SIGHUP",
                                o.auditPath.empty() ? "(none)" : o.auditPath.c_str());
        }
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "stopping on %s", strsignal(signo));
    notify("STOPPING=1");
    return kDaemonOk;
}

int run(const DaemonOptions& o, FILE* log) {
    if (int code = claimSocket(o.socketPath); code != kDaemonOk) return code;
    // SIGINT and SIGTERM stop the daemon, SIGHUP has it reopen its log and audit files. The Java VM
    // leaves all three to the process (-Xrs); they reach the main thread, which created the VM
    // and so may call into it.
    std::string error;
    const std::unique_ptr<StopSignals> signals = StopSignals::install({SIGHUP}, &error);
    if (signals == nullptr) {
        std::fprintf(stderr, "remotedesktopd: %s\n", error.c_str());
        return kDaemonFailed;
    }
    const int code = serve(o, *signals, log);
    if (code == kDaemonOk) __android_log_print(ANDROID_LOG_INFO, kTag, "stopped");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    DaemonOptions parsed;
    if (!parseDaemonArguments(std::vector<std::string>(argv, argv + argc), &parsed, &error)) {
        std::fputs(usageError("remotedesktopd", error).c_str(), stderr);
        return kDaemonUsage;
    }
    if (parsed.version) {
        std::fputs(versionLine("remotedesktopd").c_str(), stdout);
        return kDaemonOk;
    }
    if (parsed.help) {
        std::fputs(daemonUsage("remotedesktopd").c_str(), stdout);
        return kDaemonOk;
    }
    if (parsed.framebuffer && !runWithSimulatedFramebuffer(*parsed.framebuffer, argv, &error)) {
        std::fprintf(stderr, "remotedesktopd: %s\n", error.c_str());
        return kDaemonFailed;
    }
    if (parsed.classPath.empty()) parsed.classPath = defaultFrameworkClassPath();
    FILE* log = stderr;
    if (!parsed.logPath.empty()) {
        log = std::fopen(parsed.logPath.c_str(), "ae");
        if (log == nullptr) {
            std::fprintf(stderr, "remotedesktopd: cannot open the log %s: %s\n",
                         parsed.logPath.c_str(), std::strerror(errno));
            return kDaemonFailed;
        }
        // Whole lines as they are written: a daemon that dies leaves its last line behind.
        std::setvbuf(log, nullptr, _IOLBF, 0);
    }
    logToThreadtime(log, parsed.logPriority, parsed.logFilter);
    startSanitizerSymbolizer();
    return run(parsed, log);
}
