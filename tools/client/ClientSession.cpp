#include "client/ClientSession.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include <binder/ProcessState.h>

#include "common/ToolSupport.h"

namespace rds {
namespace cli {

using namespace android;

namespace {

// What the service chose, said when it is not what was asked. A preferred size is in the
// display's terms, so a turned panel's frame is the same size turned.
void noteChoices(const ClientOptions& options, const SessionInfo& info, const char* what) {
    const bool sizeAsked = options.width > 0 && options.height > 0;
    if (sizeAsked && !(info.width == options.width && info.height == options.height) &&
        !(info.width == options.height && info.height == options.width)) {
        complain("%s: the service chose %dx%d frames, not the %dx%d asked for", what, info.width,
                 info.height, options.width, options.height);
    }
    if (options.format != android::SCREEN_FORMAT_UNKNOWN && info.format != options.format) {
        complain("%s: the service chose %s frames, not the %s asked for", what,
                 formatCodeName(info.format), formatCodeName(options.format));
    }
}

}  // namespace

void complain(const char* format, ...) {
    std::fputs("rdsctl: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// The exit status for a call that did not go through.
int callFailed(status_t status, const char* what) {
    if (status == PERMISSION_DENIED) {
        complain(
                "%s: permission denied by the service (uid %d holds no remote-control "
                "permission, or does not own the running session)",
                what, int(getuid()));
        return kExitPermissionDenied;
    }
    if (status == DEAD_OBJECT) {
        complain("%s: the daemon went away", what);
        return kExitUnreachable;
    }
    complain("%s: the call failed with status %d", what, status);
    return kExitFailure;
}

// A session command refused by the gate: the caller may hold no permission, or hold one and
// own no running session. getDefaultScreenInfo, which any permission holder may call, tells
// the two apart; both keep the gate's exit status.
int sessionCommandFailed(ServiceClient& service, status_t status, const char* what) {
    ScreenInfo ignored;
    if (status == PERMISSION_DENIED && service.getDefaultScreenInfo(&ignored) == OK) {
        complain("%s: no session is running that uid %d owns (none runs, or another uid's does)",
                 what, int(getuid()));
        return kExitPermissionDenied;
    }
    return callFailed(status, what);
}

// Where the session's frames come from, as the service's reply says: a framebuffer device has a
// layout of its own, which a format code may not name.
std::string describeChannel(const SessionInfo& info) {
    if (info.fdType != FD_TYPE_FB0) return "from shared memory";
    const PixelFormatDetail& l = info.layout;
    std::string text = "from the framebuffer device (" + std::to_string(l.bpp * 8) + "-bit";
    const struct {
        char name;
        int offset, length;
    } channels[] = {{'R', l.redOffset, l.redLength},
                    {'G', l.greenOffset, l.greenLength},
                    {'B', l.blueOffset, l.blueLength},
                    {'A', l.alphaOffset, l.alphaLength}};
    for (const auto& c : channels) {
        if (c.length > 0) {
            text += std::string(" ") + c.name + std::to_string(c.offset) + ":" +
                    std::to_string(c.length);
        }
    }
    return text + ")";
}

SessionState probeSession(ServiceClient& service, const SessionInfo& info) {
    bool accepted = false;
    const status_t err = service.captureScreen(Region(Rect(info.width, info.height)), &accepted);
    if (err == DEAD_OBJECT) return SessionState::kDaemonGone;
    if (err != OK || !accepted) return SessionState::kEnded;
    return SessionState::kRunning;
}

int connectTo(const ClientOptions& options, Connection* c) {
    std::string error;
    c->service = ServiceClient::connect(options.socketPath, &error);
    if (c->service == nullptr) {
        complain("%s", error.c_str());
        return kExitUnreachable;
    }
    return kExitOk;
}

// Starts the session and registers the listener.
int openSession(const ClientOptions& options, bool continuous, Connection* c) {
    if (int code = connectTo(options, c); code != kExitOk) return code;
    if (status_t err = c->service->linkToDeath(c->listener); err != OK) {
        return callFailed(err, "start");
    }

    InternalConfig config;
    config.preferFB0 = options.preferFb0 ? 1 : 0;
    config.composerFlag = continuous ? 1 : 0;
    bool started = false;
    SessionInfo info;
    base::unique_fd frameFd;
    const status_t status = c->service->startRemoteScreen(
            options.width, options.height, options.format, config, &started, &info, &frameFd);
    if (status != OK) return callFailed(status, "start");
    if (!started) {
        // The service answers a start with a result only: who owns a running session is
        // known to the daemon's log and audit, not to a client.
        complain(
                "start: the service did not start a session: another session is already "
                "running (or the display refused it; the daemon's log says which)");
        complain(
                "start: the service does not tell a client whose session runs: the daemon's "
                "audit file (remotedesktopd --audit) names the owner's uid in its latest %s "
                "record, and 'rdsctl stop' run under that uid ends the session",
                "updateRemoteScreenDimensionsAndCallerUid");
        return kExitSessionBusy;
    }
    c->session = std::make_unique<Session>(*c->service);
    // Only the listener needs the pool; its threads start while the composer prepares the
    // session's first frame.
    ProcessState::self()->startThreadPool();
    noteChoices(options, info, options.command.c_str());
    std::string error;
    if (!c->session->prepare(info, std::move(frameFd), &error)) {
        complain("%s", error.c_str());
        return kExitFailure;
    }
    bool accepted = false;
    if (status_t err = c->service->setRemoteScreenListener(c->listener, &accepted); err != OK) {
        return callFailed(err, "listener");
    }
    if (!accepted) {
        complain("listener: the service did not register the listener");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace rds
