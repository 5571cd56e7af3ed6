// A process without a Java VM: each callback logs one ERROR line and returns, and destruction
// skips the Java step.
#include <RemoteDesktopService.h>
#include <android_runtime/AndroidRuntime.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include "JniTestSupport.h"
#include "LogCapture.h"

namespace android {
namespace {

// One callback with its arguments and the exact line it must log. The run member is a plain
// function pointer, so its lambdas cannot capture anything.
struct NoVmCase {
    const char* name;
    void (*run)();
    const char* logged;
};

class NoJavaVmTest : public ::testing::TestWithParam<NoVmCase> {
  protected:
    test::LogCapture mLog;
};

TEST_P(NoJavaVmTest, TheCallbackLogsOneErrorLineAndReturns) {
    // Both preconditions are assertions that stop the test: with a VM present, the callback would
    // take another path and the log comparison would mean nothing.
    ASSERT_EQ(AndroidRuntime::mJavaVM, nullptr);
    ASSERT_EQ(AndroidRuntime::getJNIEnv(), nullptr);
    GetParam().run();
    // Compares the full list with priority and tag, so a second line fails the test as surely as a
    // wrong one.
    EXPECT_EQ(mLog.lines(), (std::vector<test::LogLine>{{ANDROID_LOG_ERROR, "RemoteDesktopService",
                                                         GetParam().logged}}));
}

// Each case's name becomes part of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
        Callbacks, NoJavaVmTest,
        ::testing::Values(
                NoVmCase{"DimensionReport",
                         [] { RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(0, 0, -1); },
                         "RemoteDesktopService::updateRemoteScreenDimensionsJavaCB: no Java VM in "
                         "this process, report (0, 0, -1) dropped"},
                NoVmCase{"AuditSuccess", [] { RemoteDesktopService::nativeLoggerJavaCB(true); },
                         "RemoteDesktopService::nativeLoggerJavaCB: no Java VM in this process, "
                         "audit record (success) dropped"},
                NoVmCase{"AuditFailure", [] { RemoteDesktopService::nativeLoggerJavaCB(false); },
                         "RemoteDesktopService::nativeLoggerJavaCB: no Java VM in this process, "
                         "audit record (failure) dropped"}),
        [](const ::testing::TestParamInfo<NoVmCase>& info) { return info.param.name; });

TEST(NoJavaVmServiceTest, AnObjectIsCreatedAndDestroyedWithoutTouchingJava) {
    sp<RemoteDesktopService> service = new RemoteDesktopService();
    RemoteDesktopService::nativeLoggerJavaCB(true);
    // The capture starts after the audit call, whose own error line would otherwise break the
    // check for silence during destruction.
    test::LogCapture log;
    service.clear();
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(RemoteDesktopServiceInspector::frameworkClass(), nullptr);
}

}  // namespace
}  // namespace android
