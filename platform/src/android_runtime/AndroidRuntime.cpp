/*
 * Hands out the JNIEnv of the calling thread, or null while no VM is set or the thread is not
 * attached to it.
 */
#include <android_runtime/AndroidRuntime.h>

namespace android {

JavaVM* AndroidRuntime::mJavaVM = nullptr;

JNIEnv* AndroidRuntime::getJNIEnv() {
    JavaVM* vm = mJavaVM;
    if (vm == nullptr) return nullptr;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return nullptr;
    return env;
}

}  // namespace android
