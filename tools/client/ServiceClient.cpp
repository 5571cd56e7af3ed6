#include "client/ServiceClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <remotedesktop/IRemoteDesktopService.h>

namespace rds {

using namespace android;

namespace {

status_t readInts(const Parcel& reply, std::initializer_list<int*> fields) {
    for (int* field : fields) {
        int32_t value = 0;
        if (status_t err = reply.readInt32(&value); err != OK) return err;
        *field = value;
    }
    return OK;
}

// Why a connection to path failed with status: what lies at the path when it is not a socket.
std::string whyUnreachable(const std::string& path, status_t status) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISREG(st.st_mode)  ? "a regular file"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                  : "a device";
        return std::string("it is ") + what + ", not a socket";
    }
    if (status == NAME_NOT_FOUND) return "nothing listens there";
    if (status == DEAD_OBJECT) return "the connection ended at once";
    if (status < 0 && status > -4096) return std::strerror(-status);
    return "status " + std::to_string(status);
}

}  // namespace

std::unique_ptr<ServiceClient> ServiceClient::connect(const std::string& socketPath,
                                                      std::string* error) {
    const std::string unreachable = "cannot reach the remote-desktop daemon at " + socketPath;
    // The kernel's limit on a socket's path; a longer one cannot even be tried.
    constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
    if (socketPath.size() > kMaxPath) {
        *error = unreachable + " (the path is " + std::to_string(socketPath.size()) +
                 " bytes long; a Unix-domain socket's path holds at most " +
                 std::to_string(kMaxPath) + ")";
        return nullptr;
    }
    status_t status = OK;
    sp<IBinder> service = ProcessState::self()->connect(socketPath, &status);
    if (service == nullptr) {
        *error = unreachable + " (" + whyUnreachable(socketPath, status) + ")";
        return nullptr;
    }
    return std::unique_ptr<ServiceClient>(new ServiceClient(service));
}

ServiceClient::ServiceClient(sp<IBinder> service) : mService(std::move(service)) {}

ServiceClient::~ServiceClient() = default;

bool ServiceClient::alive() {
    return mService->pingBinder() == OK;
}

status_t ServiceClient::linkToDeath(const sp<IBinder::DeathRecipient>& recipient) {
    return mService->linkToDeath(recipient);
}

status_t ServiceClient::call(uint32_t code, const Parcel& data, Parcel* reply) {
    return mService->transact(code, data, reply);
}

status_t ServiceClient::callForResult(uint32_t code, const Parcel& data, bool* result) {
    Parcel reply;
    *result = false;
    if (status_t err = call(code, data, &reply); err != OK) return err;
    int32_t value = 0;
    if (status_t err = reply.readInt32(&value); err != OK) return err;
    *result = value == 1;
    return OK;
}

status_t ServiceClient::getDefaultScreenInfo(ScreenInfo* info) {
    Parcel data, reply;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    if (status_t err = call(IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO, data, &reply);
        err != OK) {
        return err;
    }
    return readInts(reply, {&info->width, &info->height, &info->bytesPerPixel, &info->format});
}

status_t ServiceClient::startRemoteScreen(int width, int height, int format,
                                          const InternalConfig& config, bool* started,
                                          SessionInfo* session) {
    Parcel data, reply;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    data.writeInt32(width);
    data.writeInt32(height);
    data.writeInt32(format);
    data.writeInt32(config.preferFB0 != 0 ? 1 : 0);
    data.writeInt32(config.composerFlag != 0 ? 1 : 0);
    *started = false;
    if (status_t err = call(IRemoteDesktopService::START_REMOTE_SCREEN, data, &reply); err != OK) {
        return err;
    }
    int result = 0;
    if (status_t err = readInts(reply, {&result}); err != OK) return err;
    if (result != 1) return OK;

    SessionInfo s;
    PixelFormatDetail& d = s.layout;
    int type = 0;
    status_t err =
            readInts(reply, {&s.width, &s.height, &s.bytesPerPixel, &s.format, &d.bpp, &d.redOffset,
                             &d.redLength, &d.greenOffset, &d.greenLength, &d.blueOffset,
                             &d.blueLength, &d.alphaOffset, &d.alphaLength, &type});
    int fd = -1;
    if (err == OK) err = reply.readFileDescriptor(&fd);
    if (err != OK) return err;
    // The descriptor belongs to the reply: keep a copy of our own.
    s.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (s.fd < 0) return -errno;
    s.fdType = FDType(type);
    *session = s;
    *started = true;
    return OK;
}

status_t ServiceClient::setRemoteScreenListener(const sp<IRemoteDesktopClient>& listener,
                                                bool* accepted) {
    Parcel data;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    data.writeStrongBinder(IInterface::asBinder(listener));
    return callForResult(IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER, data, accepted);
}

status_t ServiceClient::captureScreen(const Region& region, bool* accepted) {
    Parcel data;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    region.writeToParcel(&data);
    return callForResult(IRemoteDesktopService::CAPTURE_SCREEN, data, accepted);
}

status_t ServiceClient::clearRemoteScreenListener(bool* accepted) {
    Parcel data;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    return callForResult(IRemoteDesktopService::CLEAR_REMOTE_SCREEN_LISTENER, data, accepted);
}

status_t ServiceClient::stopRemoteScreen() {
    Parcel data, reply;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    return call(IRemoteDesktopService::STOP_REMOTE_SCREEN, data, &reply);
}

}  // namespace rds
