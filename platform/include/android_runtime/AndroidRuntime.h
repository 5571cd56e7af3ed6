// The process's Java runtime, as native code of the framework reaches it.
#pragma once

#include <jni.h>

namespace android {

class AndroidRuntime {
  public:
    // The process's Java VM; null until the host has created one.
    static JavaVM* mJavaVM;
    // The calling thread's JNI environment, or null when the thread is not attached (or there
    // is no VM).
    static JNIEnv* getJNIEnv();
};

}  // namespace android
