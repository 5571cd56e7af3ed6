#include <remotedesktop/IRemoteDesktopService.h>
#include <remotedesktop/RemoteDesktopCalls.h>

#include <fcntl.h>

#include <cerrno>

#include <initializer_list>

#include <binder/Parcel.h>

namespace android {

namespace {

// Reads a whole group of int32 fields, stopping at the first failed read.
status_t readInt32s(const Parcel& parcel, std::initializer_list<int32_t*> fields) {
    for (int32_t* field : fields) {
        status_t err = parcel.readInt32(field);
        if (err != OK) return err;
    }
    return OK;
}

status_t writeInt32s(Parcel* parcel, std::initializer_list<int32_t> fields) {
    for (int32_t field : fields) {
        status_t err = parcel->writeInt32(field);
        if (err != OK) return err;
    }
    return OK;
}

status_t readDetail(const Parcel& parcel, PixelFormatDetail* d) {
    return readInt32s(parcel,
                      {&d->bpp, &d->redOffset, &d->redLength, &d->greenOffset, &d->greenLength,
                       &d->blueOffset, &d->blueLength, &d->alphaOffset, &d->alphaLength});
}

status_t writeDetail(Parcel* parcel, const PixelFormatDetail& d) {
    return writeInt32s(parcel, {d.bpp, d.redOffset, d.redLength, d.greenOffset, d.greenLength,
                                d.blueOffset, d.blueLength, d.alphaOffset, d.alphaLength});
}

class BpRemoteDesktopService : public BpInterface<IRemoteDesktopService> {
  public:
    explicit BpRemoteDesktopService(const sp<IBinder>& impl)
        : BpInterface<IRemoteDesktopService>(impl) {}

    void getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel, int* format) override {
        remotedesktop::ScreenInfo info;
        if (remotedesktop::getDefaultScreenInfo(remote(), &info) != OK) return;
        *width = info.width;
        *height = info.height;
        *bytesPerPixel = info.bytesPerPixel;
        *format = info.format;
    }

    bool startRemoteScreen(int prefWidth, int prefHeight, int prefFormat, InternalConfig& config,
                           int* width, int* height, int* bytesPerPixel, int* format,
                           PixelFormatDetail& detail, int* fd, FDType* fdType) override {
        bool running = false;
        remotedesktop::SessionInfo s;
        if (remotedesktop::startRemoteScreen(remote(), prefWidth, prefHeight, prefFormat, config,
                                             &running, &s) != OK) {
            // The session runs for this caller but cannot be used: it is not left running.
            if (running) stopRemoteScreen();
            return false;
        }
        if (!running) return false;
        *width = s.width;
        *height = s.height;
        *bytesPerPixel = s.bytesPerPixel;
        *format = s.format;
        detail = s.layout;
        *fd = s.fd;
        *fdType = s.fdType;
        return true;
    }

    // A failed call or an unreadable reply counts as a refusal.
    bool setRemoteScreenListener(sp<IRemoteDesktopClient>& listener) override {
        bool accepted = false;
        return remotedesktop::setRemoteScreenListener(remote(), listener, &accepted) == OK &&
               accepted;
    }

    bool captureScreen(Region& region) override {
        bool accepted = false;
        return remotedesktop::captureScreen(remote(), region, &accepted) == OK && accepted;
    }

    bool clearRemoteScreenListener() override {
        bool accepted = false;
        return remotedesktop::clearRemoteScreenListener(remote(), &accepted) == OK && accepted;
    }

    void stopRemoteScreen() override { remotedesktop::stopRemoteScreen(remote()); }
};

}  // namespace

namespace remotedesktop {

namespace {

status_t call(IBinder* service, uint32_t code, const Parcel& data, Parcel* reply) {
    return service->transact(code, data, reply);
}

status_t callForResult(IBinder* service, uint32_t code, const Parcel& data, bool* result) {
    Parcel reply;
    int32_t value = 0;
    status_t err = call(service, code, data, &reply);
    if (err == OK) err = reply.readInt32(&value);
    if (err == OK) *result = value != 0;
    return err;
}

status_t callWithToken(IBinder* service, uint32_t code, bool* result) {
    Parcel data;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    return callForResult(service, code, data, result);
}

}  // namespace

status_t getDefaultScreenInfo(IBinder* service, ScreenInfo* info) {
    Parcel data, reply;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    status_t err = call(service, IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO, data, &reply);
    int32_t w, h, bpp, f;
    if (err == OK) err = readInt32s(reply, {&w, &h, &bpp, &f});
    if (err != OK) return err;
    *info = ScreenInfo{w, h, bpp, f};
    return OK;
}

status_t startRemoteScreen(IBinder* service, int prefWidth, int prefHeight, int prefFormat,
                           const InternalConfig& config, bool* running, SessionInfo* session) {
    Parcel data, reply;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    writeInt32s(&data, {prefWidth, prefHeight, prefFormat, config.preferFB0 != 0 ? 1 : 0,
                        config.composerFlag != 0 ? 1 : 0});
    *running = false;
    status_t err = call(service, IRemoteDesktopService::START_REMOTE_SCREEN, data, &reply);
    int32_t result = 0;
    if (err == OK) err = reply.readInt32(&result);
    if (err != OK || result != 1) return err;
    *running = true;

    // Nothing reaches the caller unless the whole reply of a running session reads back, so a
    // short reply can neither leave half-written outputs nor leak a descriptor.
    SessionInfo s;
    int32_t type = 0;
    err = readInt32s(reply, {&s.width, &s.height, &s.bytesPerPixel, &s.format});
    if (err == OK) err = readDetail(reply, &s.layout);
    if (err == OK) err = reply.readInt32(&type);
    if (err != OK) return err;
    // The reply closes the descriptors it holds when it goes: the caller gets one of its own.
    const int received = reply.readFileDescriptor();
    if (received < 0) return BAD_TYPE;
    s.fd = fcntl(received, F_DUPFD_CLOEXEC, 0);
    if (s.fd < 0) return -errno;
    s.fdType = static_cast<FDType>(type);
    *session = s;
    return OK;
}

status_t setRemoteScreenListener(IBinder* service, const sp<IRemoteDesktopClient>& listener,
                                 bool* accepted) {
    Parcel data;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    data.writeStrongBinder(IInterface::asBinder(listener.get()));
    return callForResult(service, IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER, data,
                         accepted);
}

void writeCaptureScreenRequest(const Region& region, Parcel* data) {
    data->writeInterfaceToken(IRemoteDesktopService::descriptor);
    region.writeToParcel(data);
}

status_t captureScreen(IBinder* service, const Region& region, bool* accepted) {
    Parcel data;
    writeCaptureScreenRequest(region, &data);
    return callForResult(service, IRemoteDesktopService::CAPTURE_SCREEN, data, accepted);
}

status_t clearRemoteScreenListener(IBinder* service, bool* accepted) {
    return callWithToken(service, IRemoteDesktopService::CLEAR_REMOTE_SCREEN_LISTENER, accepted);
}

status_t stopRemoteScreen(IBinder* service) {
    Parcel data, reply;
    data.writeInterfaceToken(IRemoteDesktopService::descriptor);
    return call(service, IRemoteDesktopService::STOP_REMOTE_SCREEN, data, &reply);
}

}  // namespace remotedesktop

IMPLEMENT_META_INTERFACE(RemoteDesktopService, "android.remotedesktop.IRemoteDesktopService")

status_t BnRemoteDesktopService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                            uint32_t flags) {
    // A one-way call comes without a reply: it runs like any other and its results are dropped,
    // as binder drops them on a device.
    const bool replyWanted = reply != nullptr && (flags & FLAG_ONEWAY) == 0;
    Parcel dropped;
    if (reply == nullptr) reply = &dropped;
    // Every argument is read before the operation runs, so a malformed request changes nothing
    // and leaves the reply empty.
    switch (code) {
        case GET_DEFAULT_SCREEN_INFO: {
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            int width = 0, height = 0, bytesPerPixel = 0, format = 0;
            getDefaultScreenInfo(&width, &height, &bytesPerPixel, &format);
            return writeInt32s(reply, {width, height, bytesPerPixel, format});
        }
        case START_REMOTE_SCREEN: {
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            int32_t prefWidth, prefHeight, prefFormat, preferFB0, composerFlag;
            status_t err = readInt32s(
                    data, {&prefWidth, &prefHeight, &prefFormat, &preferFB0, &composerFlag});
            if (err != OK) return err;
            InternalConfig config;
            config.preferFB0 = preferFB0 != 0;
            config.composerFlag = composerFlag != 0;
            int width = 0, height = 0, bytesPerPixel = 0, format = 0, fd = -1;
            PixelFormatDetail detail;
            FDType fdType = FD_TYPE_NONE;
            bool running =
                    startRemoteScreen(prefWidth, prefHeight, prefFormat, config, &width, &height,
                                      &bytesPerPixel, &format, detail, &fd, &fdType);
            // A failed start may already have filled its outputs, even the descriptor; none of
            // them leaves the service.
            if (!running) return reply->writeInt32(0);
            if (!replyWanted) return OK;
            err = writeInt32s(reply, {1, width, height, bytesPerPixel, format});
            if (err == OK) err = writeDetail(reply, detail);
            if (err == OK) err = reply->writeInt32(fdType);
            // The service keeps its descriptor open; the reply carries a duplicate of its own.
            if (err == OK) err = reply->writeDupFileDescriptor(fd);
            if (err == OK) return OK;
            // A session whose descriptor cannot reach its caller (out of descriptors) would
            // run with an owner who believes it failed: it ends here, and the caller hears so.
            stopRemoteScreen();
            reply->freeData();
            return reply->writeInt32(0);
        }
        case SET_REMOTE_SCREEN_LISTENER: {
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            sp<IBinder> binder;
            status_t err = data.readStrongBinder(&binder);
            if (err != OK) return err;
            sp<IRemoteDesktopClient> listener = interface_cast<IRemoteDesktopClient>(binder);
            // A local object of another interface is no listener, and must not pass as a null
            // one (which a caller may send on purpose).
            if (binder != nullptr && listener == nullptr) return BAD_TYPE;
            return reply->writeInt32(setRemoteScreenListener(listener) ? 1 : 0);
        }
        case CAPTURE_SCREEN: {
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            Region region;
            status_t err = region.readFromParcel(data);
            if (err != OK) return err;
            return reply->writeInt32(captureScreen(region) ? 1 : 0);
        }
        case CLEAR_REMOTE_SCREEN_LISTENER:
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            return reply->writeInt32(clearRemoteScreenListener() ? 1 : 0);
        case STOP_REMOTE_SCREEN:
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            stopRemoteScreen();
            return OK;
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
