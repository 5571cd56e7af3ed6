#include <remotedesktop/IRemoteDesktopClient.h>

#include <binder/Parcel.h>

namespace android {

namespace {

class BpRemoteDesktopClient : public BpInterface<IRemoteDesktopClient> {
  public:
    explicit BpRemoteDesktopClient(const sp<IBinder>& impl)
        : BpInterface<IRemoteDesktopClient>(impl) {}

    // One-way: the composer must never wait on a client, nor learn whether it listened.
    void onScreenUpdated(const Region& region) override {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        region.writeToParcel(&data);
        remote()->transact(ON_SCREEN_UPDATED, data, &reply, IBinder::FLAG_ONEWAY);
    }
};

}  // namespace

IMPLEMENT_META_INTERFACE(RemoteDesktopClient, "android.remotedesktop.IRemoteDesktopClient")

status_t BnRemoteDesktopClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags) {
    switch (code) {
        case ON_SCREEN_UPDATED: {
            if (!data.enforceInterface(descriptor)) return BAD_TYPE;
            // An object's slot would read back as plain ints.
            if (data.objectsCount() != 0) return BAD_TYPE;
            Region region;
            status_t err = region.readFromParcel(data);
            if (err != OK) return err;
            onScreenUpdated(region);
            return OK;
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
