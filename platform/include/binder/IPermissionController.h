// The process's authority on permissions, found in the service manager as "permission".
#pragma once

#include <sys/types.h>

#include <binder/IInterface.h>

namespace android {

class IPermissionController : public IInterface {
  public:
    DECLARE_META_INTERFACE(PermissionController)

    virtual bool checkPermission(const String16& permission, int32_t pid, int32_t uid) = 0;

    enum { CHECK_PERMISSION_TRANSACTION = IBinder::FIRST_CALL_TRANSACTION };
};

class BnPermissionController : public BnInterface<IPermissionController> {
  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android
