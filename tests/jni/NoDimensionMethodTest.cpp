// A framework class without "updateRemoteScreenDimensionsAndCallerUid" of signature "(III)V" (it
// has one of another): the dimension report is silent and calls nothing.
#include <RemoteDesktopService.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include "JavaVmEnvironment.h"
#include "JniTestSupport.h"
#include "LogCapture.h"

namespace android {
namespace {

class NoDimensionMethodTest : public ::testing::Test {
  protected:
    void SetUp() override { test::clearJavaRecords(); }
    void TearDown() override {
        EXPECT_FALSE(test::attachedEnv()->ExceptionCheck()) << "a Java exception was left pending";
    }

    test::LogCapture mLog;
};

// More reports than the main thread's 32 local reference slots: the class reference is deleted
// on this way out too, or -Xcheck:jni reports the pile-up and fails the run.
TEST_F(NoDimensionMethodTest, TheDimensionReportIsSilentAndCallsNothing) {
    for (int i = 0; i < 40; ++i) {
        RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(1080, 1920, 10042);
    }
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{});
    EXPECT_EQ(test::javaRecords(), std::vector<std::string>{}) << "the other method ran";
    EXPECT_EQ(RemoteDesktopServiceInspector::frameworkClass(), nullptr);
}

TEST_F(NoDimensionMethodTest, AnUnattachedThreadLogsOnlyItsAttachmentAndIsDetached) {
    test::RecordingJavaVm vm;
    bool attachedAfter = true;
    test::runOnNewThread([&] {
        RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(0, 0, -1);
        attachedAfter = test::currentThreadAttached();
    });
    EXPECT_EQ(vm.attachCalls(), 1);
    EXPECT_EQ(vm.detachCalls(), 1);
    EXPECT_FALSE(attachedAfter);
    EXPECT_EQ(mLog.texts(),
              std::vector<std::string>{
                      "callback_handler: failed to get JNI environment, assuming native thread"});
}

TEST_F(NoDimensionMethodTest, TheAuditRecordOfTheSameClassStillRuns) {
    RemoteDesktopService::nativeLoggerJavaCB(true);
    EXPECT_EQ(test::javaRecords(),
              std::vector<std::string>{test::auditRecord("Capturing screenshot success",
                                                         static_cast<int>(getuid()),
                                                         static_cast<int>(getpid()))});
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace android

int main(int argc, char** argv) {
    return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
}
