#include <remotedesktop/IRemoteDesktopService.h>

#include <fcntl.h>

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
        Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        if (remote()->transact(GET_DEFAULT_SCREEN_INFO, data, &reply) != OK) return;
        int32_t w, h, bpp, f;
        if (readInt32s(reply, {&w, &h, &bpp, &f}) != OK) return;
        *width = w;
        *height = h;
        *bytesPerPixel = bpp;
        *format = f;
    }

    bool startRemoteScreen(int prefWidth, int prefHeight, int prefFormat, InternalConfig& config,
                           int* width, int* height, int* bytesPerPixel, int* format,
                           PixelFormatDetail& detail, int* fd, FDType* fdType) override {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        writeInt32s(&data, {prefWidth, prefHeight, prefFormat, config.preferFB0 != 0 ? 1 : 0,
                            config.composerFlag != 0 ? 1 : 0});
        if (remote()->transact(START_REMOTE_SCREEN, data, &reply) != OK) return false;

        // Nothing reaches the caller unless the whole reply of a running session reads back,
        // so a short reply can neither leave half-written outputs nor leak a descriptor.
        int32_t result = 0;
        if (reply.readInt32(&result) != OK || result != 1) return false;
        int32_t w, h, bpp, f, type;
        PixelFormatDetail d;
        // The reply closes the descriptors it holds when it goes.
        int received = -1;
        int own = -1;
        if (readInt32s(reply, {&w, &h, &bpp, &f}) != OK || readDetail(reply, &d) != OK ||
            reply.readInt32(&type) != OK || (received = reply.readFileDescriptor()) < 0 ||
            (own = fcntl(received, F_DUPFD_CLOEXEC, 0)) < 0) {
            // The session runs for this caller but cannot be used: it is not left running.
            stopRemoteScreen();
            return false;
        }
        *width = w;
        *height = h;
        *bytesPerPixel = bpp;
        *format = f;
        detail = d;
        *fd = own;
        *fdType = static_cast<FDType>(type);
        return true;
    }

    bool setRemoteScreenListener(sp<IRemoteDesktopClient>& listener) override {
        Parcel data;
        data.writeInterfaceToken(descriptor);
        data.writeStrongBinder(IInterface::asBinder(listener.get()));
        return callForResult(SET_REMOTE_SCREEN_LISTENER, data);
    }

    bool captureScreen(Region& region) override {
        Parcel data;
        data.writeInterfaceToken(descriptor);
        region.writeToParcel(&data);
        return callForResult(CAPTURE_SCREEN, data);
    }

    bool clearRemoteScreenListener() override {
        Parcel data;
        data.writeInterfaceToken(descriptor);
        return callForResult(CLEAR_REMOTE_SCREEN_LISTENER, data);
    }

    void stopRemoteScreen() override {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        remote()->transact(STOP_REMOTE_SCREEN, data, &reply);
    }

  private:
    // A failed call or an unreadable reply counts as a refusal.
    bool callForResult(uint32_t code, const Parcel& data) {
        Parcel reply;
        int32_t result = 0;
        return remote()->transact(code, data, &reply) == OK && reply.readInt32(&result) == OK &&
               result != 0;
    }
};

}  // namespace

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
