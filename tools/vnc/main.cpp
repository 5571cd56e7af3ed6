// rdsvnc: shows the remote-desktop session to VNC viewers and web browsers.

#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <binder/ProcessState.h>

#include "common/LogcatLogger.h"
#include "common/ProgramFolder.h"
#include "common/ServiceNotify.h"
#include "common/StopSignals.h"
#include "front/Log.h"
#include "front/TcpListener.h"
#include "vnc/Bridge.h"
#include "vnc/LibraryLog.h"
#include "vnc/VncOptions.h"

// The viewers' threads read the RFB frame while the next frame is copied in, as every VNC
// server's encoders do: a viewer may get a torn update, and the rows changed are marked again,
// so the next update mends it. ThreadSanitizer sees the library's copy (it intercepts memcpy).
// GLib's leak (GStreamer is loaded for the WebRTC path and the recordings) is rds_glib_hooks'.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:rfbTranslateNone\n";
}

namespace {

// Room above FD_SETSIZE for the connections' descriptors (TcpListener), so that the library's
// select() only ever meets the numbers below: the soft limit is raised as far as the hard one
// lets it, to one for every stranger and viewer over the library's share at most.
void raiseDescriptorLimit() {
    constexpr rlim_t kWanted = FD_SETSIZE + 8192;
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rds;
    raiseDescriptorLimit();
    const VncCommandLine c = parseVncArguments(std::vector<std::string>(argv, argv + argc),
                                               programFolder() + RDS_WEB_DIR_FROM_BIN);
    switch (c.outcome) {
        case OptionParser::Outcome::kHelp:
            std::fputs(vncUsage().c_str(), stdout);
            return 0;
        case OptionParser::Outcome::kVersion:
            std::fputs(versionLine("rdsvnc").c_str(), stdout);
            return 0;
        case OptionParser::Outcome::kError:
            std::fputs(usageError("rdsvnc", c.error).c_str(), stderr);
            return 2;
        case OptionParser::Outcome::kRun:
            break;
    }
    std::vector<std::string> passwords;
    std::string error;
    if (!c.bridge.passwordFile.empty() &&
        !readPasswordFile(c.bridge.passwordFile, &passwords, &error)) {
        std::fputs(usageError("rdsvnc", error).c_str(), stderr);
        return 2;
    }

    std::unique_ptr<TlsFront> tls;
    if (!c.bridge.tlsCert.empty()) {
        tls = TlsFront::load(c.bridge.tlsCert, c.bridge.tlsKey, &error);
        if (tls == nullptr) {
            std::fputs(usageError("rdsvnc", error).c_str(), stderr);
            return 2;
        }
    }

    logToThreadtime(stderr, c.bridge.logPriority, c.logFilter);
    // A file size limit ends a recording with a write error, not the bridge.
    signal(SIGXFSZ, SIG_IGN);
    routeLibraryLog(c.bridge.verbose);

    // Before any thread starts, so that no thread meets them with their default action.
    const std::unique_ptr<StopSignals> signals = StopSignals::install({}, &error);
    if (signals == nullptr) {
        vncLog("%s", error.c_str());
        return 1;
    }

    android::ProcessState::self()->startThreadPool();
    Bridge bridge(c.bridge, std::move(passwords));
    const char* const scheme = tls != nullptr ? "https" : "http";
    bridge.useTls(std::move(tls));
    if (!bridge.open(&error)) {
        vncLog("%s", error.c_str());
        return 1;
    }
    const std::string host = c.bridge.listenAddress.find(':') != std::string::npos
                                     ? "[" + c.bridge.listenAddress + "]"
                                     : c.bridge.listenAddress;
    std::printf(
            "rdsvnc ready on %s port %d: VNC viewers connect to %s::%d, browsers open "
            "%s://%s:%d/\n",
            c.bridge.listenAddress.c_str(), bridge.port(), host.c_str(), bridge.port(), scheme,
            host.c_str(), bridge.port());
    std::fflush(stdout);
    if (!notifyServiceManager("READY=1", &error)) vncLog("%s", error.c_str());
    bridge.run(*signals);
    if (!notifyServiceManager("STOPPING=1", &error)) vncLog("%s", error.c_str());
    return 0;
}
