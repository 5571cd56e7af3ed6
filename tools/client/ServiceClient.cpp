/*
 * Carries the client's calls to the daemon over one binder connection and hands back their status.
 * connect is the only way to get an object: it checks the path, connects, and on failure turns the
 * status and what lies at the path into a readable reason. The other methods forward to the
 * interface library with the held binder; startRemoteScreen also takes ownership of the frame
 * descriptor.
 */
#include "client/ServiceClient.h"

#include <sys/stat.h>

#include <cstring>

#include <binder/ProcessState.h>

#include "common/ToolSupport.h"

namespace rds {

using namespace android;

namespace {

// Why a connection to path failed with status: what lies at the path when it is not a socket.
std::string whyUnreachable(const std::string& path, status_t status) {
    struct stat st;
    // A socket, or a path that stat cannot look at, falls through to the reasons drawn from the
    // status.
    if (stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISREG(st.st_mode)  ? "a regular file"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                  : "a device";
        return std::string("it is ") + what + ", not a socket";
    }
    // These two statuses are negative errno values as well, so they must be tested before the
    // general case, whose system text would be less telling.
    if (status == NAME_NOT_FOUND) return "nothing listens there";
    if (status == DEAD_OBJECT) return "the connection ended at once";
    // Negative errno values lie in this range: -111 on Linux becomes "Connection refused". The
    // lower bound also keeps out the most negative integer, which cannot be negated without
    // overflow; it is printed as a number.
    if (status < 0 && status > -4096) return std::strerror(-status);
    return "status " + std::to_string(status);
}

}  // namespace

std::unique_ptr<ServiceClient> ServiceClient::connect(const std::string& socketPath,
                                                      std::string* error) {
    const std::string unreachable = "cannot reach the remote-desktop daemon at " + socketPath;
    if (const std::string problem = socketPathProblem(socketPath); !problem.empty()) {
        *error = unreachable + " (" + problem + ")";
        return nullptr;
    }
    status_t status = OK;
    sp<IBinder> service = ProcessState::self()->connect(socketPath, &status);
    if (service == nullptr) {
        *error = unreachable + " (" + whyUnreachable(socketPath, status) + ")";
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ServiceClient>(new ServiceClient(service));
}

ServiceClient::ServiceClient(sp<IBinder> service) : mService(std::move(service)) {}

ServiceClient::~ServiceClient() = default;

// Makes a round trip to the daemon, so it tells of this moment only.
bool ServiceClient::alive() {
    return mService->pingBinder() == OK;
}

status_t ServiceClient::linkToDeath(const sp<IBinder::DeathRecipient>& recipient) {
    return mService->linkToDeath(recipient);
}

status_t ServiceClient::getDefaultScreenInfo(ScreenInfo* info) {
    return remotedesktop::getDefaultScreenInfo(mService.get(), info);
}

status_t ServiceClient::startRemoteScreen(int width, int height, int format,
                                          const InternalConfig& config, bool* started,
                                          SessionInfo* session, base::unique_fd* frameFd) {
    // Filled locally, so that a failed call leaves the caller's *session untouched.
    SessionInfo received;
    const status_t status = remotedesktop::startRemoteScreen(mService.get(), width, height, format,
                                                             config, started, &received);
    // The interface hands the descriptor over as a bare number: owned from here.
    frameFd->reset(received.fd);
    // Cleared before the copy below, so that the descriptor has a single owner and cannot be
    // closed twice through *session.
    received.fd = -1;
    if (status == OK) *session = received;
    return status;
}

status_t ServiceClient::setRemoteScreenListener(const sp<IRemoteDesktopClient>& listener,
                                                bool* accepted) {
    return remotedesktop::setRemoteScreenListener(mService.get(), listener, accepted);
}

status_t ServiceClient::captureScreen(const Region& region, bool* accepted) {
    return remotedesktop::captureScreen(mService.get(), region, accepted);
}

status_t ServiceClient::clearRemoteScreenListener(bool* accepted) {
    return remotedesktop::clearRemoteScreenListener(mService.get(), accepted);
}

status_t ServiceClient::stopRemoteScreen() {
    return remotedesktop::stopRemoteScreen(mService.get());
}

}  // namespace rds
