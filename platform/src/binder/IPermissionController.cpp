/*
 * Carries a permission question across binder. The proxy writes the permission name, pid and uid
 * behind an interface token; the receiving side checks the token, reads them back in that order
 * and calls checkPermission, whose answer returns as one int32. Both halves must change together
 * if the layout does.
 */
#include <binder/IPermissionController.h>

#include <binder/Parcel.h>

namespace android {

class BpPermissionController : public BpInterface<IPermissionController> {
  public:
    explicit BpPermissionController(const sp<IBinder>& remote)
        : BpInterface<IPermissionController>(remote) {}

    bool checkPermission(const String16& permission, int32_t pid, int32_t uid) override {
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(IPermissionController::getInterfaceDescriptor());
        data.writeString16(permission);
        data.writeInt32(pid);
        data.writeInt32(uid);
        // A controller that cannot be reached counts as a denial.
        if (remote()->transact(CHECK_PERMISSION_TRANSACTION, data, &reply) != OK) return false;
        return reply.readInt32() != 0;
    }
};

IMPLEMENT_META_INTERFACE(PermissionController, "android.os.IPermissionController")

status_t BnPermissionController::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                            uint32_t flags) {
    if (code != CHECK_PERMISSION_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
    if (!data.enforceInterface(IPermissionController::descriptor)) return BAD_TYPE;
    String16 permission;
    int32_t pid = 0;
    int32_t uid = 0;
    // Each read runs only if the one before succeeded, so a truncated request returns its error
    // and checkPermission never sees default values in place of missing ones.
    status_t status = data.readString16(&permission);
    if (status == OK) status = data.readInt32(&pid);
    if (status == OK) status = data.readInt32(&uid);
    if (status != OK) return status;
    const bool granted = checkPermission(permission, pid, uid);
    // A one-way question has no reply to carry the answer.
    return reply != nullptr ? reply->writeInt32(granted ? 1 : 0) : OK;
}

}  // namespace android
