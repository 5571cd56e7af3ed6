#define LOG_TAG "RemoteDesktopService"

#include <RemoteDesktopService.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include <android_runtime/AndroidRuntime.h>
#include <binder/IPCThreadState.h>
#include <log/log.h>

namespace android {

jclass RemoteDesktopService::sFrameworkClass = nullptr;
jstring RemoteDesktopService::sServiceNameString = nullptr;
jstring RemoteDesktopService::sCaptureSuccessString = nullptr;
jstring RemoteDesktopService::sCaptureFailureString = nullptr;

namespace {

constexpr const char* kFrameworkClass = "com/moravel/android/vesk/internal/EDMNativeHelper";
constexpr const char* kDimensionMethod = "updateRemoteScreenDimensionsAndCallerUid";
constexpr const char* kDimensionSignature = "(III)V";
constexpr const char* kAuditMethod = "nativeLogger";
constexpr const char* kAuditSignature = "(IIZILjava/lang/String;Ljava/lang/String;)V";

// The calling thread's JNI environment for one callback. A thread without one is attached here
// and detached when this goes out of scope, so that every way out of a callback detaches it; a
// thread that was attached already is left as it was.
class CallbackEnv {
  public:
    explicit CallbackEnv(JavaVM* vm) : mVm(vm), mEnv(AndroidRuntime::getJNIEnv()) {
        if (mEnv != nullptr) return;
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "callback_handler: failed to get JNI environment, assuming native "
                            "thread");
        if (mVm->AttachCurrentThread(reinterpret_cast<void**>(&mEnv), nullptr) != JNI_OK) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                "callback_handler: failed to attach current thread");
            mEnv = nullptr;
            return;
        }
        mAttached = true;
    }

    ~CallbackEnv() {
        if (mAttached && mVm->DetachCurrentThread() != JNI_OK) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "cDetachCurrentThread() failed");
        }
    }

    CallbackEnv(const CallbackEnv&) = delete;
    CallbackEnv& operator=(const CallbackEnv&) = delete;

    // Null when the thread could not be attached.
    JNIEnv* get() const { return mEnv; }

  private:
    JavaVM* const mVm;
    JNIEnv* mEnv;
    bool mAttached = false;
};

// The class name of a throwable, for the log; called once its exception has been cleared.
std::string classNameOf(JNIEnv* env, jthrowable throwable) {
    std::string name = "an exception of unknown class";
    jclass throwableClass = env->GetObjectClass(throwable);
    jclass classClass = env->GetObjectClass(throwableClass);
    jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    jstring javaName = nullptr;
    if (getName != nullptr) {
        javaName = static_cast<jstring>(env->CallObjectMethod(throwableClass, getName));
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    } else if (javaName != nullptr) {
        const char* chars = env->GetStringUTFChars(javaName, nullptr);
        if (chars != nullptr) {
            name = chars;
            env->ReleaseStringUTFChars(javaName, chars);
        } else {
            env->ExceptionClear();
        }
    }
    if (javaName != nullptr) env->DeleteLocalRef(javaName);
    env->DeleteLocalRef(classClass);
    env->DeleteLocalRef(throwableClass);
    return name;
}

// Java exceptions never outlive the step that raised them: no later JNI call may run with one
// pending, and none is left to the code that runs on this thread after the callback.
void logAndClearException(JNIEnv* env, const char* step) {
    if (!env->ExceptionCheck()) return;
    jthrowable throwable = env->ExceptionOccurred();
    env->ExceptionClear();
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "callback_handler: %s threw %s", step,
                        classNameOf(env, throwable).c_str());
    env->DeleteLocalRef(throwable);
}

// A global reference to a new Java string, or null when it cannot be made (the next audit record
// tries again).
jstring makeGlobalString(JNIEnv* env, const char* text) {
    jstring local = env->NewStringUTF(text);
    if (local == nullptr) {
        logAndClearException(env, "NewStringUTF");
        return nullptr;
    }
    jstring global = static_cast<jstring>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

template <typename Reference>
void deleteGlobal(JNIEnv* env, Reference& reference) {
    if (reference == nullptr) return;
    env->DeleteGlobalRef(reference);
    reference = nullptr;
}

}  // namespace

void RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(int width, int height, int uid) {
    JavaVM* vm = AndroidRuntime::mJavaVM;
    if (vm == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::updateRemoteScreenDimensionsJavaCB: no Java VM "
                            "in this process, report (%d, %d, %d) dropped",
                            width, height, uid);
        return;
    }
    CallbackEnv callbackEnv(vm);
    JNIEnv* env = callbackEnv.get();
    if (env == nullptr) return;

    jclass frameworkClass = env->FindClass(kFrameworkClass);
    if (frameworkClass == nullptr) {
        logAndClearException(env, "FindClass");
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "Error: com/moravel/android/vesk/internal/EDMNativeHelper NOT Found");
        return;
    }
    jmethodID method =
            env->GetStaticMethodID(frameworkClass, kDimensionMethod, kDimensionSignature);
    if (method == nullptr) {
        // A framework without the dimension report is a supported one: nothing to log.
        env->ExceptionClear();
    } else {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "Before Calling Java Method MID = %d Class = %p",
                            static_cast<int>(reinterpret_cast<intptr_t>(method)),
                            static_cast<void*>(frameworkClass));
        // The framework must see the hosting process as the reporter, not the binder caller
        // whose transaction led to the report.
        const int64_t token = IPCThreadState::self()->clearCallingIdentity();
        env->CallStaticVoidMethod(frameworkClass, method, width, height, uid);
        IPCThreadState::self()->restoreCallingIdentity(token);
        logAndClearException(env, kDimensionMethod);
    }
    env->DeleteLocalRef(frameworkClass);
}

void RemoteDesktopService::nativeLoggerJavaCB(bool success) {
    JavaVM* vm = AndroidRuntime::mJavaVM;
    if (vm == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::nativeLoggerJavaCB: no Java VM in this process, "
                            "audit record (%s) dropped",
                            success ? "success" : "failure");
        return;
    }
    CallbackEnv callbackEnv(vm);
    JNIEnv* env = callbackEnv.get();
    if (env == nullptr) return;

    if (sFrameworkClass == nullptr) {
        jclass local = env->FindClass(kFrameworkClass);
        if (local == nullptr) {
            logAndClearException(env, "FindClass");
        } else {
            sFrameworkClass = static_cast<jclass>(env->NewGlobalRef(local));
            env->DeleteLocalRef(local);
        }
    }
    if (sFrameworkClass == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "Error: com/moravel/android/vesk/internal/EDMNativeHelper");
        return;
    }
    jmethodID method = env->GetStaticMethodID(sFrameworkClass, kAuditMethod, kAuditSignature);
    if (method == nullptr) {
        logAndClearException(env, "GetStaticMethodID");
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Method nativeLogger not found");
        return;
    }
    if (sServiceNameString == nullptr) {
        sServiceNameString = makeGlobalString(env, "RemoteDesktopService");
    }
    jstring& text = success ? sCaptureSuccessString : sCaptureFailureString;
    if (text == nullptr) {
        text = makeGlobalString(
                env, success ? "Capturing screenshot success" : "Capturing screenshot failure");
    }
    // The identity is left as it is: the audit record names the binder caller.
    env->CallStaticVoidMethod(sFrameworkClass, method, 5, 4, JNI_FALSE, getpid(),
                              sServiceNameString, text);
    logAndClearException(env, kAuditMethod);
}

void RemoteDesktopService::deleteJavaReferences() {
    // Without a VM no reference was ever made.
    JavaVM* vm = AndroidRuntime::mJavaVM;
    if (vm == nullptr) return;
    if (sCaptureSuccessString == nullptr && sCaptureFailureString == nullptr &&
        sServiceNameString == nullptr && sFrameworkClass == nullptr) {
        return;
    }
    CallbackEnv callbackEnv(vm);
    JNIEnv* env = callbackEnv.get();
    // Unattachable: the references stay valid in the VM, and later audit records reuse them.
    if (env == nullptr) return;
    deleteGlobal(env, sCaptureSuccessString);
    deleteGlobal(env, sCaptureFailureString);
    deleteGlobal(env, sServiceNameString);
    deleteGlobal(env, sFrameworkClass);
}

}  // namespace android
