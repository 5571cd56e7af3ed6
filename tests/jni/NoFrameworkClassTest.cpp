// A VM whose class path lacks the framework class: both callbacks say so, every audit record
// tries the lookup again, and no lookup leaves its exception pending.
#include <RemoteDesktopService.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include "JavaVmEnvironment.h"
#include "JniTestSupport.h"
#include "LogCapture.h"

namespace android {
namespace {

using Inspector = RemoteDesktopServiceInspector;

// Logged ahead of each callback's own "Error:" line. Those second lines differ: the dimension
// report's ends in "NOT Found", the audit record's stops after the class name.
constexpr const char* kNoClassDefFound =
        "callback_handler: FindClass threw java.lang.NoClassDefFoundError";

// The parameter chooses the thread: false runs the callback on the test's own attached thread,
// true on a fresh one.
class NoFrameworkClassTest : public ::testing::TestWithParam<bool> {
  protected:
    // Runs fn on this thread, or on a fresh one that the bridge attaches and must detach again.
    void run(const std::function<void()>& fn) {
        if (!GetParam()) {
            fn();
            return;
        }
        // Starts as true so that the check below passes only if the lambda ran to its end and
        // found the thread detached.
        bool attachedAfter = true;
        test::runOnNewThread([&] {
            fn();
            attachedAfter = test::currentThreadAttached();
        });
        EXPECT_FALSE(attachedAfter);
    }

    // The lines one callback logs, after the line of the attachment when there is one.
    std::vector<std::string> expect(std::vector<std::string> lines) const {
        if (GetParam()) {
            lines.insert(lines.begin(),
                         "callback_handler: failed to get JNI environment, assuming native thread");
        }
        return lines;
    }

    void TearDown() override {
        EXPECT_FALSE(test::attachedEnv()->ExceptionCheck()) << "a Java exception was left pending";
    }

    test::LogCapture mLog;
};

TEST_P(NoFrameworkClassTest, TheDimensionReportSaysTheClassIsNotFound) {
    test::RecordingJavaVm vm;
    run([] { RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(1080, 1920, 10042); });
    EXPECT_EQ(mLog.texts(),
              expect({kNoClassDefFound,
                      "Error: com/moravel/android/vesk/internal/EDMNativeHelper NOT Found"}));
    EXPECT_TRUE(
            mLog.contains(ANDROID_LOG_ERROR,
                          "Error: com/moravel/android/vesk/internal/EDMNativeHelper NOT Found"));
    // Comparing the two counts, not naming a number, lets one check serve both parameters.
    EXPECT_EQ(vm.detachCalls(), vm.attachCalls());
}

TEST_P(NoFrameworkClassTest, EveryAuditRecordLooksTheClassUpAgainAndMakesNoReference) {
    test::RecordingJavaVm vm;
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one braced list.
    for (void (*audit)() : {+[] { RemoteDesktopService::nativeLoggerJavaCB(true); },
                            +[] { RemoteDesktopService::nativeLoggerJavaCB(false); }}) {
        // Cleared for each pass, so the second must log the FindClass line itself; a remembered
        // failure would leave it out.
        mLog.clear();
        run(audit);
        EXPECT_EQ(mLog.texts(),
                  expect({kNoClassDefFound,
                          "Error: com/moravel/android/vesk/internal/EDMNativeHelper"}));
        EXPECT_TRUE(mLog.contains(ANDROID_LOG_ERROR,
                                  "Error: com/moravel/android/vesk/internal/EDMNativeHelper"));
    }
    EXPECT_EQ(vm.detachCalls(), vm.attachCalls());
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);
    EXPECT_EQ(Inspector::serviceNameString(), nullptr);
    EXPECT_EQ(Inspector::captureSuccessString(), nullptr);
    EXPECT_EQ(Inspector::captureFailureString(), nullptr);
}

TEST_P(NoFrameworkClassTest, DestructionWithNothingCachedIsSilent) {
    sp<RemoteDesktopService> service = new RemoteDesktopService();
    // The failed lookup leaves no reference behind, so the destructor has nothing to delete in
    // Java.
    RemoteDesktopService::nativeLoggerJavaCB(true);
    mLog.clear();
    test::RecordingJavaVm vm;
    // This is the only strong reference made here, so clearing it runs the destructor on the
    // chosen thread.
    run([&] { service.clear(); });
    // Zero holds for the fresh thread too: with nothing cached, destruction must not attach just
    // to find that out.
    EXPECT_EQ(vm.attachCalls(), 0);
    EXPECT_TRUE(mLog.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, NoFrameworkClassTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnAnUnattachedThread" : "OnAnAttachedThread";
                         });

}  // namespace
}  // namespace android

// A VM's class path is fixed when it starts, so this framework variant needs a process of its own,
// and the VM must be up before the tests run.
int main(int argc, char** argv) {
    return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
}
