// The base of every binder object, local or remote.
#pragma once

#include <cstdint>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace android {

class BBinder;
class BpBinder;
class IInterface;
class Parcel;

// Puts c1 in the top byte, so '_', 'P', 'N', 'G' pack to 0x5f504e47. Each char goes through
// uint8_t first because a negative char would otherwise sign-extend and set the bits of the bytes
// above its own.
constexpr uint32_t B_PACK_CHARS(char c1, char c2, char c3, char c4) {
    return (uint32_t(uint8_t(c1)) << 24) | (uint32_t(uint8_t(c2)) << 16) |
           (uint32_t(uint8_t(c3)) << 8) | uint32_t(uint8_t(c4));
}

class IBinder : public virtual RefBase {
  public:
    enum : uint32_t {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,
        // The top byte is 0x5f, which puts this code above LAST_CALL_TRANSACTION, so an interface
        // that numbers its calls within the FIRST to LAST range cannot collide with it.
        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),
        FLAG_ONEWAY = 0x00000001,
    };

    // Told when a remote binder that it was linked to dies.
    class DeathRecipient : public virtual RefBase {
      public:
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    // asInterface asks this first and casts a non-null answer straight to the interface class, so
    // an override may return non-null only for an object that implements the interface named by
    // descriptor.
    virtual sp<IInterface> queryLocalInterface(const String16& descriptor);
    virtual const String16& getInterfaceDescriptor() const = 0;
    virtual bool isBinderAlive() const = 0;
    virtual status_t pingBinder() = 0;
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

    // Only remote binders can die: a local binder answers INVALID_OPERATION.
    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                                 uint32_t flags = 0) = 0;
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                                   uint32_t flags = 0,
                                   wp<DeathRecipient>* outRecipient = nullptr) = 0;

    virtual BBinder* localBinder() { return nullptr; }
    // BpBinder returns itself here; IMPLEMENT_META_INTERFACE builds a proxy only when the answer
    // is non-null.
    virtual BpBinder* remoteBinder() { return nullptr; }

  protected:
    IBinder() = default;
    ~IBinder() override = default;
};

}  // namespace android
