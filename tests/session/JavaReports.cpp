#include "JavaReports.h"

#include <jni.h>

#include <android_runtime/AndroidRuntime.h>
#include <gtest/gtest.h>

namespace android::test {

namespace {

constexpr const char* kRecordsClass = "com/moravel/android/vesk/internal/EDMRecords";

JNIEnv* attachedEnv() {
    JNIEnv* env = AndroidRuntime::getJNIEnv();
    EXPECT_NE(env, nullptr) << "the test thread is not attached to the Java VM";
    return env;
}

// The value of one field of a record, which the record book writes as flat JSON: a quoted
// string or a bare number, boolean or null.
// -Xcheck:jni wants every call that can throw to be followed by a check.
bool threw(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    ADD_FAILURE() << "the record book threw";
    return true;
}

std::string field(const std::string& record, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = record.find(key);
    if (at == std::string::npos) return "<no " + name + ">";
    const size_t start = at + key.size();
    if (record[start] == '"') {
        return record.substr(start + 1, record.find('"', start + 1) - start - 1);
    }
    return record.substr(start, record.find_first_of(",}", start) - start);
}

std::string summary(const std::string& record) {
    const std::string event = field(record, "event");
    if (event == "updateRemoteScreenDimensionsAndCallerUid") {
        return "dimensions " + field(record, "width") + " " + field(record, "height") + " " +
               field(record, "uid");
    }
    if (event == "nativeLogger") return "audit " + field(record, "message");
    return record;
}

}  // namespace

std::vector<std::string> javaReports() {
    std::vector<std::string> reports;
    JNIEnv* env = attachedEnv();
    if (env == nullptr) return reports;
    jclass records = env->FindClass(kRecordsClass);
    if (records == nullptr) {
        env->ExceptionClear();
        ADD_FAILURE() << kRecordsClass << " is not on the class path";
        return reports;
    }
    jmethodID list = env->GetStaticMethodID(records, "records", "()[Ljava/lang/String;");
    auto array = static_cast<jobjectArray>(env->CallStaticObjectMethod(records, list));
    if (threw(env)) array = nullptr;
    const jsize count = array != nullptr ? env->GetArrayLength(array) : 0;
    for (jsize i = 0; i < count; ++i) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (threw(env)) break;
        const char* chars = env->GetStringUTFChars(text, nullptr);
        reports.push_back(summary(chars));
        env->ReleaseStringUTFChars(text, chars);
        env->DeleteLocalRef(text);
    }
    if (array != nullptr) env->DeleteLocalRef(array);
    env->DeleteLocalRef(records);
    return reports;
}

void clearJavaReports() {
    JNIEnv* env = attachedEnv();
    if (env == nullptr) return;
    jclass records = env->FindClass(kRecordsClass);
    if (records == nullptr) {
        env->ExceptionClear();
        ADD_FAILURE() << kRecordsClass << " is not on the class path";
        return;
    }
    env->CallStaticVoidMethod(records, env->GetStaticMethodID(records, "clear", "()V"));
    threw(env);
    env->DeleteLocalRef(records);
}

}  // namespace android::test
