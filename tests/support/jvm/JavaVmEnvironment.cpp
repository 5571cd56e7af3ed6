#include "JavaVmEnvironment.h"

#include <jni.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <android_runtime/AndroidRuntime.h>
#include <android_runtime/BinderIdentityNatives.h>
#include <gtest/gtest.h>

#include "JavaRecordBook.h"

// The Java VM synchronises its own threads (GC workers, compiler threads) in ways that
// ThreadSanitizer cannot see; what libjvm does through intercepted calls is not the project's.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libjvm.so\nrace:libjvm.so\n";
}

namespace android::test {

namespace {

class JavaVmEnvironment : public ::testing::Environment {
  public:
    explicit JavaVmEnvironment(std::string classPath) : mClassPath(std::move(classPath)) {}

    void SetUp() override {
        ASSERT_EQ(AndroidRuntime::mJavaVM, nullptr) << "a Java VM exists already";
        std::vector<std::string> options = {
                "-Djava.class.path=" + mClassPath,
                // The framework stand-in's records, for the tests to read back.
                std::string("-Dedm.audit.file=") + auditFile(),
                "-Xcheck:jni",
                "-XX:-UsePerfData",
                // Keeps hs_err files out of the work tree.
                "-XX:ErrorFile=/tmp/rds-test-jvm-%p.log",
        };
        std::vector<JavaVMOption> vmOptions;
        for (std::string& option : options) vmOptions.push_back({option.data(), nullptr});
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_6;
        args.nOptions = static_cast<jint>(vmOptions.size());
        args.options = vmOptions.data();
        args.ignoreUnrecognized = JNI_FALSE;

        JavaVM* vm = nullptr;
        JNIEnv* env = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const jint created = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
        const double startMillis =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count();
        ASSERT_EQ(created, JNI_OK) << "JNI_CreateJavaVM with class path " << mClassPath;
        std::printf("[ JVM      ] started in %.1f ms, class path %s\n", startMillis,
                    mClassPath.c_str());
        AndroidRuntime::mJavaVM = vm;
        ASSERT_EQ(registerBinderIdentityNatives(env), JNI_OK);
    }

    // The VM is left running: it cannot be created again in this process, and destroying it
    // would wait for every thread still attached.

  private:
    std::string mClassPath;
};

}  // namespace

int runTestsWithJavaVm(int argc, char** argv, const char* classPath) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JavaVmEnvironment(classPath));
    return RUN_ALL_TESTS();
}

}  // namespace android::test
