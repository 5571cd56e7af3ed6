/*
 * Supplies the bridge tests with expected record texts, JNI access and a substitute VM. The record
 * builders spell the JSON that tests compare with what Java recorded. javaString and
 * setJavaSystemProperty take their environment from attachedEnv, so a thread without one fails the
 * test and the helper returns early. RecordingJavaVm takes the place of AndroidRuntime::mJavaVM
 * from construction to destruction, and runOnNewThread provides the unattached threads whose
 * attachments it counts.
 */
#include "JniTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <android_runtime/AndroidRuntime.h>
#include <gtest/gtest.h>

namespace android::test {

JNIEnv* attachedEnv() {
    JNIEnv* env = AndroidRuntime::getJNIEnv();
    EXPECT_NE(env, nullptr) << "the calling thread has no JNI environment";
    return env;
}

std::string dimensionRecord(int width, int height, int uid, int callingUid, int callingPid) {
    // The fixed text takes 106 characters and each of the five ints at most 11, so the longest
    // record is 161 characters and fits.
    char record[256];
    std::snprintf(record, sizeof(record),
                  "{\"event\":\"updateRemoteScreenDimensionsAndCallerUid\",\"width\":%d,"
                  "\"height\":%d,\"uid\":%d,\"callingUid\":%d,\"callingPid\":%d}",
                  width, height, uid, callingUid, callingPid);
    return record;
}

std::string auditRecord(const char* message, int callingUid, int callingPid) {
    // The message goes in unescaped, so it must contain no quote or backslash if the record is to
    // stay valid JSON. snprintf cuts a record after 319 characters.
    char record[320];
    std::snprintf(record, sizeof(record),
                  "{\"event\":\"nativeLogger\",\"type\":5,\"level\":4,\"flag\":false,\"pid\":%d,"
                  "\"tag\":\"RemoteDesktopService\",\"message\":\"%s\",\"callingUid\":%d,"
                  "\"callingPid\":%d}",
                  static_cast<int>(getpid()), message, callingUid, callingPid);
    return record;
}

std::vector<std::string> bridgeLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& text : log.texts()) {
        // rfind with position 0 matches only at the start, so a line that has these words further
        // on is kept.
        if (text.rfind("Before Calling Java Method", 0) != 0) lines.push_back(text);
    }
    return lines;
}

std::string javaString(jstring text) {
    if (text == nullptr) return "<null>";
    JNIEnv* env = attachedEnv();
    if (env == nullptr) return "<no env>";
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string value = chars != nullptr ? chars : "<no chars>";
    if (chars != nullptr) env->ReleaseStringUTFChars(text, chars);
    return value;
}

void setJavaSystemProperty(const char* name, const char* value) {
    JNIEnv* env = attachedEnv();
    if (env == nullptr) return;
    jclass system = env->FindClass("java/lang/System");
    jstring javaName = env->NewStringUTF(name);
    // System.setProperty throws on a null value, so clearing needs a method of its own.
    if (value == nullptr) {
        jmethodID clear = env->GetStaticMethodID(system, "clearProperty",
                                                 "(Ljava/lang/String;)Ljava/lang/String;");
        // Both calls return the property's previous value as a local reference, or null if it had
        // none; DeleteLocalRef accepts either.
        env->DeleteLocalRef(env->CallStaticObjectMethod(system, clear, javaName));
    } else {
        jmethodID set = env->GetStaticMethodID(
                system, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
        jstring javaValue = env->NewStringUTF(value);
        env->DeleteLocalRef(env->CallStaticObjectMethod(system, set, javaName, javaValue));
        env->DeleteLocalRef(javaValue);
    }
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(javaName);
    env->DeleteLocalRef(system);
}

bool currentThreadAttached() {
    JavaVM* vm = AndroidRuntime::mJavaVM;
    JNIEnv* env = nullptr;
    // GetEnv asks without attaching, so the question does not change the answer, and
    // RecordingJavaVm does not count it.
    return vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK;
}

void runOnNewThread(const std::function<void()>& fn) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread thread([&] {
        fn();
        finished.set_value();
    });
    // std::thread has no join with a time limit, so the promise provides one. After a timeout the
    // thread may still be using this frame through its captured references, which rules out
    // returning.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "runOnNewThread: the thread did not finish within 30 s\n");
        std::abort();
    }
    thread.join();
}

RecordingJavaVm::RecordingJavaVm() : mReal(AndroidRuntime::mJavaVM) {
    // Copying the whole table needs a VM to exist already. JNI passes its functions only the
    // JavaVM pointer, so reserved0 carries the way back to this object for self().
    mFunctions = *mReal->functions;
    mFunctions.reserved0 = this;
    mFunctions.DestroyJavaVM = destroy;
    mFunctions.AttachCurrentThread = attach;
    mFunctions.DetachCurrentThread = detach;
    mFunctions.GetEnv = getEnv;
    mFunctions.AttachCurrentThreadAsDaemon = attachAsDaemon;
    mVm.functions = &mFunctions;
    AndroidRuntime::mJavaVM = &mVm;
}

RecordingJavaVm::~RecordingJavaVm() {
    // Threads that call through the wrapper must have finished by now, because its function table
    // dies with it.
    AndroidRuntime::mJavaVM = mReal;
}

RecordingJavaVm* RecordingJavaVm::self(JavaVM* vm) {
    return static_cast<RecordingJavaVm*>(vm->functions->reserved0);
}

jint RecordingJavaVm::destroy(JavaVM*) {
    ADD_FAILURE() << "the bridge destroyed the VM";
    return JNI_ERR;
}

jint RecordingJavaVm::attach(JavaVM* vm, void** env, void* args) {
    RecordingJavaVm* recording = self(vm);
    // Counted before the failure check, so a refused attachment counts too.
    ++recording->mAttachCalls;
    if (recording->mFailAttach) return JNI_ERR;
    return recording->mReal->AttachCurrentThread(env, args);
}

jint RecordingJavaVm::detach(JavaVM* vm) {
    RecordingJavaVm* recording = self(vm);
    ++recording->mDetachCalls;
    // The real detachment happens even when an error is to be reported, so the thread does not end
    // while still attached.
    const jint result = recording->mReal->DetachCurrentThread();
    return recording->mFailDetach ? JNI_ERR : result;
}

jint RecordingJavaVm::getEnv(JavaVM* vm, void** env, jint version) {
    return self(vm)->mReal->GetEnv(env, version);
}

jint RecordingJavaVm::attachAsDaemon(JavaVM* vm, void** env, void* args) {
    ADD_FAILURE() << "the bridge attached a daemon thread";
    return self(vm)->mReal->AttachCurrentThreadAsDaemon(env, args);
}

}  // namespace android::test
