#include "JavaRecordBook.h"

#include <jni.h>

#include <android_runtime/AndroidRuntime.h>
#include <gtest/gtest.h>

namespace android::test {

namespace {

constexpr const char* kRecordsClass = "com/moravel/android/vesk/internal/EDMRecords";

// The record book's class on an attached thread, or null with the test failed.
jclass recordBook(JNIEnv** env) {
    *env = AndroidRuntime::getJNIEnv();
    if (*env == nullptr) {
        ADD_FAILURE() << "the calling thread is not attached to the Java VM";
        return nullptr;
    }
    jclass book = (*env)->FindClass(kRecordsClass);
    if (book == nullptr) {
        (*env)->ExceptionClear();
        ADD_FAILURE() << kRecordsClass << " is not on the class path";
    }
    return book;
}

// -Xcheck:jni wants every call that can throw to be followed by a check.
bool threw(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    ADD_FAILURE() << "the record book threw";
    return true;
}

}  // namespace

std::vector<std::string> javaRecords() {
    std::vector<std::string> records;
    JNIEnv* env = nullptr;
    jclass book = recordBook(&env);
    if (book == nullptr) return records;
    jmethodID list = env->GetStaticMethodID(book, "records", "()[Ljava/lang/String;");
    auto array = static_cast<jobjectArray>(env->CallStaticObjectMethod(book, list));
    if (threw(env)) array = nullptr;
    const jsize count = array != nullptr ? env->GetArrayLength(array) : 0;
    for (jsize i = 0; i < count; ++i) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (threw(env)) break;
        const char* chars = env->GetStringUTFChars(text, nullptr);
        records.emplace_back(chars);
        env->ReleaseStringUTFChars(text, chars);
        env->DeleteLocalRef(text);
    }
    if (array != nullptr) env->DeleteLocalRef(array);
    env->DeleteLocalRef(book);
    return records;
}

void clearJavaRecords() {
    JNIEnv* env = nullptr;
    jclass book = recordBook(&env);
    if (book == nullptr) return;
    env->CallStaticVoidMethod(book, env->GetStaticMethodID(book, "clear", "()V"));
    threw(env);
    env->DeleteLocalRef(book);
}

}  // namespace android::test
