// A framework whose methods throw after recording the call: the bridge logs the exception's
// class, clears it, and its caller carries on as if the report had gone through.
#include <unistd.h>

#include <RemoteDesktopService.h>
#include <android_runtime/AndroidRuntime.h>
#include <binder/IPCThreadState.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <ui/Region.h>

#include "JavaVmEnvironment.h"
#include "JniTestSupport.h"
#include "LogCapture.h"

namespace android {
namespace {

// The test's own ids, which the records must show as the calling identity even when a test
// pretends to be another caller.
const int kHostUid = static_cast<int>(getuid());
const int kHostPid = static_cast<int>(getpid());

// A callback, the record that Java keeps before it throws, and the line that the bridge logs for
// the exception. The record is a std::string because it is put together at run time with the
// host's ids.
struct ThrowingCase {
    const char* name;
    void (*run)();
    std::string record;
    const char* logged;
};

std::vector<ThrowingCase> throwingCases() {
    return {
            {"dimension report",
             [] { RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(1280, 720, 10033); },
             test::dimensionRecord(1280, 720, 10033, kHostUid, kHostPid),
             "callback_handler: updateRemoteScreenDimensionsAndCallerUid threw "
             "java.lang.IllegalStateException"},
            {"audit record", [] { RemoteDesktopService::nativeLoggerJavaCB(true); },
             test::auditRecord("Capturing screenshot success", kHostUid, kHostPid),
             "callback_handler: nativeLogger threw java.lang.UnsupportedOperationException"},
    };
}

class ThrowingFrameworkTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { test::clearJavaRecords(); }
    void TearDown() override {
        EXPECT_FALSE(test::attachedEnv()->ExceptionCheck()) << "a Java exception was left pending";
    }

    test::LogCapture mLog;
};

TEST_P(ThrowingFrameworkTest, TheExceptionIsLoggedByClassAndCleared) {
    for (const ThrowingCase& c : throwingCases()) {
        SCOPED_TRACE(c.name);
        test::clearJavaRecords();
        mLog.clear();
        // Starts as true, so it ends up false only if the call returned and the lambda went on to
        // look.
        bool pendingAfter = true;
        bool attachedAfter = true;
        auto call = [&] {
            c.run();
            // Asked on the thread that made the call, since both attachment and pending exceptions
            // belong to a thread. A null environment means that the thread is detached, and then
            // there is no exception to ask about.
            JNIEnv* env = AndroidRuntime::getJNIEnv();
            pendingAfter = env != nullptr && env->ExceptionCheck();
            attachedAfter = env != nullptr;
        };
        if (GetParam()) {
            test::runOnNewThread(call);
        } else {
            call();
        }
        EXPECT_FALSE(pendingAfter);
        // The attached thread must stay attached: the bridge may undo only an attachment that it
        // made itself.
        EXPECT_EQ(attachedAfter, !GetParam()) << "a thread attached for the callback is detached";
        std::vector<std::string> expected{c.logged};
        if (GetParam()) {
            expected.insert(expected.begin(),
                            "callback_handler: failed to get JNI environment, "
                            "assuming native thread");
        }
        // bridgeLines drops the dimension report's line of varying values, so one comparison
        // serves both cases.
        EXPECT_EQ(test::bridgeLines(mLog), expected);
        EXPECT_TRUE(mLog.contains(ANDROID_LOG_ERROR, c.logged));
        EXPECT_EQ(test::javaRecords(), std::vector<std::string>{c.record}) << "Java did run";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThrowingFrameworkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnAnUnattachedThread" : "OnAnAttachedThread";
                         });

using ThrowingFrameworkIdentityTest = ThrowingFrameworkTest;

// The fixture is parameterized, but a TEST_F has no parameter, so the bodies of these tests must
// not call GetParam.
TEST_F(ThrowingFrameworkIdentityTest, TheCallersIdentityIsRestoredAfterAThrowingDimensionReport) {
    // Pid 4242 comes first, then uid 10077. The record must still hold the host's ids while the
    // checks after the call find 10077 and 4242 again, so the identity is switched for the Java
    // call and put back despite the throw.
    ScopedCallingIdentity caller(4242, 10077);
    RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(0, 0, -1);
    EXPECT_EQ(IPCThreadState::self()->getCallingUid(), 10077u);
    EXPECT_EQ(IPCThreadState::self()->getCallingPid(), 4242);
    EXPECT_EQ(test::javaRecords(),
              std::vector<std::string>{test::dimensionRecord(0, 0, -1, kHostUid, kHostPid)});
}

TEST_F(ThrowingFrameworkIdentityTest, ACaptureWithoutASessionAnswersAsItWouldWithoutTheThrow) {
    sp<RemoteDesktopService> service = new RemoteDesktopService();
    // The second capture must answer and log just as the first did, which shows that the first
    // exception left nothing behind.
    for (int i = 0; i < 2; ++i) {
        mLog.clear();
        Region region;
        EXPECT_FALSE(service->captureScreen(region));
        EXPECT_EQ(mLog.texts(),
                  (std::vector<std::string>{
                          "RemoteDesktopService::captureScreen Error - RemoteScreen Session Not "
                          "yet started",
                          "callback_handler: nativeLogger threw "
                          "java.lang.UnsupportedOperationException"}));
    }
    // One record for each of the two captures: Java was reached both times before it threw.
    EXPECT_EQ(test::javaRecords().size(), 2u);
    service.clear();
}

}  // namespace
}  // namespace android

// The class path selects the throwing framework for the whole process.
int main(int argc, char** argv) {
    return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
}
