#include "client/ClientActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "client/ClientCli.h"
#include "client/ClientSession.h"
#include "client/ServiceClient.h"
#include "common/StopSignals.h"
#include "common/ToolSupport.h"
#include "imaging/FrameRows.h"
#include "imaging/PictureFile.h"
#include "imaging/Png.h"
#include "session/SessionMapping.h"

namespace rds {

using namespace android;
using namespace cli;

namespace {

// Where a capture goes. A path names a new file or a regular one, which is replaced whole; a
// device, a pipe, a directory or a link is never replaced by a picture ("-o -" writes to
// standard output instead).
bool writeOutput(const ClientOptions& options, PictureRows& picture, std::string* error) {
    const std::string& output = options.output;
    if (output == "-") return writePngStream(stdout, picture, error);
    struct stat st;
    if (lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = output + " is not a regular file, so it is not replaced (-o - writes the " +
                 "picture to standard output)";
        return false;
    }
    return writePicture(output, options.outputType, picture, error);
}

// As --region takes it: X,Y,W,H.
std::string describe(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width()) +
           "," + std::to_string(r.height());
}

}  // namespace

int runInfo(const ClientOptions& options, StopSignals&) {
    Connection c;
    if (int code = connectTo(options, &c); code != kExitOk) return code;
    ScreenInfo info;
    if (status_t err = c.service->getDefaultScreenInfo(&info); err != OK) {
        return callFailed(err, "info");
    }
    std::printf("display   %d x %d as mounted%s\n", info.width, info.height,
                info.width > info.height   ? " (landscape)"
                : info.width < info.height ? " (portrait)"
                                           : "");
    std::printf("format    %s (code %d), %d bytes per pixel\n", formatCodeName(info.format),
                info.format, info.bytesPerPixel);

    // The service tells a session's frame size only to a session: a short one on request,
    // which the audit records as any other, is started and stopped to learn it.
    InternalConfig config;
    config.preferFB0 = options.preferFb0 ? 1 : 0;
    config.composerFlag = 0;
    bool started = false;
    SessionInfo session;
    // Only the frames' size is wanted, not their descriptor.
    base::unique_fd frameFd;
    const status_t status = c.service->startRemoteScreen(-1, -1, android::SCREEN_FORMAT_UNKNOWN,
                                                         config, &started, &session, &frameFd);
    if (status == OK && started) {
        frameFd.reset();
        c.service->stopRemoteScreen();
        const bool turned = session.width != session.height && session.width == info.height &&
                            session.height == info.width;
        std::printf("frames    %d x %d %s; the panel is %s\n", session.width, session.height,
                    formatCodeName(session.format),
                    turned ? "turned a quarter (90 or 270 degrees)"
                           : "upright or upside down (0 or 180 degrees)");
    } else if (status == OK) {
        std::printf("frames    unknown while another session runs\n");
    } else if (status != PERMISSION_DENIED) {
        return callFailed(status, "info");
    }
    std::printf("socket    %s\n", options.socketPath.c_str());
    return kExitOk;
}

int runCapture(const ClientOptions& options, StopSignals& signals) {
    // Checked before a session starts: a picture's bytes would only garble the terminal.
    if (options.output == "-" && isatty(STDOUT_FILENO) != 0) {
        complain(
                "capture: standard output is a terminal, and the picture is not written onto "
                "it: redirect it to a file or a program, or give -o FILE.png");
        return kExitOutput;
    }
    Connection c;
    if (int code = openSession(options, options.continuous, &c); code != kExitOk) return code;
    const SessionInfo& info = c.session->info();
    const Rect frameRect(info.width, info.height);
    const Rect wanted = options.haveRegion ? options.region : frameRect;
    const Rect crop(std::max(wanted.left, 0), std::max(wanted.top, 0),
                    std::min(wanted.right, frameRect.right),
                    std::min(wanted.bottom, frameRect.bottom));
    if (crop.isEmpty()) {
        complain("capture: region %s lies outside the %dx%d frame", describe(wanted).c_str(),
                 info.width, info.height);
        return kExitUsage;
    }

    const uint64_t seen = c.listener->updates();
    bool accepted = false;
    if (status_t err = c.service->captureScreen(Region(crop), &accepted); err != OK) {
        return callFailed(err, "capture");
    }
    if (!accepted) {
        complain("capture: the service did not accept the capture of %s", describe(crop).c_str());
        return kExitFailure;
    }
    c.session->populate();
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMillis);
    while (!c.listener->waitBeyond(seen, std::chrono::milliseconds(100))) {
        if (c.listener->serviceGone()) {
            c.session->forget();
            complain("capture: the daemon went away before the frame came");
            return kExitUnreachable;
        }
        if (signals.wait(std::chrono::milliseconds(0)) != 0) {
            complain("capture: interrupted; the session is stopped");
            return kExitFailure;
        }
        if (Clock::now() >= deadline) {
            complain("capture: no frame arrived within %lld ms",
                     static_cast<long long>(options.timeoutMillis));
            return kExitTimeout;
        }
    }

    std::string error;
    size_t frameSize = 0;
    const uint8_t* frame = c.session->takeFrame(options.continuous, &frameSize, &error);
    const std::unique_ptr<FrameRows> picture =
            frame == nullptr ? nullptr
                             : FrameRows::open(frame, frameSize, info.width, info.height,
                                               info.layout, crop, &error);
    if (picture == nullptr) {
        complain("capture: %s", error.c_str());
        return kExitFailure;
    }
    // Stopped while the picture is written (takeFrame says why the frame stays as it is), so
    // that the daemon's end of the session, which unmaps and releases the frame buffer, does not
    // hold the picture up. Without a thread for it, the stop comes after the picture. A way out
    // before the wait below stops the session as any other does, when it goes.
    std::future<void> stopped =
            std::async(std::launch::async | std::launch::deferred, [&c] { c.session->stop(); });
    if (!writeOutput(options, *picture, &error)) {
        complain("capture: %s", error.c_str());
        return kExitOutput;
    }
    stopped.wait();
    // With the picture on standard output, what was saved is said on standard error.
    const bool toStdout = options.output == "-";
    std::fprintf(toStdout ? stderr : stdout, "saved %s: %dx%d %s frame %s, region %s\n",
                 toStdout ? "to standard output" : options.output.c_str(), info.width, info.height,
                 formatCodeName(info.format), describeChannel(info).c_str(),
                 describe(crop).c_str());
    return kExitOk;
}

int runWatch(const ClientOptions& options, StopSignals& signals) {
    Connection c;
    if (int code = openSession(options, true, &c); code != kExitOk) return code;
    const SessionInfo& info = c.session->info();
    std::printf("watching %dx%d %s frames %s; Ctrl-C stops\n", info.width, info.height,
                formatCodeName(info.format), describeChannel(info).c_str());
    std::fflush(stdout);

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const auto start = Clock::now();
    auto lastReport = start;
    uint64_t lastCount = 0;
    bool daemonGone = false;
    bool sessionEnded = false;
    for (;;) {
        const auto now = Clock::now();
        if (options.seconds > 0 && now - start >= std::chrono::seconds(options.seconds)) break;
        const auto untilReport = lastReport + std::chrono::seconds(1) - now;
        if (signals.wait(std::max(
                    std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(untilReport))) != 0) {
            break;
        }
        if (Clock::now() < lastReport + std::chrono::seconds(1)) continue;
        Region last;
        const uint64_t count = c.listener->updates(&last);
        const double seconds = std::chrono::duration<double>(Clock::now() - lastReport).count();
        lastReport = Clock::now();
        std::printf("%s%6.1f fps   %8llu frames   last region %s%s", terminal ? "\r\033[K" : "",
                    double(count - lastCount) / seconds, static_cast<unsigned long long>(count),
                    count == 0 ? "none" : describe(last.getBounds()).c_str(), terminal ? "" : "\n");
        std::fflush(stdout);
        const bool quiet = count == lastCount;
        lastCount = count;
        if (!c.service->alive()) {
            daemonGone = true;
            break;
        }
        // A second without frames: the screen may be still, or the session may have been
        // stopped. A capture request, which only a running session's owner has granted, tells.
        if (quiet) {
            const SessionState state = probeSession(*c.service, info);
            daemonGone = state == SessionState::kDaemonGone;
            sessionEnded = state == SessionState::kEnded;
            if (state != SessionState::kRunning) break;
        }
    }
    if (terminal) std::printf("\n");
    if (daemonGone) {
        complain("watch: the daemon went away");
        return kExitUnreachable;
    }
    if (sessionEnded) {
        c.session->forget();
        complain(
                "watch: the session ended (stopped by its owner, or by the service) after %llu "
                "frames",
                static_cast<unsigned long long>(c.listener->updates()));
        return kExitSessionEnded;
    }
    if (status_t err = c.session->stop(); err != OK) return callFailed(err, "stop");
    std::printf("stopped after %llu frames\n",
                static_cast<unsigned long long>(c.listener->updates()));
    return kExitOk;
}

int runStop(const ClientOptions& options, StopSignals&) {
    Connection c;
    if (int code = connectTo(options, &c); code != kExitOk) return code;
    if (status_t err = c.service->stopRemoteScreen(); err != OK) {
        return sessionCommandFailed(*c.service, err, "stop");
    }
    std::printf("stopped the session\n");
    return kExitOk;
}

}  // namespace rds
