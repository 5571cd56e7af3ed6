/*
 * Proxy for an object reached through a transport by a numeric handle. Calls are forwarded until
 * sendObituary marks the object dead; after that transact fails at once with DEAD_OBJECT. One
 * mutex guards the cached descriptor, the death flags and the recipient list, and it is released
 * before calling the transport or a recipient.
 */
#include <binder/BpBinder.h>

#include <binder/Parcel.h>

namespace android {

BpBinder::BpBinder(const sp<BinderTransport>& transport, uint64_t handle)
    : mTransport(transport), mHandle(handle) {}

BpBinder::~BpBinder() {
    // The proxy owns its handle for its whole life and gives it back here.
    mTransport->releaseHandle(mHandle);
}

const String16& BpBinder::getInterfaceDescriptor() const {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mDescriptorCached) return mDescriptor;
    }
    // Asked without the lock: the transport may need it to deliver an obituary meanwhile.
    Parcel data;
    Parcel reply;
    String16 descriptor;
    const bool answered =
            mTransport->transact(mHandle, INTERFACE_TRANSACTION, data, &reply, 0) == OK &&
            reply.readString16(&descriptor) == OK;
    std::lock_guard<std::mutex> lock(mLock);
    // Two threads may have asked at once; only the first answer is stored, so a reference already
    // returned never sees the string change. A failed query is not cached: the caller gets the
    // empty descriptor and the next call asks again.
    if (answered && !mDescriptorCached) {
        mDescriptor = descriptor;
        mDescriptorCached = true;
    }
    return mDescriptor;
}

bool BpBinder::isBinderAlive() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mAlive;
}

status_t BpBinder::pingBinder() {
    Parcel data;
    Parcel reply;
    return transact(PING_TRANSACTION, data, &reply, 0);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (!isBinderAlive()) return DEAD_OBJECT;
    const status_t status = mTransport->transact(mHandle, code, data, reply, flags);
    if (reply != nullptr) reply->setDataPosition(0);
    return status;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> lock(mLock);
    // Checked under the lock that sendObituary takes to empty the list, so a recipient is either
    // told of the death or refused here, never silently lost.
    if (!mAlive) return DEAD_OBJECT;
    mObituaries.push_back({recipient, cookie, flags});
    return OK;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mObitsSent) return DEAD_OBJECT;
    for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
        // Cookie and flags must match in either case; a null recipient matches whichever entry has
        // them. Only the first match is removed, so a recipient linked twice needs two calls.
        if ((recipient == it->recipient || (recipient == nullptr && cookie == it->cookie)) &&
            it->cookie == cookie && it->flags == flags) {
            if (outRecipient != nullptr) *outRecipient = it->recipient;
            mObituaries.erase(it);
            return OK;
        }
    }
    return NAME_NOT_FOUND;
}

void BpBinder::sendObituary() {
    std::vector<Obituary> obituaries;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAlive = false;
        // A repeated death report stops here, so each recipient is told at most once.
        if (mObitsSent) return;
        mObitsSent = true;
        obituaries.swap(mObituaries);
    }
    // Told outside the lock: a recipient may call back into this proxy (and get DEAD_OBJECT).
    const wp<IBinder> who(this);
    for (const Obituary& obituary : obituaries) {
        // The list does not keep recipients alive; one that is already gone is skipped.
        sp<DeathRecipient> recipient = obituary.recipient.promote();
        if (recipient != nullptr) recipient->binderDied(who);
    }
}

}  // namespace android
