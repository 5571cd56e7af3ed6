#include "client/ServiceClient.h"

#include <fcntl.h>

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

}  // namespace

std::unique_ptr<ServiceClient> ServiceClient::connect(const std::string& socketPath,
                                                      std::string* error) {
    status_t status = OK;
    sp<IBinder> service = ProcessState::self()->connect(socketPath, &status);
    if (service == nullptr) {
        *error = "cannot reach the remote-desktop daemon at " + socketPath +
                 (status == NAME_NOT_FOUND ? " (nothing listens there)"
                                           : " (status " + std::to_string(status) + ")");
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
