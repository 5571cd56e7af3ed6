/*
 * Creates the process's Java VM, publishes it through AndroidRuntime::mJavaVM and ties native
 * threads to it. start() sets that pointer only once the Binder natives are registered, so a
 * failed start leaves it alone, and the destructor clears it again. attachCurrentThread() goes by
 * the pointer and not by a JavaRuntime object, so threads that need Java have to start after
 * start() returns and end before the object goes.
 */
#include "daemon/JavaRuntime.h"

#include <string>
#include <vector>

#include <android_runtime/AndroidRuntime.h>
#include <android_runtime/BinderIdentityNatives.h>
#include <log/log.h>

namespace rds {

namespace {

constexpr const char* kTag = "remotedesktopd";

// Detaches the thread it belongs to when the thread ends: a thread that ends attached leaves
// the VM a dangling thread record.
struct Attachment {
    // Stays null unless attachCurrentThread() did the attaching, so a thread attached by other
    // means, such as the VM's creator, is not detached here.
    JavaVM* vm = nullptr;
    ~Attachment() {
        if (vm != nullptr) vm->DetachCurrentThread();
    }
};

// One per thread, destroyed on that same thread as it ends; JNI can only detach the calling
// thread.
thread_local Attachment tAttachment;

// "java.io.IOException: why", as Throwable.toString() gives it.
std::string describe(JNIEnv* env, jthrowable thrown) {
    // No exception may be pending on entry, since these JNI calls are not allowed with one:
    // callers clear it first and pass the throwable in.
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID toString = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
    env->DeleteLocalRef(throwable);
    // toString() can itself throw. That exception is cleared too, so the caller never gets one
    // back, only the fixed text.
    if (env->ExceptionCheck() || text == nullptr) {
        env->ExceptionClear();
        return "the framework threw";
    }
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string description = chars != nullptr ? chars : "the framework threw";
    if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
    env->DeleteLocalRef(text);
    return description;
}

}  // namespace

std::unique_ptr<JavaRuntime> JavaRuntime::start(const std::string& classPath,
                                                const std::string& auditPath,
                                                const std::string& crashLog, std::string* error) {
    std::vector<std::string> options = {
            "-Djava.class.path=" + classPath,
            // SIGINT and SIGTERM belong to the daemon: it stops the service before the VM.
            "-Xrs",
            "-XX:-UsePerfData",
            // The framework stand-in keeps nothing between calls: a small bounded heap keeps the
            // daemon's memory flat over weeks instead of growing towards the JVM's default of a
            // quarter of the machine's memory before the first full collection.
            "-Xmx16m",
            "-XX:ErrorFile=" + crashLog,
    };
    if (!auditPath.empty()) options.push_back("-Dedm.audit.file=" + auditPath);
    // Each JavaVMOption holds a bare pointer into a string of options, so options must be complete
    // before this loop: a later push_back could move the strings and leave the pointers dangling.
    std::vector<JavaVMOption> vmOptions;
    for (std::string& option : options) vmOptions.push_back({option.data(), nullptr});
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = jint(vmOptions.size());
    args.options = vmOptions.data();
    // A mistyped or unsupported option makes the creation fail instead of being dropped silently.
    args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint created = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (created != JNI_OK) {
        *error = "cannot create the Java VM (JNI error " + std::to_string(created) + ")";
        return nullptr;
    }
    if (android::registerBinderIdentityNatives(env) != JNI_OK) {
        *error = "the Java framework on " + classPath + " lacks android.os.Binder";
        vm->DestroyJavaVM();
        return nullptr;
    }
    // Without this class the daemon still starts, with a warning. The failed lookup leaves an
    // exception pending, which has to be cleared before this thread uses JNI again.
    jclass helper = env->FindClass("com/moravel/android/vesk/internal/EDMNativeHelper");
    if (helper == nullptr) {
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "no EDMNativeHelper on the class path %s: the framework hears nothing",
                            classPath.c_str());
    } else {
        env->DeleteLocalRef(helper);
    }
    android::AndroidRuntime::mJavaVM = vm;
    return std::unique_ptr<JavaRuntime>(new JavaRuntime(vm));
}

JavaRuntime::~JavaRuntime() {
    // Cleared before the VM goes, so that a later attachCurrentThread() finds null and returns
    // instead of reaching for a destroyed VM.
    android::AndroidRuntime::mJavaVM = nullptr;
    mVm->DestroyJavaVM();
}

bool JavaRuntime::reopenAuditFile(std::string* error) {
    JNIEnv* env = nullptr;
    // GetEnv only looks the thread up and never attaches it, so an unattached caller gets an error
    // here.
    if (mVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
        *error = "the calling thread is not attached to the Java VM";
        return false;
    }
    jclass records = env->FindClass("com/moravel/android/vesk/internal/EDMRecords");
    jmethodID reopen = records != nullptr
                               ? env->GetStaticMethodID(records, "reopenAuditFile", "()V")
                               : nullptr;
    // A missing class and a missing method both end up here as null, each with a Java exception
    // pending.
    if (reopen == nullptr) {
        env->ExceptionClear();
        if (records != nullptr) env->DeleteLocalRef(records);
        *error = "the framework on the class path has no EDMRecords.reopenAuditFile()";
        return false;
    }
    env->CallStaticVoidMethod(records, reopen);
    env->DeleteLocalRef(records);
    // The local reference outlives ExceptionClear(), which must come first because describe()
    // calls back into Java.
    if (jthrowable thrown = env->ExceptionOccurred(); thrown != nullptr) {
        env->ExceptionClear();
        *error = describe(env, thrown);
        env->DeleteLocalRef(thrown);
        return false;
    }
    return true;
}

void JavaRuntime::attachCurrentThread(const char* name) {
    JavaVM* vm = android::AndroidRuntime::mJavaVM;
    // Nothing to do without a VM, after an earlier call on this thread, or when the thread already
    // has a JNIEnv from elsewhere; in that last case the record stays null.
    if (vm == nullptr || tAttachment.vm != nullptr ||
        android::AndroidRuntime::getJNIEnv() != nullptr) {
        return;
    }
    JNIEnv* env = nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>(name), nullptr};
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot attach thread %s to the Java VM",
                            name);
        return;
    }
    // Set only after a successful attach, which arms the detach at thread end.
    tAttachment.vm = vm;
}

}  // namespace rds
