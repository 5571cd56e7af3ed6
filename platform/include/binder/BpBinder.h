// A proxy for a binder object that lives in another process.
#pragma once

#include <mutex>
#include <vector>

#include <binder/BinderTransport.h>
#include <binder/IBinder.h>

namespace android {

class BpBinder : public IBinder {
  public:
    BpBinder(const sp<BinderTransport>& transport, uint64_t handle);

    uint64_t handle() const { return mHandle; }
    BinderTransport* transport() const { return mTransport.get(); }

    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;
    BpBinder* remoteBinder() override { return this; }

    // Called by the transport when the owning process is gone: later calls fail with
    // DEAD_OBJECT and every linked recipient is told once. Safe to call more than once.
    void sendObituary();

  protected:
    ~BpBinder() override;

  private:
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    const sp<BinderTransport> mTransport;
    const uint64_t mHandle;
    mutable std::mutex mLock;
    bool mAlive = true;
    bool mObitsSent = false;
    std::vector<Obituary> mObituaries;
    mutable bool mDescriptorCached = false;
    mutable String16 mDescriptor;
};

}  // namespace android
