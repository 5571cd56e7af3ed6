// The binder entry's permission gate: which transactions reach the service, from whom, and
// what a refusal leaves behind.
#include <RemoteDesktopService.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <log/log.h>
#include "RecordingPermissionPolicy.h"

#include "GateRequest.h"
#include "LogCapture.h"
#include "RemoteDesktopServiceInspector.h"
#include "SimulatedProcess.h"

namespace android {
namespace {

using test::RecordingPermissionPolicy;

using test::LogCapture;

// The gate asks for this permission first; holding it settles the question, so kSecond is then not
// asked. Either one is enough. Both strings are defined above kGate because that table copies
// them, and objects in one source file are initialised in order of definition.
const String16 kFirst("android.permission.qor.MDM_REMOTE_CONTROL");
const String16 kSecond("com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL");

// The six operations only record that they ran: what is under test is whether they are reached.
class OperationRecorder : public RemoteDesktopService {
  public:
    std::vector<uint32_t> ran;

    void getDefaultScreenInfo(int*, int*, int*, int*) override {
        ran.push_back(GET_DEFAULT_SCREEN_INFO);
    }
    bool startRemoteScreen(int, int, int, InternalConfig&, int*, int*, int*, int*,
                           PixelFormatDetail&, int*, FDType*) override {
        ran.push_back(START_REMOTE_SCREEN);
        // This false is the operation's answer and not the transaction's status: an admitted code
        // 1 to 6 is still expected to return OK.
        return false;
    }
    bool setRemoteScreenListener(sp<IRemoteDesktopClient>&) override {
        ran.push_back(SET_REMOTE_SCREEN_LISTENER);
        return false;
    }
    bool captureScreen(Region&) override {
        ran.push_back(CAPTURE_SCREEN);
        return false;
    }
    bool clearRemoteScreenListener() override {
        ran.push_back(CLEAR_REMOTE_SCREEN_LISTENER);
        return false;
    }
    void stopRemoteScreen() override { ran.push_back(STOP_REMOTE_SCREEN); }
};

// Host is the test process itself and is admitted without a permission or ownership. The other
// four are simulated processes that differ in what they have been granted.
enum class Caller { Host, NoPermission, FirstOnly, SecondOnly, Both };
// Who is recorded as the service's uid when the transaction arrives. None is stored as -1, the
// value of a new service.
enum class Owner { None, Caller, Other };
// The three denials share status, empty reply and ERROR priority, and differ in the line logged:
// with the code, without it, or with both uids.
enum class Outcome { Admitted, DeniedWithCode, DeniedWithoutCode, DeniedNotOwner };

// Lies below 30000, where the uids made up for the table begin, so it cannot equal a simulated
// caller's.
constexpr uid_t kOtherUid = 10999;

const char* name(Caller caller) {
    switch (caller) {
        case Caller::Host:
            return "host";
        case Caller::NoPermission:
            return "no permission";
        case Caller::FirstOnly:
            return "first permission";
        case Caller::SecondOnly:
            return "second permission";
        case Caller::Both:
            return "both permissions";
    }
    return "";
}

const char* name(Owner owner) {
    switch (owner) {
        case Owner::None:
            return "no owner";
        case Owner::Caller:
            return "caller owns";
        case Owner::Other:
            return "another uid owns";
    }
    return "";
}

// A row stands for the product of its codes, callers and owners, all with one outcome. The first
// row alone is 5 x 5 x 3 = 75 cases.
struct Row {
    std::vector<uint32_t> codes;
    std::vector<Caller> callers;
    std::vector<Owner> owners;
    Outcome outcome;
    // The permissions asked, in order.
    std::vector<String16> asked;
};

const std::vector<Caller> kAllCallers = {Caller::Host, Caller::NoPermission, Caller::FirstOnly,
                                         Caller::SecondOnly, Caller::Both};
const std::vector<Caller> kHolders = {Caller::FirstOnly, Caller::SecondOnly, Caller::Both};
const std::vector<Owner> kAllOwners = {Owner::None, Owner::Caller, Owner::Other};
// Codes just outside 1 to 6, binder's own codes and the largest value, which a signed comparison
// would read as -1. They pass with no permission asked, so binder's basic transactions work for a
// caller with no grant.
const std::vector<uint32_t> kUngated = {0, 7, IBinder::INTERFACE_TRANSACTION,
                                        IBinder::PING_TRANSACTION, 0xffffffff};
// Need a permission, whoever owns the service.
const std::vector<uint32_t> kOpen = {1, 2};
// Need a permission and, unless the caller is the host, also the uid recorded as owner.
const std::vector<uint32_t> kOwned = {3, 4, 5, 6};

// Taken together the rows cover 11 codes, 5 callers and 3 owners once each, 165 cases. The order
// of asked matters: a caller with just the second permission is checked for the first one before
// it.
const Row kGate[] = {
        {kUngated, kAllCallers, kAllOwners, Outcome::Admitted, {}},
        {kOpen, {Caller::Host}, kAllOwners, Outcome::Admitted, {}},
        {kOpen, {Caller::FirstOnly, Caller::Both}, kAllOwners, Outcome::Admitted, {kFirst}},
        {kOpen, {Caller::SecondOnly}, kAllOwners, Outcome::Admitted, {kFirst, kSecond}},
        {kOpen, {Caller::NoPermission}, kAllOwners, Outcome::DeniedWithCode, {kFirst, kSecond}},
        {kOwned, {Caller::Host}, kAllOwners, Outcome::Admitted, {}},
        {kOwned, {Caller::NoPermission}, kAllOwners, Outcome::DeniedWithoutCode, {kFirst, kSecond}},
        {kOwned, {Caller::FirstOnly, Caller::Both}, {Owner::Caller}, Outcome::Admitted, {kFirst}},
        {kOwned, {Caller::SecondOnly}, {Owner::Caller}, Outcome::Admitted, {kFirst, kSecond}},
        {kOwned,
         {Caller::FirstOnly, Caller::Both},
         {Owner::None, Owner::Other},
         Outcome::DeniedNotOwner,
         {kFirst}},
        {kOwned,
         {Caller::SecondOnly},
         {Owner::None, Owner::Other},
         Outcome::DeniedNotOwner,
         {kFirst, kSecond}},
};

class GateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mPolicy = RecordingPermissionPolicy::install();
        mService = new OperationRecorder();
    }
    // Binder's permission checks look up the service named "permission"; left registered, the
    // policy would go on answering for later tests in the process.
    void TearDown() override { defaultServiceManager()->removeService(String16("permission")); }

    sp<RecordingPermissionPolicy> mPolicy;
    sp<OperationRecorder> mService;
};

TEST_F(GateTest, TableOfCodesCallersAndOwners) {
    int next = 0;
    for (const Row& row : kGate) {
        for (Caller caller : row.callers) {
            for (Owner owner : row.owners) {
                for (uint32_t code : row.codes) {
                    const std::string trace = std::string(name(caller)) + ", " + name(owner) +
                                              ", code " + std::to_string(code);
                    SCOPED_TRACE(trace);
                    // Each case is a process of its own with a fresh uid; its pid is never
                    // the test's own, which the gate would take for the hosting process.
                    ++next;
                    // The counter moves on for host cases too. The first row's host uses up 1 to
                    // 15, so the first simulated caller has uid 30016.
                    const pid_t pid = caller == Caller::Host ? getpid() : getpid() + next;
                    const uid_t uid = caller == Caller::Host ? getuid() : 30000 + next;
                    mPolicy->revokeAll();
                    if (caller == Caller::FirstOnly || caller == Caller::Both) {
                        mPolicy->grant(uid, kFirst);
                    }
                    if (caller == Caller::SecondOnly || caller == Caller::Both) {
                        mPolicy->grant(uid, kSecond);
                    }
                    const int32_t ownerUid = owner == Owner::None     ? -1
                                             : owner == Owner::Caller ? int32_t(uid)
                                                                      : int32_t(kOtherUid);
                    RemoteDesktopServiceInspector(*mService).uid() = ownerUid;
                    mPolicy->clearQuestions();
                    mService->ran.clear();

                    // Declared outside the branch so that the simulated process lives until the
                    // transaction is over.
                    sp<SimulatedProcess> process;
                    sp<IBinder> target = mService;
                    // A direct call on the local object carries the test's own ids; going through
                    // an imported binder makes the gate see the simulated pid and uid.
                    if (caller != Caller::Host) {
                        process = SimulatedProcess::create(pid, uid);
                        target = process->importBinder(mService);
                    }
                    Parcel data;
                    Parcel reply;
                    test::writeGateRequest(code, &data);
                    LogCapture log(false);
                    const status_t status = target->transact(code, data, &reply);

                    std::vector<std::string> denials;
                    for (const std::string& text : log.texts()) {
                        if (text.rfind("Permission Denied", 0) == 0) denials.push_back(text);
                    }
                    const std::string ids =
                            "pid=" + std::to_string(pid) + " uid=" + std::to_string(uid);
                    switch (row.outcome) {
                        case Outcome::Admitted:
                            // An ungated code may still fail for reasons of its own, so just the
                            // refusal is excluded. Codes 1 to 6 have to return OK and run the one
                            // operation with their number.
                            EXPECT_NE(status, PERMISSION_DENIED);
                            EXPECT_TRUE(denials.empty());
                            if (code >= 1 && code <= 6) {
                                EXPECT_EQ(status, OK);
                                EXPECT_EQ(mService->ran, std::vector<uint32_t>{code});
                            }
                            break;
                        case Outcome::DeniedWithCode:
                            EXPECT_EQ(denials,
                                      std::vector<std::string>{"Permission Denied " + ids +
                                                               " command=" + std::to_string(code)});
                            break;
                        case Outcome::DeniedWithoutCode:
                            EXPECT_EQ(denials,
                                      std::vector<std::string>{"Permission Denied " + ids});
                            break;
                        case Outcome::DeniedNotOwner:
                            // With no owner on record the first number is -1, for example mUid=-1
                            // callingUid=30142 command=3.
                            EXPECT_EQ(denials,
                                      std::vector<std::string>{
                                              "Permission Denied mUid=" + std::to_string(ownerUid) +
                                              " callingUid=" + std::to_string(uid) +
                                              " command=" + std::to_string(code)});
                            break;
                    }
                    if (row.outcome != Outcome::Admitted) {
                        EXPECT_EQ(status, -1);
                        EXPECT_EQ(reply.dataSize(), 0u);
                        EXPECT_TRUE(mService->ran.empty());
                        // The empty-string branch avoids indexing an empty vector; the missing
                        // line has then been reported by the switch above.
                        EXPECT_TRUE(
                                log.contains(ANDROID_LOG_ERROR, denials.empty() ? "" : denials[0]));
                    }
                    std::vector<String16> asked;
                    for (const auto& question : mPolicy->questions()) {
                        EXPECT_EQ(question.pid, pid);
                        EXPECT_EQ(question.uid, int32_t(uid));
                        asked.push_back(question.permission);
                    }
                    // Comparing the sequence catches a needless second question as well as a
                    // missing one.
                    EXPECT_EQ(asked, row.asked);
                }
            }
        }
    }
}

}  // namespace
}  // namespace android
