/*
 * Binds two static Java methods of the Binder class to functions that report the caller identity
 * kept for the current thread. Registration must run on a thread with a valid JNIEnv, and reports
 * any failure as JNI_ERR after logging it.
 */
#include <android_runtime/BinderIdentityNatives.h>

#include <binder/IPCThreadState.h>
#include <log/log.h>

namespace android {

namespace {

constexpr const char* kTag = "AndroidRuntime";
constexpr const char* kBinderClass = "android/os/Binder";

jint getCallingUid(JNIEnv*, jclass) {
    return static_cast<jint>(IPCThreadState::self()->getCallingUid());
}

jint getCallingPid(JNIEnv*, jclass) {
    return static_cast<jint>(IPCThreadState::self()->getCallingPid());
}

}  // namespace

jint registerBinderIdentityNatives(JNIEnv* env) {
    // The JDK's JNINativeMethod takes non-const strings that it never writes.
    JNINativeMethod methods[] = {
            {const_cast<char*>("getCallingUid"), const_cast<char*>("()I"),
             reinterpret_cast<void*>(getCallingUid)},
            {const_cast<char*>("getCallingPid"), const_cast<char*>("()I"),
             reinterpret_cast<void*>(getCallingPid)},
    };
    jclass binderClass = env->FindClass(kBinderClass);
    if (binderClass == nullptr) {
        // A failed FindClass leaves a Java exception pending; it is cleared so that the caller can
        // go on using JNI and sees only the return code.
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_ERROR, kTag, "registerBinderIdentityNatives: %s not found",
                            kBinderClass);
        return JNI_ERR;
    }
    const jint result =
            env->RegisterNatives(binderClass, methods, sizeof(methods) / sizeof(methods[0]));
    if (result != JNI_OK) {
        // RegisterNatives throws when the class lacks a matching native method. Control then falls
        // through, so the local reference is released on this path too.
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "registerBinderIdentityNatives: RegisterNatives on %s failed (%d)",
                            kBinderClass, result);
    }
    env->DeleteLocalRef(binderClass);
    return result == JNI_OK ? JNI_OK : JNI_ERR;
}

}  // namespace android
