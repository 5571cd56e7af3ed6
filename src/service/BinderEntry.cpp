/*
 * Decides which callers may reach the remote-desktop commands, then hands admitted transactions to
 * BnRemoteDesktopService for dispatch. Calls from the service's own process skip the checks.
 * Others need one of two permissions and, for session commands, also the uid that
 * startRemoteScreen stored in mUid. A binder death takes a separate path and ends the session
 * without passing through these checks.
 */
#include <RemoteDesktopService.h>

#include <unistd.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <log/log.h>

namespace android {

namespace {

constexpr const char* kTag = "RemoteDesktopService";

// Either one admits a caller; asked in this order.
const char* const kMdmRemoteControl = "android.permission.qor.MDM_REMOTE_CONTROL";
const char* const kVeskRemoteControl = "com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL";

bool callerHoldsRemoteControl() {
    return checkCallingPermission(String16(kMdmRemoteControl)) ||
           checkCallingPermission(String16(kVeskRemoteControl));
}

}  // namespace

status_t RemoteDesktopService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                          uint32_t flags) {
    IPCThreadState* ipc = IPCThreadState::self();
    // The subtraction is unsigned, so one comparison covers codes 1 and 2: code 0 wraps to
    // 4294967295 and fails it. The next branch covers 3 to 6 the same way, and other codes go
    // straight to the base class.
    if (code - 1 <= 1) {
        // getDefaultScreenInfo and startRemoteScreen: no session ownership needed.
        const pid_t callingPid = ipc->getCallingPid();
        if (callingPid != getpid() && !callerHoldsRemoteControl()) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Permission Denied pid=%d uid=%d command=%d", callingPid,
                                int(ipc->getCallingUid()), int(code));
            return PERMISSION_DENIED;
        }
    } else if (code - 3 < 4) {
        // The session commands: the owner only.
        const pid_t callingPid = ipc->getCallingPid();
        if (callingPid != getpid()) {
            const int callingUid = int(ipc->getCallingUid());
            if (!callerHoldsRemoteControl()) {
                __android_log_print(ANDROID_LOG_ERROR, kTag, "Permission Denied pid=%d uid=%d",
                                    callingPid, callingUid);
                return PERMISSION_DENIED;
            }
            // Loaded once without mLock, so the value compared is also the value logged. After a
            // stop it is -1.
            const int owner = mUid.load();
            if (owner != callingUid) {
                __android_log_print(ANDROID_LOG_ERROR, kTag,
                                    "Permission Denied mUid=%d callingUid=%d command=%d", owner,
                                    callingUid, int(code));
                return PERMISSION_DENIED;
            }
        }
    }
    return BnRemoteDesktopService::onTransact(code, data, reply, flags);
}

void RemoteDesktopService::binderDied(const wp<IBinder>&) {
    // Whichever linked binder died, the running session ends.
    stopRemoteScreen();
}

}  // namespace android
