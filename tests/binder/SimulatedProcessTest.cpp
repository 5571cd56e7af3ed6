/*
 * Drives binder calls between the test, acting as the host, and simulated processes that have a
 * pid and uid of their own but live in the same real process. importBinder gives the process's
 * proxy for a host object, exportBinder the host's proxy for an object of the process, and a call
 * through either runs under the sender's identity. Probe serves at both ends and reports what it
 * saw through its reply. Weak references and strong counts then show who still holds an object
 * after a kill or a dropped proxy.
 */
#include "SimulatedProcess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>

namespace android {
namespace {

constexpr uint32_t kWhoAmI = IBinder::FIRST_CALL_TRANSACTION;
constexpr uint32_t kEcho = IBinder::FIRST_CALL_TRANSACTION + 1;
constexpr uint32_t kCallBack = IBinder::FIRST_CALL_TRANSACTION + 2;

// Answers who called it, echoes what it was sent, or calls the binder it was sent.
class Probe : public BBinder {
  public:
    // Goes up for whatever code reaches onTransact, including those passed on to BBinder.
    std::atomic<int> calls{0};

  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        ++calls;
        switch (code) {
            case kWhoAmI:
                reply->writeInt32(IPCThreadState::self()->getCallingPid());
                reply->writeInt32(int32_t(IPCThreadState::self()->getCallingUid()));
                return OK;
            case kEcho:
                // Reads follow the order of the caller's writes: the binder, then a descriptor if
                // bytes remain. The descriptor still belongs to data, so the reply gets a
                // duplicate that can outlive it.
                reply->writeStrongBinder(data.readStrongBinder());
                if (data.dataAvail() > 0) reply->writeDupFileDescriptor(data.readFileDescriptor());
                return OK;
            case kCallBack: {
                sp<IBinder> target = data.readStrongBinder();
                Parcel request;
                // The nested call fills the outer reply directly, so the first caller reads the
                // pid and uid that the target saw.
                return target->transact(kWhoAmI, request, reply);
            }
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }
};

class Recipient : public IBinder::DeathRecipient {
  public:
    std::vector<IBinder*> died;
    // The raw pointer is kept for comparison only. Not promoting it means that the record keeps no
    // proxy alive.
    void binderDied(const wp<IBinder>& who) override { died.push_back(who.unsafe_get()); }
};

std::pair<int32_t, int32_t> whoCalls(const sp<IBinder>& target) {
    Parcel data;
    Parcel reply;
    EXPECT_EQ(target->transact(kWhoAmI, data, &reply), OK);
    // kWhoAmI writes the pid first, and each read moves the position on, so the pid has to be
    // taken before the uid.
    const int32_t pid = reply.readInt32();
    return {pid, reply.readInt32()};
}

TEST(SimulatedProcessTest, CallsAreServedUnderTheSendersIdentityBothWays) {
    sp<Probe> hostObject(new Probe());
    sp<Probe> processObject(new Probe());
    sp<SimulatedProcess> process = SimulatedProcess::create(4242, 10042);

    sp<IBinder> proxy = process->importBinder(hostObject);
    ASSERT_NE(proxy->remoteBinder(), nullptr);
    EXPECT_EQ(whoCalls(proxy), std::make_pair(int32_t(4242), int32_t(10042)));
    // Outside a transaction the thread is itself again.
    EXPECT_EQ(IPCThreadState::self()->getCallingPid(), getpid());

    // The host calls back into the process while serving its call: the callee sees the host.
    Parcel data;
    Parcel reply;
    // Sent by the process, its own object reaches the host as a proxy, and the host's call on that
    // proxy crosses back.
    data.writeStrongBinder(processObject);
    ASSERT_EQ(proxy->transact(kCallBack, data, &reply), OK);
    EXPECT_EQ(reply.readInt32(), getpid());
    EXPECT_EQ(reply.readInt32(), int32_t(getuid()));
    EXPECT_EQ(processObject->calls, 1);
}

TEST(SimulatedProcessTest, ObjectsBecomeProxiesAcrossAndComeHomeUnwrapped) {
    sp<Probe> hostObject(new Probe());
    sp<Probe> processObject(new Probe());
    sp<SimulatedProcess> process = SimulatedProcess::create(4243, 10043);
    sp<IBinder> proxy = process->importBinder(hostObject);

    // The process's own object, echoed by the host, comes back as itself.
    Parcel data;
    Parcel reply;
    data.writeStrongBinder(processObject);
    ASSERT_EQ(proxy->transact(kEcho, data, &reply), OK);
    EXPECT_EQ(reply.readStrongBinder(), sp<IBinder>(processObject));

    // One proxy per object on the host side, however often it is handed over.
    EXPECT_EQ(process->exportBinder(processObject), process->exportBinder(processObject));
    EXPECT_NE(process->exportBinder(processObject), sp<IBinder>(processObject));
}

TEST(SimulatedProcessTest, DescriptorsArriveAsDuplicatesOwnedByTheReceivingParcel) {
    sp<Probe> hostObject(new Probe());
    sp<SimulatedProcess> process = SimulatedProcess::create(4244, 10044);
    sp<IBinder> proxy = process->importBinder(hostObject);

    base::unique_fd fd(memfd_create("sent", MFD_CLOEXEC));
    ASSERT_EQ(write(fd, "pixels", 6), 6);
    int received = -1;
    {
        Parcel data;
        Parcel reply;
        // kEcho reads a binder before it looks for a descriptor, so a null one fills that place.
        data.writeStrongBinder(nullptr);
        data.writeFileDescriptor(fd);
        ASSERT_EQ(proxy->transact(kEcho, data, &reply), OK);
        EXPECT_EQ(reply.readStrongBinder(), nullptr);
        received = reply.readFileDescriptor();
        ASSERT_GE(received, 0);
        EXPECT_NE(received, fd.get());
        fd.reset();  // the sender's copy going does not touch the receiver's
        char text[6] = {};
        // The duplicate shares its file offset with the original, which the write left at 6. pread
        // at offset 0 reads the text regardless of that.
        EXPECT_EQ(pread(received, text, sizeof(text), 0), 6);
        EXPECT_EQ(std::string(text, 6), "pixels");
    }
    // The descriptor was reply's to close, and reply ended with the block.
    EXPECT_EQ(fcntl(received, F_GETFD), -1);
}

TEST(SimulatedProcessTest, KillingTheProcessTellsEachRecipientOnceAndReleasesItsObjects) {
    sp<Probe> processObject(new Probe());
    wp<Probe> released = processObject;
    sp<SimulatedProcess> process = SimulatedProcess::create(4245, 10045);
    sp<IBinder> proxy = process->exportBinder(processObject);
    // With the test's own strong reference gone, a promotion succeeds only while the proxy or the
    // process holds the object.
    processObject.clear();

    sp<Recipient> linked(new Recipient());
    sp<Recipient> unlinked(new Recipient());
    ASSERT_EQ(proxy->linkToDeath(linked), OK);
    ASSERT_EQ(proxy->linkToDeath(unlinked), OK);
    ASSERT_EQ(proxy->unlinkToDeath(unlinked), OK);
    EXPECT_NE(released.promote(), nullptr);

    process->kill();
    // The second kill must change nothing: died is compared with a list of exactly one entry, so a
    // repeated notice would fail the test.
    process->kill();
    EXPECT_EQ(linked->died, std::vector<IBinder*>{proxy.get()});
    EXPECT_TRUE(unlinked->died.empty());
    // The proxy is still held here, so it is the kill, not the loss of the proxy, that released
    // the object.
    EXPECT_EQ(released.promote(), nullptr);
    EXPECT_FALSE(proxy->isBinderAlive());
    Parcel data;
    Parcel reply;
    EXPECT_EQ(proxy->transact(kWhoAmI, data, &reply), DEAD_OBJECT);
    EXPECT_EQ(proxy->linkToDeath(linked), DEAD_OBJECT);
}

TEST(SimulatedProcessTest, TheProxiesADeadProcessHeldFailAndLetGoOfTheHostsObjects) {
    sp<Probe> hostObject(new Probe());
    sp<SimulatedProcess> process = SimulatedProcess::create(4246, 10046);
    sp<IBinder> proxy = process->importBinder(hostObject);
    // One count is the test's own; the rest is held on behalf of the process's proxy.
    EXPECT_GE(hostObject->getStrongCount(), 2);
    process->kill();
    // Back to the test's own reference although proxy is still in scope: a dead proxy no longer
    // holds its target.
    EXPECT_EQ(hostObject->getStrongCount(), 1);
    EXPECT_EQ(proxy->pingBinder(), DEAD_OBJECT);
}

TEST(SimulatedProcessTest, DroppingTheLastProxyReleasesTheObject) {
    sp<Probe> processObject(new Probe());
    wp<Probe> released = processObject;
    sp<SimulatedProcess> process = SimulatedProcess::create(4247, 10047);
    sp<IBinder> proxy = process->exportBinder(processObject);
    processObject.clear();
    // The promoted reference is a temporary that ends with this statement, so the check itself
    // does not keep the object alive.
    EXPECT_NE(released.promote(), nullptr);
    // The process has not been killed, so only the dropped proxy can account for the release.
    proxy.clear();
    EXPECT_EQ(released.promote(), nullptr);
}

TEST(BinderTest, LocalBinderAnswersPlatformCodesAndRefusesDeathLinks) {
    sp<Probe> local(new Probe());
    Parcel data;
    Parcel reply;
    EXPECT_EQ(local->transact(IBinder::INTERFACE_TRANSACTION, data, &reply), OK);
    EXPECT_EQ(reply.readString16(), String16());
    EXPECT_EQ(local->transact(IBinder::PING_TRANSACTION, data, &reply), OK);
    // Not one of Probe's codes, so it falls through to BBinder::onTransact, which refuses it.
    EXPECT_EQ(local->transact(0x00abcdef, data, &reply), UNKNOWN_TRANSACTION);
    sp<Recipient> recipient(new Recipient());
    // Death links are for remote objects: a local one lives in the process that would be told.
    EXPECT_EQ(local->linkToDeath(recipient), INVALID_OPERATION);
}

}  // namespace
}  // namespace android
