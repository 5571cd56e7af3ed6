// The Java bridge against a real VM that has the framework class: what Java receives, under
// which calling identity, the lazy cache, and the environment handling of attached and
// unattached threads.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <RemoteDesktopService.h>
#include <android-base/unique_fd.h>
#include <android_runtime/AndroidRuntime.h>
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include "JavaVmEnvironment.h"
#include "JniTestSupport.h"
#include "LogCapture.h"
#include "SimulatedProcess.h"

namespace android {
namespace {

using test::auditRecord;
using test::dimensionRecord;
using test::javaRecords;
using test::LogCapture;
using Inspector = RemoteDesktopServiceInspector;

// Expected when a callback starts on a thread without a JNI environment, whether the attach that
// follows succeeds or fails.
constexpr const char* kAssumingNativeThread =
        "callback_handler: failed to get JNI environment, assuming native thread";
constexpr const char* kSuccessText = "Capturing screenshot success";
constexpr const char* kFailureText = "Capturing screenshot failure";

// The test process is the host. Outside a transaction the calling identity is the process's own,
// so these are the ids Java should see there.
const int kHostUid = static_cast<int>(getuid());
const int kHostPid = static_cast<int>(getpid());

// One callback of the bridge and the record that Java makes of it outside a transaction.
struct Callback {
    const char* name;
    // A plain function pointer, so a test can run it in place or hand it to runOnNewThread() as it
    // is.
    void (*run)();
    // Needed where the Java method throws, since the bridge's log line names it:
    // "callback_handler: nativeLogger threw ...".
    const char* javaMethod;
    std::string record;
};

// Lets the thread and failure tests cover each kind of callback with one loop. Some of them count
// on three entries: two rounds must leave 6 records and 64 rounds 192, so a new entry changes
// those totals.
std::vector<Callback> allCallbacks() {
    return {
            {"dimension report",
             [] { RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(720, 1280, 10061); },
             "updateRemoteScreenDimensionsAndCallerUid",
             dimensionRecord(720, 1280, 10061, kHostUid, kHostPid)},
            {"audit record for a success", [] { RemoteDesktopService::nativeLoggerJavaCB(true); },
             "nativeLogger", auditRecord(kSuccessText, kHostUid, kHostPid)},
            {"audit record for a failure", [] { RemoteDesktopService::nativeLoggerJavaCB(false); },
             "nativeLogger", auditRecord(kFailureText, kHostUid, kHostPid)},
    };
}

// Gives each test an empty cache, no Java records and an empty log. The bridge's callbacks are
// static and its references are shared by all service objects, so what one test leaves behind
// would otherwise be seen by the next.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Inspector::deleteJavaReferences();
        test::clearJavaRecords();
        // Cleared last, so that anything logged by the two steps above does not count towards the
        // test.
        mLog.clear();
    }

    void TearDown() override {
        JNIEnv* env = test::attachedEnv();
        ASSERT_NE(env, nullptr);
        // Most JNI functions must not be called while an exception is pending, so one left behind
        // would also disturb the tests that follow.
        EXPECT_FALSE(env->ExceptionCheck()) << "a Java exception was left pending";
    }

    LogCapture mLog;
};

// --- What Java receives -----------------------------------------------------------------------

struct Dimensions {
    int width;
    int height;
    int uid;
};

class DimensionValuesTest : public BridgeTest, public ::testing::WithParamInterface<Dimensions> {};

// Follows the values from the native call through the Java method into its record. No transaction
// is in progress, so the identity in the record is the host's, whatever uid is passed as the third
// value.
TEST_P(DimensionValuesTest, JavaReceivesTheThreeValuesUnchanged) {
    const Dimensions d = GetParam();
    RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(d.width, d.height, d.uid);
    EXPECT_EQ(javaRecords(), std::vector<std::string>{dimensionRecord(d.width, d.height, d.uid,
                                                                      kHostUid, kHostPid)});
    const std::vector<std::string> lines = mLog.texts();
    ASSERT_EQ(lines.size(), 1u);
    // The method id and the class reference vary from run to run, so only their form is matched: a
    // decimal number that may be negative, and a hexadecimal one.
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("Before Calling Java Method MID = -?[0-9]+ Class = "
                                            "0x[0-9a-f]+")))
            << lines[0];
    EXPECT_TRUE(mLog.contains(ANDROID_LOG_INFO, lines[0]));
}

// INT_MAX is 0x7fffffff and INT_MIN 0x80000000: cut to 16 bits, the third set would arrive as -1,
// 0 and -1 and fail the comparison.
INSTANTIATE_TEST_SUITE_P(
        Values, DimensionValuesTest,
        ::testing::Values(Dimensions{1080, 2340, 10123},  // a session start
                          Dimensions{0, 0, -1},           // its end: -1 must stay signed
                          // Extremes catch a narrowing or an unsigned conversion on the way.
                          Dimensions{INT_MAX, INT_MIN, INT_MAX}, Dimensions{-1, 1, INT_MIN}));

TEST_F(BridgeTest, AuditRecordsCarryFiveFourFalseTheHostPidAndTheChosenText) {
    RemoteDesktopService::nativeLoggerJavaCB(true);
    RemoteDesktopService::nativeLoggerJavaCB(false);
    // Repeats the first outcome after the other one, which shows that the text is chosen for each
    // call and not kept from the last.
    RemoteDesktopService::nativeLoggerJavaCB(true);
    // The flag is false for both outcomes; only the text tells them apart.
    EXPECT_EQ(javaRecords(), (std::vector<std::string>{
                                     auditRecord(kSuccessText, kHostUid, kHostPid),
                                     auditRecord(kFailureText, kHostUid, kHostPid),
                                     auditRecord(kSuccessText, kHostUid, kHostPid),
                             }));
    // Unlike the dimension report, an audit record logs no line before its Java call.
    EXPECT_TRUE(mLog.texts().empty());
}

// --- Calling identity seen by Java ------------------------------------------------------------

// Stands for a service operation: runs one callback inside a transaction of a binder caller and
// answers with the calling identity in force after it.
class CallbackBinder : public BBinder {
  public:
    enum : uint32_t { REPORT_DIMENSIONS = FIRST_CALL_TRANSACTION, AUDIT };

  protected:
    // Reads the arguments, runs the callback on the thread of the transaction, and only then
    // writes the uid and the pid to the reply, in the order in which call() reads them. Other
    // codes go to BBinder.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        switch (code) {
            case REPORT_DIMENSIONS: {
                // Two statements, because C++ leaves the evaluation order of function arguments
                // open: with both reads inside the call, width and height could change places.
                const int32_t width = data.readInt32();
                const int32_t height = data.readInt32();
                // The uid is read as an argument, before the callback is entered, so it is still
                // the caller's even though the callback makes its Java call as the host.
                RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(
                        width, height, static_cast<int>(IPCThreadState::self()->getCallingUid()));
                break;
            }
            case AUDIT:
                RemoteDesktopService::nativeLoggerJavaCB(data.readInt32() != 0);
                break;
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
        // Read after the callback on purpose: had the bridge not restored the identity it
        // replaced, the host's ids would be written here.
        reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
        reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingPid()));
        return OK;
    }
};

// The parameter chooses the thread of the transaction: false for the test's own, which is attached
// to the VM, true for a new one, which the bridge has to attach first.
class CallingIdentityTest : public BridgeTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The two ids must differ from the test process's own, or the records could not tell the
    // caller from the host.
    static constexpr pid_t kCallerPid = 4242;
    static constexpr uid_t kCallerUid = 10077;

    // Sends one transaction from the simulated caller, on this thread or on a fresh one, and
    // checks that the caller's identity is back in force once the callback has returned.
    void call(uint32_t code, int32_t first, int32_t second = 0) {
        auto send = [&] {
            Parcel data;
            data.writeInt32(first);
            // Written for AUDIT too, where onTransact() reads the first value and leaves this one
            // alone.
            data.writeInt32(second);
            Parcel reply;
            // A fatal failure leaves only this lambda; call() returns normally and the test goes
            // on to compare the records.
            ASSERT_EQ(mProxy->transact(code, data, &reply), OK);
            EXPECT_EQ(reply.readInt32(), static_cast<int32_t>(kCallerUid));
            EXPECT_EQ(reply.readInt32(), static_cast<int32_t>(kCallerPid));
        };
        if (GetParam()) {
            test::runOnNewThread(send);
        } else {
            send();
        }
    }

    sp<SimulatedProcess> mCaller = SimulatedProcess::create(kCallerPid, kCallerUid);
    // Initialized from mCaller, so it has to stay declared after it: members are initialized in
    // the order of their declaration.
    sp<IBinder> mProxy = mCaller->importBinder(sp<IBinder>(new CallbackBinder()));
};

// Shows that the two kinds of callback treat the identity differently: the dimension report
// replaces it for the Java call, the audit record leaves it alone. call() checks after each that
// the caller's is in force again.
TEST_P(CallingIdentityTest, DimensionReportRunsAsTheHostAndTheAuditRecordAsTheCaller) {
    call(CallbackBinder::REPORT_DIMENSIONS, 1920, 1080);
    call(CallbackBinder::AUDIT, 1);
    call(CallbackBinder::AUDIT, 0);
    EXPECT_EQ(javaRecords(),
              (std::vector<std::string>{
                      // The owner uid is the caller's; the identity Java sees is the host's.
                      dimensionRecord(1920, 1080, static_cast<int>(kCallerUid), kHostUid, kHostPid),
                      // The audited pid is the service's own; the identity is the caller's.
                      auditRecord(kSuccessText, static_cast<int>(kCallerUid),
                                  static_cast<int>(kCallerPid)),
                      auditRecord(kFailureText, static_cast<int>(kCallerUid),
                                  static_cast<int>(kCallerPid)),
              }));
}

INSTANTIATE_TEST_SUITE_P(Threads, CallingIdentityTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Without this function the runs would be named by index, 0 and 1,
                             // which does not say which thread was used.
                             return info.param ? "OnAnUnattachedThread" : "OnAnAttachedThread";
                         });

// --- The lazy cache ---------------------------------------------------------------------------

// A weak reference that tells whether the VM has collected what it referred to.
class Collectable {
  public:
    explicit Collectable(jobject object) : mWeak(test::attachedEnv()->NewWeakGlobalRef(object)) {}
    ~Collectable() { test::attachedEnv()->DeleteWeakGlobalRef(mWeak); }

    // A weak global reference compares equal to null once its object has been collected.
    bool collected() const { return test::attachedEnv()->IsSameObject(mWeak, nullptr); }

  private:
    // Does not keep its object alive, so watching an object does not change when it can be
    // collected.
    jweak mWeak;
};

// Calls System.gc() through JNI. The tests rely on the collection being complete when the call
// returns, as they ask collected() right after it.
void collectGarbage() {
    JNIEnv* env = test::attachedEnv();
    jclass system = env->FindClass("java/lang/System");
    env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "gc", "()V"));
    ASSERT_FALSE(env->ExceptionCheck());
    // This native thread does not return to a Java caller that would free its local references, so
    // they are deleted by hand.
    env->DeleteLocalRef(system);
}

// Follows the cache through one life and into the next: empty, filled by audit records as they
// need it, reused, dropped by the destructor, and filled again under a second service.
TEST_F(BridgeTest, AuditRecordsMakeEachReferenceOnceAndDestructionDropsThemAll) {
    sp<RemoteDesktopService> service = new RemoteDesktopService();
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);
    EXPECT_EQ(Inspector::serviceNameString(), nullptr);

    // The dimension report caches nothing.
    RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(640, 480, 10001);
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);

    RemoteDesktopService::nativeLoggerJavaCB(true);
    // These handles are kept to compare with later ones: a second global reference made beside the
    // first would be a different handle, even for the same object.
    const jclass frameworkClass = Inspector::frameworkClass();
    const jstring serviceName = Inspector::serviceNameString();
    const jstring successText = Inspector::captureSuccessString();
    ASSERT_NE(frameworkClass, nullptr);
    EXPECT_EQ(test::javaString(serviceName), "RemoteDesktopService");
    EXPECT_EQ(test::javaString(successText), kSuccessText);
    EXPECT_EQ(Inspector::captureFailureString(), nullptr) << "only the chosen text is made";
    // The type matters because the cache outlives the callback that fills it: a local reference
    // belongs to one thread and ends with its native frame or its detach.
    EXPECT_EQ(test::attachedEnv()->GetObjectRefType(frameworkClass), JNIGlobalRefType);
    EXPECT_EQ(test::attachedEnv()->GetObjectRefType(serviceName), JNIGlobalRefType);

    RemoteDesktopService::nativeLoggerJavaCB(true);
    EXPECT_EQ(Inspector::frameworkClass(), frameworkClass);
    EXPECT_EQ(Inspector::serviceNameString(), serviceName);
    EXPECT_EQ(Inspector::captureSuccessString(), successText);

    RemoteDesktopService::nativeLoggerJavaCB(false);
    EXPECT_EQ(test::javaString(Inspector::captureFailureString()), kFailureText);
    EXPECT_EQ(Inspector::captureSuccessString(), successText);

    // The strings are referred to by the cache alone: once their global references are deleted,
    // a collection takes them. A reference that was only nulled would keep them alive.
    Collectable name(serviceName);
    // Made before service.clear(), since a weak reference can only be taken through a handle that
    // is still valid.
    Collectable success(successText);
    Collectable failure(Inspector::captureFailureString());
    // Drops the only strong reference, so the destructor runs here, on the attached test thread.
    service.clear();
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);
    EXPECT_EQ(Inspector::serviceNameString(), nullptr);
    EXPECT_EQ(Inspector::captureSuccessString(), nullptr);
    EXPECT_EQ(Inspector::captureFailureString(), nullptr);
    collectGarbage();
    // Only the strings are watched. The class stays loaded as long as its class loader does, so
    // its survival would say nothing about the deleted reference.
    EXPECT_TRUE(name.collected());
    EXPECT_TRUE(success.collected());
    EXPECT_TRUE(failure.collected());

    // The destructor must leave the cache in a state from which it can be filled again. Only the
    // failure text is asked for this time, so the success text has to stay null.
    sp<RemoteDesktopService> next = new RemoteDesktopService();
    RemoteDesktopService::nativeLoggerJavaCB(false);
    EXPECT_NE(Inspector::frameworkClass(), nullptr);
    EXPECT_EQ(test::javaString(Inspector::serviceNameString()), "RemoteDesktopService");
    EXPECT_EQ(test::javaString(Inspector::captureFailureString()), kFailureText);
    EXPECT_EQ(Inspector::captureSuccessString(), nullptr);
    next.clear();

    // One dimension report and four audit records: two successes and a failure under the first
    // service, a failure under the second.
    EXPECT_EQ(javaRecords().size(), 5u);
}

// --- Threads ----------------------------------------------------------------------------------

TEST_F(BridgeTest, AnUnattachedThreadIsAttachedForOneCallbackAndDetachedAfterIt) {
    for (const Callback& callback : allCallbacks()) {
        SCOPED_TRACE(callback.name);
        test::clearJavaRecords();
        mLog.clear();
        // Made anew for each callback, so that the attach and detach counts start at zero.
        test::RecordingJavaVm vm;
        // Starts at the value that fails the check, so the lambda must have run to its end for the
        // test to pass.
        bool attachedAfter = true;
        test::runOnNewThread([&] {
            callback.run();
            // Asked inside the lambda, because attachment belongs to the thread and cannot be seen
            // from the test's own.
            attachedAfter = test::currentThreadAttached();
        });
        EXPECT_EQ(vm.attachCalls(), 1);
        EXPECT_EQ(vm.detachCalls(), 1);
        EXPECT_FALSE(attachedAfter);
        // Unlike texts(), bridgeLines() leaves out the "Before Calling Java Method" line that a
        // dimension report also logs.
        EXPECT_EQ(test::bridgeLines(mLog), std::vector<std::string>{kAssumingNativeThread});
        EXPECT_TRUE(mLog.contains(ANDROID_LOG_ERROR, kAssumingNativeThread));
        EXPECT_EQ(javaRecords(), std::vector<std::string>{callback.record});
    }
}

// Covers two ways of being attached: the test's own thread, and a new thread that attaches itself
// before the callbacks run. In both the bridge must use the environment it finds and leave the
// thread as it was.
TEST_F(BridgeTest, AnAttachedThreadIsNeitherAttachedAgainNorDetached) {
    test::RecordingJavaVm vm;
    for (const Callback& callback : allCallbacks()) callback.run();
    EXPECT_TRUE(test::currentThreadAttached());

    // A thread that the host attached itself, as its binder threads are.
    JavaVM* real = vm.real();
    bool attachedAfter = false;
    test::runOnNewThread([&] {
        JNIEnv* env = nullptr;
        // Goes to the real VM and not through the recording one, so that the counts checked below
        // hold the bridge's own calls alone.
        ASSERT_EQ(real->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr), JNI_OK);
        for (const Callback& callback : allCallbacks()) callback.run();
        // Taken before the lambda detaches the thread itself, so a false here would mean that the
        // bridge had detached it.
        attachedAfter = test::currentThreadAttached();
        real->DetachCurrentThread();
    });
    EXPECT_TRUE(attachedAfter);
    EXPECT_EQ(vm.attachCalls(), 0);
    EXPECT_EQ(vm.detachCalls(), 0);
    EXPECT_EQ(test::bridgeLines(mLog), std::vector<std::string>{});
    // Three callbacks on each of the two threads.
    EXPECT_EQ(javaRecords().size(), 6u);
}

TEST_F(BridgeTest, AFailedAttachEndsTheCallbackWithoutAJavaCall) {
    for (const Callback& callback : allCallbacks()) {
        SCOPED_TRACE(callback.name);
        mLog.clear();
        test::RecordingJavaVm vm;
        vm.failAttach();
        test::runOnNewThread(callback.run);
        EXPECT_EQ(vm.attachCalls(), 1);
        EXPECT_EQ(vm.detachCalls(), 0) << "nothing was attached";
        // The whole log is compared, with level, tag and order. The line that a dimension report
        // logs just before its Java call must be missing, as the callback ends earlier.
        EXPECT_EQ(mLog.lines(),
                  (std::vector<test::LogLine>{
                          {ANDROID_LOG_ERROR, "RemoteDesktopService", kAssumingNativeThread},
                          {ANDROID_LOG_ERROR, "RemoteDesktopService",
                           "callback_handler: failed to attach current thread"},
                  }));
    }
    // Checked once after the loop, which never clears the records, so it covers the three
    // callbacks together.
    EXPECT_EQ(javaRecords(), std::vector<std::string>{});
    // Looking up the class takes an environment, so a failed attach must leave the cache empty.
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);
}

// The detach comes after the Java call, so its failure cannot undo the record: the record must be
// there, and the log line is the only sign of the failure.
TEST_F(BridgeTest, AFailedDetachIsLoggedAfterTheJavaCall) {
    for (const Callback& callback : allCallbacks()) {
        SCOPED_TRACE(callback.name);
        test::clearJavaRecords();
        mLog.clear();
        test::RecordingJavaVm vm;
        vm.failDetach();
        test::runOnNewThread(callback.run);
        EXPECT_EQ(vm.detachCalls(), 1);
        EXPECT_EQ(
                test::bridgeLines(mLog),
                (std::vector<std::string>{kAssumingNativeThread, "cDetachCurrentThread() failed"}));
        EXPECT_TRUE(mLog.contains(ANDROID_LOG_ERROR, "cDetachCurrentThread() failed"));
        EXPECT_EQ(javaRecords(), std::vector<std::string>{callback.record});
    }
}

// -Xcheck:jni reports local references that pile up in the main thread's frame beyond its 32
// slots ("WARNING: JNI local refs"), which fails this test process: each callback must delete
// every local reference it makes, on the way out of a successful call too.
TEST_F(BridgeTest, RepeatedCallbacksOnAnAttachedThreadHoldNoLocalReference) {
    // The loop stays on the main thread, where references would pile up. A single one left by just
    // one of the callbacks would make 64 after all rounds, twice the 32 slots.
    for (int i = 0; i < 64; ++i) {
        for (const Callback& callback : allCallbacks()) callback.run();
    }
    EXPECT_EQ(javaRecords().size(), 3u * 64u);
}

// --- Destruction ------------------------------------------------------------------------------

TEST_F(BridgeTest, DestructionOnAnUnattachedThreadAttachesOnlyWhenAReferenceIsSet) {
    // Two services share one cache. The first is destroyed while the cache is empty, the second
    // after it has been filled, so both cases run against the same recording VM.
    sp<RemoteDesktopService> unused = new RemoteDesktopService();
    sp<RemoteDesktopService> used = new RemoteDesktopService();
    mLog.clear();
    test::RecordingJavaVm vm;

    // clear() drops the last strong reference, which makes the destructor run on the new thread.
    test::runOnNewThread([&] { unused.clear(); });
    EXPECT_EQ(vm.attachCalls(), 0) << "nothing to delete, so no reason to attach";
    EXPECT_TRUE(mLog.texts().empty());

    // Runs on the attached test thread and so adds nothing to the attach count. The two outcomes
    // together fill all four references checked at the end.
    RemoteDesktopService::nativeLoggerJavaCB(true);
    RemoteDesktopService::nativeLoggerJavaCB(false);
    ASSERT_NE(Inspector::captureFailureString(), nullptr);
    bool attachedAfter = true;
    test::runOnNewThread([&] {
        used.clear();
        attachedAfter = test::currentThreadAttached();
    });
    // One attach serves the deletion of all four references.
    EXPECT_EQ(vm.attachCalls(), 1);
    EXPECT_EQ(vm.detachCalls(), 1);
    EXPECT_FALSE(attachedAfter);
    EXPECT_EQ(mLog.texts(), std::vector<std::string>{kAssumingNativeThread});
    EXPECT_EQ(Inspector::frameworkClass(), nullptr);
    EXPECT_EQ(Inspector::serviceNameString(), nullptr);
    EXPECT_EQ(Inspector::captureSuccessString(), nullptr);
    EXPECT_EQ(Inspector::captureFailureString(), nullptr);
}

// --- The audit file of the Java stand-in ------------------------------------------------------

// The lines of a file, each with its time field checked and dropped, as javaRecords() gives them.
std::vector<std::string> recordsIn(const std::string& path) {
    // A file that cannot be opened gives no lines and so an empty result.
    std::ifstream file(path);
    std::vector<std::string> records;
    std::smatch match;
    for (std::string line; std::getline(file, line);) {
        // The time differs from run to run, so it is cut off: {"time":17,"a":1} leaves "a":1} in
        // the group, and the next line puts the opening brace back. A line of another form fails
        // the test and adds a lone brace.
        EXPECT_TRUE(std::regex_match(line, match, std::regex("\\{\"time\":[0-9]+,(.*)"))) << line;
        records.push_back("{" + match[1].str());
    }
    return records;
}

// How many of this process's descriptors are open on path.
int descriptorsOn(const std::string& path) {
    struct stat wanted {};
    // A path that does not exist counts as having no descriptor.
    if (stat(path.c_str(), &wanted) != 0) return 0;
    int count = 0;
    // Tries the numbers 0 to 1023; fstat() fails for those that are not open. A descriptor with a
    // higher number would not be counted.
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        // Device and inode together identify the file, so a descriptor counts no matter by which
        // path it was opened.
        if (fstat(fd, &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) {
            ++count;
        }
    }
    return count;
}

// Adds a temporary file of its own to each test, to which the test points the property that names
// the audit file.
class AuditFileTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // An array and not a pointer to a literal, because mkstemp() writes the name it chose over
        // the X characters.
        char pattern[] = "/tmp/rds-audit-XXXXXX";
        // Closed again when SetUp() ends, so that descriptorsOn(mPath) later finds only
        // descriptors opened for the records.
        const android::base::unique_fd fd(mkstemp(pattern));
        ASSERT_GE(fd.get(), 0);
        mPath = pattern;
    }
    void TearDown() override {
        // Put back first, even after a failed test, because the tests that follow read their
        // records from the usual file.
        test::setJavaSystemProperty("edm.audit.file", test::auditFile());
        unlink(mPath.c_str());
        BridgeTest::TearDown();
    }

    std::string mPath;
};

// Changes the property between four records: two go to the temporary file, the third is made while
// no file is named and is lost, and the fourth goes to the usual file, where javaRecords() finds
// it.
TEST_F(AuditFileTest, RecordsGoAsJsonLinesToTheFileThatThePropertyNamesAtTheTime) {
    test::setJavaSystemProperty("edm.audit.file", mPath.c_str());
    RemoteDesktopService::nativeLoggerJavaCB(true);
    RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(800, 600, 10050);
    test::setJavaSystemProperty("edm.audit.file", nullptr);
    RemoteDesktopService::nativeLoggerJavaCB(false);
    test::setJavaSystemProperty("edm.audit.file", test::auditFile());
    RemoteDesktopService::updateRemoteScreenDimensionsJavaCB(0, 0, -1);

    EXPECT_EQ(recordsIn(mPath), (std::vector<std::string>{
                                        auditRecord(kSuccessText, kHostUid, kHostPid),
                                        dimensionRecord(800, 600, 10050, kHostUid, kHostPid),
                                }))
            << "the record made without a file is nowhere";
    EXPECT_EQ(javaRecords(),
              std::vector<std::string>{dimensionRecord(0, 0, -1, kHostUid, kHostPid)});
}

TEST_F(AuditFileTest, TheFileStaysOpenUntilThePropertyNamesAnother) {
    test::setJavaSystemProperty("edm.audit.file", mPath.c_str());
    for (int i = 0; i < 3; ++i) RemoteDesktopService::nativeLoggerJavaCB(true);
    EXPECT_EQ(descriptorsOn(mPath), 1) << "one descriptor for all the records";
    EXPECT_EQ(recordsIn(mPath).size(), 3u);

    test::setJavaSystemProperty("edm.audit.file", test::auditFile());
    RemoteDesktopService::nativeLoggerJavaCB(true);
    EXPECT_EQ(descriptorsOn(mPath), 0) << "the file named before is closed";
    EXPECT_EQ(descriptorsOn(test::auditFile()), 1);
    // SetUp() emptied the usual file's records, and the three before the switch went to mPath, so
    // only the last one is here.
    EXPECT_EQ(javaRecords().size(), 1u);
}

// Makes the Java method throw and follows the exception into the bridge, which has to log it by
// method and class and clear it. Running the same callback again then shows that the thread can
// still make JNI calls.
TEST_F(AuditFileTest, AnUnwritableFileIsThrownToTheBridgeWhichLogsAndClearsIt) {
    for (const Callback& callback : allCallbacks()) {
        SCOPED_TRACE(callback.name);
        mLog.clear();
        // A directory cannot be appended to.
        test::setJavaSystemProperty("edm.audit.file", "/tmp");
        callback.run();
        EXPECT_EQ(test::bridgeLines(mLog),
                  std::vector<std::string>{std::string("callback_handler: ") + callback.javaMethod +
                                           " threw java.io.UncheckedIOException"});
        // The failure leaves nothing behind: the next record goes where the property says.
        test::setJavaSystemProperty("edm.audit.file", test::auditFile());
        test::clearJavaRecords();
        callback.run();
        EXPECT_EQ(javaRecords(), std::vector<std::string>{callback.record});
    }
}

}  // namespace
}  // namespace android

// Leaves the run to runTestsWithJavaVm(), since the fixtures and the bridge need a running VM
// before the first test starts. Its result becomes the exit status.
int main(int argc, char** argv) {
    return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
}
