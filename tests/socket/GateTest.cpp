// The service's permission gate with every caller a real child process: the pid and uid that
// the gate and the permission controller see are the ones the kernel reported for the child.
#include <RemoteDesktopService.h>

#include <unistd.h>

#include <cstring>
#include <mutex>

#include <binder/IServiceManager.h>
#include "RecordingPermissionPolicy.h"

#include "GateRequest.h"
#include "LogCapture.h"
#include "RemoteDesktopServiceInspector.h"
#include "SocketFixture.h"

namespace android::test {
namespace {

const String16 kMdm("android.permission.qor.MDM_REMOTE_CONTROL");
const String16 kVesk("com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL");

// The gate is the service's own; the operations only record that they ran, so that an
// admitted call shows without a session, a composer or a framebuffer behind it.
class RecordingService : public RemoteDesktopService {
  public:
    // Returns a copy made under the lock, since a child's call is served while the test thread
    // waits elsewhere.
    std::vector<uint32_t> ran() {
        std::lock_guard<std::mutex> lock(mRanLock);
        return mRan;
    }
    void clearRan() {
        std::lock_guard<std::mutex> lock(mRanLock);
        mRan.clear();
    }

    // Each override records the transaction code that leads to it, so that run() can compare the
    // list with the code a row sent.
    void getDefaultScreenInfo(int*, int*, int*, int*) override { record(GET_DEFAULT_SCREEN_INFO); }
    // False is the operation's own result and not the call's: the row that sends code 2 with a
    // permission still expects OK.
    bool startRemoteScreen(int, int, int, InternalConfig&, int*, int*, int*, int*,
                           PixelFormatDetail&, int*, FDType*) override {
        record(START_REMOTE_SCREEN);
        return false;
    }
    bool setRemoteScreenListener(sp<IRemoteDesktopClient>&) override {
        record(SET_REMOTE_SCREEN_LISTENER);
        return false;
    }
    bool captureScreen(Region&) override {
        record(CAPTURE_SCREEN);
        return false;
    }
    bool clearRemoteScreenListener() override {
        record(CLEAR_REMOTE_SCREEN_LISTENER);
        return false;
    }
    void stopRemoteScreen() override { record(STOP_REMOTE_SCREEN); }

  private:
    void record(uint32_t code) {
        std::lock_guard<std::mutex> lock(mRanLock);
        mRan.push_back(code);
    }
    std::mutex mRanLock;
    std::vector<uint32_t> mRan;
};

enum Grant { NONE, MDM, VESK, BOTH };

// Stands for the uid that the test runs under, in the rows of the same-uid table.
constexpr int kOwnUid = -2;
constexpr int kNoOwner = -1;

// One call by one child: the state set up before it, then what must come of it. In uid and owner,
// run() replaces kOwnUid by getuid().
struct GateCase {
    const char* what;
    int uid;      // the child's uid
    Grant grant;  // what the child's uid holds
    int owner;    // the service's session owner, mUid
    uint32_t code;
    status_t status;  // the child's result
    bool ran;         // the operation ran
    // The refusal's line, with {pid} and {uid} for the child's; empty for none.
    const char* refusal;
};

class GateTest : public SocketFixture {
  protected:
    void SetUp() override {
        mPolicy = RecordingPermissionPolicy::install();
        mService = new RecordingService;
        SocketFixture::SetUp();
        // The service gets a socket of its own in mDir, apart from the fixture's host. A failure
        // here is fatal within SetUp, so the test body is not run.
        ASSERT_EQ(OK, ProcessState::self()->publish(servicePath(), mService));
    }
    void TearDown() override {
        SocketFixture::TearDown();
        // The service manager serves the whole process, so the entry would otherwise still be
        // there for the next test.
        defaultServiceManager()->removeService(String16("permission"));
    }

    std::string servicePath() const { return mDir.path("remotedesktop.sock"); }

    // Replaces the first occurrence of each placeholder. With pid 4321 and uid 1000, "pid={pid}
    // uid={uid} command=1" becomes "pid=4321 uid=1000 command=1"; a row that spells out its uid
    // only has its pid filled in, and an empty text stays empty.
    static std::string fill(std::string text, pid_t pid, int uid) {
        const std::pair<const char*, std::string> fields[] = {{"{pid}", std::to_string(pid)},
                                                              {"{uid}", std::to_string(uid)}};
        for (const auto& field : fields) {
            const size_t at = text.find(field.first);
            if (at != std::string::npos) text.replace(at, strlen(field.first), field.second);
        }
        return text;
    }

    // Sets permissions and owner, lets a child make the one call, then checks its status, the
    // operations that ran, the refusals logged and the identity in the policy's questions. A
    // failed ASSERT leaves only this function, so the table's later rows still run.
    void run(const GateCase& row) {
        SCOPED_TRACE(row.what);
        const int uid = row.uid == kOwnUid ? int(getuid()) : row.uid;
        // The rows of a test share the policy and the service, so grants, owner, questions and
        // recorded codes are set anew for each.
        mPolicy->revokeAll();
        if (row.grant == MDM || row.grant == BOTH) mPolicy->grant(uid_t(uid), kMdm);
        if (row.grant == VESK || row.grant == BOTH) mPolicy->grant(uid_t(uid), kVesk);
        RemoteDesktopServiceInspector(*mService).uid() = row.owner == kOwnUid ? uid : row.owner;
        mPolicy->clearQuestions();
        mService->clearRan();

        // Must exist before the child starts, or the refusal could be logged uncaptured.
        LogCapture log(false);
        // A row for the test's own uid asks for no uid change, which is why that table needs no
        // root.
        Peer peer("call", {servicePath(), std::to_string(row.code)},
                  row.uid == kOwnUid ? Peer::kNoUidChange : row.uid);
        std::string line;
        ASSERT_TRUE(peer.readLine(&line));
        EXPECT_EQ("status=" + std::to_string(row.status), line);
        EXPECT_EQ(0, peer.wait());

        EXPECT_EQ(row.ran ? std::vector<uint32_t>{row.code} : std::vector<uint32_t>{},
                  mService->ran());
        std::vector<std::string> refusals;
        for (const std::string& text : log.texts()) {
            if (text.rfind("Permission Denied", 0) == 0) refusals.push_back(text);
        }
        const std::string expected = fill(row.refusal, peer.pid(), uid);
        EXPECT_EQ(
                expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected},
                refusals);
        // Every question about the caller named the child as the kernel knows it.
        for (const RecordingPermissionPolicy::Question& question : mPolicy->questions()) {
            EXPECT_EQ(peer.pid(), question.pid);
            EXPECT_EQ(uid, question.uid);
        }
    }

    sp<RecordingPermissionPolicy> mPolicy;
    sp<RecordingService> mService;
};

// The rows admit codes 1 and 2 with one permission and no session, while codes 3 to 6 also need
// the caller's uid to equal mUid. Owning the session does not replace the permission: code 4 from
// an owner without one is refused. That refusal names pid and uid, whereas a wrong owner is logged
// with both uids, as for code 5 with mUid 10999.
const GateCase kSameUid[] = {
        {"open code, no permission", kOwnUid, NONE, kNoOwner, 1, PERMISSION_DENIED, false,
         "Permission Denied pid={pid} uid={uid} command=1"},
        {"open code, first permission", kOwnUid, MDM, kNoOwner, 1, OK, true, ""},
        {"start with the second permission only", kOwnUid, VESK, kNoOwner, 2, OK, true, ""},
        {"session code, no permission", kOwnUid, NONE, kOwnUid, 4, PERMISSION_DENIED, false,
         "Permission Denied pid={pid} uid={uid}"},
        {"session code, permission, no session", kOwnUid, MDM, kNoOwner, 3, PERMISSION_DENIED,
         false, "Permission Denied mUid=-1 callingUid={uid} command=3"},
        {"session code, permission, another owner", kOwnUid, BOTH, 10999, 5, PERMISSION_DENIED,
         false, "Permission Denied mUid=10999 callingUid={uid} command=5"},
        {"owner with the second permission stops", kOwnUid, VESK, kOwnUid, 6, OK, true, ""},
        {"owner captures", kOwnUid, MDM, kOwnUid, 4, OK, true, ""},
        {"code 0 is not gated", kOwnUid, NONE, kNoOwner, 0, UNKNOWN_TRANSACTION, false, ""},
        {"code 7 is not gated", kOwnUid, NONE, kNoOwner, 7, UNKNOWN_TRANSACTION, false, ""},
};

TEST_F(GateTest, ChildUnderTheTestsUid) {
    for (const GateCase& row : kSameUid) run(row);
}

// Distinct uids, each the kernel's word for a child that switched to it before connecting.
constexpr int kOwner = 10001;      // holds the first permission and owns the session
constexpr int kPermitted = 10002;  // holds the second permission
constexpr int kStranger = 10003;   // holds neither

// Every row has kOwner as the session's owner and starts a new process, so admitting code 6 shows
// that ownership goes by uid and not by pid. The numbers written out in the refusals must change
// along with kOwner, kPermitted and kStranger.
const GateCase kOtherUids[] = {
        {"owner's uid captures", kOwner, MDM, kOwner, 4, OK, true, ""},
        {"permitted uid that is not the owner", kPermitted, VESK, kOwner, 4, PERMISSION_DENIED,
         false, "Permission Denied mUid=10001 callingUid=10002 command=4"},
        {"permitted uid asks for the screen", kPermitted, VESK, kOwner, 1, OK, true, ""},
        {"stranger, session code", kStranger, NONE, kOwner, 5, PERMISSION_DENIED, false,
         "Permission Denied pid={pid} uid=10003"},
        {"stranger, open code", kStranger, NONE, kOwner, 1, PERMISSION_DENIED, false,
         "Permission Denied pid={pid} uid=10003 command=1"},
        {"another process under the owner's uid", kOwner, BOTH, kOwner, 6, OK, true, ""},
};

TEST_F(GateTest, ChildrenUnderOtherUids) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to start children under other uids (setresuid); the same "
                        "table with the test's own uid ran in ChildUnderTheTestsUid";
    }
    for (const GateCase& row : kOtherUids) run(row);
}

// With these settings a child is refused code 1 for want of a permission; the hosting process must
// get all six codes through without the policy being asked once.
TEST_F(GateTest, HostingProcessThroughItsOwnSocketPassesWithoutPermission) {
    mPolicy->revokeAll();
    RemoteDesktopServiceInspector(*mService).uid() = kNoOwner;
    status_t status = UNKNOWN_ERROR;
    const sp<IBinder> service = ProcessState::self()->connect(servicePath(), &status);
    ASSERT_NE(service, nullptr);
    LogCapture log(false);
    for (uint32_t code = 1; code <= 6; ++code) {
        Parcel data;
        Parcel reply;
        writeGateRequest(code, &data);
        EXPECT_EQ(OK, service->transact(code, data, &reply)) << "code " << code;
    }
    // Each transact waits for its reply, so the codes are recorded in the order of the loop.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6}), mService->ran());
    EXPECT_TRUE(mPolicy->questions().empty());
    for (const std::string& text : log.texts()) EXPECT_EQ(std::string::npos, text.find("Denied"));
}

}  // namespace
}  // namespace android::test
