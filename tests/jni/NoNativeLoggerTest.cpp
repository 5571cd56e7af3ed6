// A framework class without "nativeLogger" of the audit signature (it has one of another): every
// audit record says so, the class reference is made once, and no string is made.
#include <RemoteDesktopService.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include "JavaVmEnvironment.h"
#include "JniTestSupport.h"
#include "LogCapture.h"

namespace android {
namespace {

using Inspector = RemoteDesktopServiceInspector;

// The order matters, since the tests compare whole lists: the lookup's exception is logged first,
// then the service's own message.
const std::vector<std::string> kMissingMethodLines = {
        "callback_handler: GetStaticMethodID threw java.lang.NoSuchMethodError",
        "Method nativeLogger not found",
};

class NoNativeLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cached references belong to the process, not to a service object, so one test's
        // class reference would otherwise still be there in the next.
        Inspector::deleteJavaReferences();
        test::clearJavaRecords();
    }
    void TearDown() override {
        EXPECT_FALSE(test::attachedEnv()->ExceptionCheck()) << "a Java exception was left pending";
    }

    test::LogCapture mLog;
};

TEST_F(NoNativeLoggerTest, EveryAuditRecordSaysTheMethodIsMissingAndMakesNoString) {
    jclass frameworkClass = nullptr;
    // Success comes up twice, so the third pass repeats a call that has already failed once.
    for (bool success : {true, false, true}) {
        SCOPED_TRACE(success ? "success" : "failure");
        mLog.clear();
        RemoteDesktopService::nativeLoggerJavaCB(success);
        EXPECT_EQ(mLog.texts(), kMissingMethodLines);
        EXPECT_TRUE(mLog.contains(ANDROID_LOG_ERROR, "Method nativeLogger not found"));
        ASSERT_NE(Inspector::frameworkClass(), nullptr);
        // The first pass remembers the reference and later passes compare its raw value. A second
        // global reference to the same class would normally have another value, so making it anew
        // would show.
        if (frameworkClass == nullptr) frameworkClass = Inspector::frameworkClass();
        EXPECT_EQ(Inspector::frameworkClass(), frameworkClass) << "the class is made once";
        EXPECT_EQ(Inspector::serviceNameString(), nullptr);
        EXPECT_EQ(Inspector::captureSuccessString(), nullptr);
        EXPECT_EQ(Inspector::captureFailureString(), nullptr);
    }
    // The class does have a nativeLogger of another signature; an empty record list shows that it
    // was not called in place of the missing one.
    EXPECT_EQ(test::javaRecords(), std::vector<std::string>{}) << "the other nativeLogger ran";
}

TEST_F(NoNativeLoggerTest, AnUnattachedThreadIsDetachedAfterTheFailedLookup) {
    test::RecordingJavaVm vm;
    bool attachedAfter = true;
    test::runOnNewThread([&] {
        RemoteDesktopService::nativeLoggerJavaCB(true);
        attachedAfter = test::currentThreadAttached();
    });
    EXPECT_EQ(vm.attachCalls(), 1);
    EXPECT_EQ(vm.detachCalls(), 1);
    EXPECT_FALSE(attachedAfter);
    // A copy, because the attachment's line comes first only on an unattached thread and the
    // shared list must stay as it is for the other test.
    std::vector<std::string> expected = kMissingMethodLines;
    expected.insert(expected.begin(),
                    "callback_handler: failed to get JNI environment, assuming native thread");
    EXPECT_EQ(mLog.texts(), expected);
}

TEST_F(NoNativeLoggerTest, TheDimensionReportOfTheSameClassStillRuns) {
    // The failing audit call comes first, so the report also has to work after a failed method
    // lookup. The single record below is the report's alone.
    RemoteDesktopService::nativeLoggerJavaCB(true);
    RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(480, 800, 10090);
    EXPECT_EQ(test::javaRecords(),
              std::vector<std::string>{test::dimensionRecord(
                      480, 800, 10090, static_cast<int>(getuid()), static_cast<int>(getpid()))});
}

TEST_F(NoNativeLoggerTest, DestructionDeletesTheClassReference) {
    sp<RemoteDesktopService> service = new RemoteDesktopService();
    RemoteDesktopService::nativeLoggerJavaCB(false);
    // Makes sure that there is a reference to delete; otherwise the null check after destruction
    // would pass without proving anything.
    ASSERT_NE(Inspector::frameworkClass(), nullptr);
    service.clear();
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);
}

}  // namespace
}  // namespace android

// The class path given here selects the framework class that lacks the audit method, and it holds
// for the whole process.
int main(int argc, char** argv) {
    return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
}
