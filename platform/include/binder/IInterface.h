// Binder interfaces: the C++ face of a binder object, its local stub and its remote proxy.
#pragma once

#include <binder/Binder.h>

namespace android {

// The RefBase base is virtual here and in IBinder, so a stub that is both interface and binder has
// a single reference count, whichever of the two types an sp to it names.
class IInterface : public virtual RefBase {
  public:
    IInterface() = default;
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);

  protected:
    ~IInterface() override = default;
    // Gives the binder behind the interface: the object itself in a stub, the remote in a proxy.
    // The pointer is raw and carries no reference, so a caller that keeps it must take an sp while
    // the interface is still held.
    virtual IBinder* onAsBinder() = 0;
};

template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    // INTERFACE's own static asInterface does the conversion. With either macro below a null obj
    // gives null, and a local-only interface also gives null for a remote binder, so callers must
    // check the result.
    return INTERFACE::asInterface(obj);
}

// Base of the local stubs. One object is both the interface that callers use directly and the
// binder that transactions reach, so a call made inside the owning process needs no parcel.
template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
  public:
    sp<IInterface> queryLocalInterface(const String16& descriptor) override {
        // The match is what makes the static_cast in asInterface valid, since the returned sp says
        // only IInterface. String16 is compared by content, so two interfaces must not share a
        // descriptor: the cast would then produce the wrong type.
        if (descriptor == INTERFACE::descriptor) return sp<IInterface>(this);
        return nullptr;
    }
    // Both bases declare this function, INTERFACE through the macro and BBinder through IBinder,
    // and this one override serves callers of either. The qualified call is not virtual, which
    // keeps it from calling itself again.
    const String16& getInterfaceDescriptor() const override {
        return INTERFACE::getInterfaceDescriptor();
    }

  protected:
    ~BnInterface() override = default;
    IBinder* onAsBinder() override { return this; }
};

// Base of the remote proxies. asInterface makes a new Bp object each time it is given a remote
// binder, so two casts of one binder yield proxies at different addresses; compare the binders
// behind them, not the proxies, to test identity.
template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
  public:
    explicit BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

  protected:
    ~BpInterface() override = default;
    IBinder* onAsBinder() override { return remote(); }
};

}  // namespace android

// Declares the descriptor, the interface query and asInterface of interface I##NAME.
#define DECLARE_META_INTERFACE(NAME)                                                         \
    static const ::android::String16 descriptor;                                             \
    static ::android::sp<I##NAME> asInterface(const ::android::sp<::android::IBinder>& obj); \
    virtual const ::android::String16& getInterfaceDescriptor() const;                       \
    I##NAME();                                                                               \
    ~I##NAME() override;

// Defines them: asInterface gives the local object itself, or a new Bp##NAME for a remote one.
#define IMPLEMENT_META_INTERFACE(NAME, DESCRIPTOR)                                              \
    const ::android::String16 I##NAME::descriptor(DESCRIPTOR);                                  \
    const ::android::String16& I##NAME::getInterfaceDescriptor() const {                        \
        return I##NAME::descriptor;                                                             \
    }                                                                                           \
    ::android::sp<I##NAME> I##NAME::asInterface(const ::android::sp<::android::IBinder>& obj) { \
        ::android::sp<I##NAME> intr;                                                            \
        if (obj != nullptr) {                                                                   \
            ::android::sp<::android::IInterface> local = obj->queryLocalInterface(descriptor);  \
            intr = static_cast<I##NAME*>(local.get());                                          \
            if (intr == nullptr && obj->remoteBinder() != nullptr) intr = new Bp##NAME(obj);    \
        }                                                                                       \
        return intr;                                                                            \
    }                                                                                           \
    I##NAME::I##NAME() {}                                                                       \
    I##NAME::~I##NAME() {}

// For interfaces that are only ever served inside the calling process: asInterface gives the
// local object, and null for a remote binder.
#define IMPLEMENT_LOCAL_META_INTERFACE(NAME, DESCRIPTOR)                                        \
    const ::android::String16 I##NAME::descriptor(DESCRIPTOR);                                  \
    const ::android::String16& I##NAME::getInterfaceDescriptor() const {                        \
        return I##NAME::descriptor;                                                             \
    }                                                                                           \
    ::android::sp<I##NAME> I##NAME::asInterface(const ::android::sp<::android::IBinder>& obj) { \
        if (obj == nullptr) return nullptr;                                                     \
        ::android::sp<::android::IInterface> local = obj->queryLocalInterface(descriptor);      \
        return ::android::sp<I##NAME>(static_cast<I##NAME*>(local.get()));                      \
    }                                                                                           \
    I##NAME::I##NAME() {}                                                                       \
    I##NAME::~I##NAME() {}
