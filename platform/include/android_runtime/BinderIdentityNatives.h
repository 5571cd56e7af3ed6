// The native side of the framework's android.os.Binder calling-identity queries
// (getCallingUid, getCallingPid). They answer from the calling thread's IPCThreadState, so Java
// code that native code calls while serving a transaction sees that transaction's sender.
#pragma once

#include <jni.h>

namespace android {

// Registers the natives on the class "android/os/Binder" of env's VM; a host that runs the
// framework's Java code calls it once after creating the VM. Returns JNI_OK, or JNI_ERR when the
// class or its methods are missing (logged; no exception is left pending).
jint registerBinderIdentityNatives(JNIEnv* env);

}  // namespace android
