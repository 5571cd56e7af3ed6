/*
 * Default behaviour of binder objects that live in this process: a transaction is a direct call to
 * onTransact on the caller's thread. Subclasses handle their own codes there and pass the rest to
 * the base, which answers the descriptor query and the ping.
 */
#include <binder/Binder.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

sp<IInterface> IBinder::queryLocalInterface(const String16&) {
    return nullptr;
}

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16 kEmpty;
    return kEmpty;
}

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // The caller has just written the parcel, so its position may stand at the end; the handler
    // must read from the start.
    data.setDataPosition(0);
    const status_t status = onTransact(code, data, reply, flags);
    // Rewound likewise, so that the caller reads the first value the handler wrote.
    if (reply != nullptr) reply->setDataPosition(0);
    return status;
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
}

status_t BBinder::onTransact(uint32_t code, const Parcel&, Parcel* reply, uint32_t) {
    switch (code) {
        case INTERFACE_TRANSACTION:
            if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
            return OK;
        case PING_TRANSACTION:
            return OK;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    // Lets a null interface travel as a null binder.
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    return asBinder(iface.get());
}

}  // namespace android
