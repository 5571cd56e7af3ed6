// What carries transactions from a proxy to the process that owns the object. The in-process
// transport of the tests and the socket transport between real processes both implement it;
// proxies, stubs and services do not know which one they run over.
#pragma once

#include <cstdint>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class Parcel;

class BinderTransport : public virtual RefBase {
  public:
    // Delivers one transaction to the object behind handle and, unless it is one-way, waits for
    // its reply. Returns the status of the call, or DEAD_OBJECT once the peer is gone.
    virtual status_t transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) = 0;
    // The last proxy of handle in this process is gone: the peer may release the object.
    virtual void releaseHandle(uint64_t handle) = 0;

  protected:
    ~BinderTransport() override = default;
};

}  // namespace android
