/*
 * Serves the calls that the socket tests make, and gives clients two helpers, echo and callBack,
 * that pack a request and unpack its answer. TestHost answers by code and keeps what arrives
 * (records, a binder, a descriptor, a count of deaths) under mLock; its accessors take the same
 * lock, and mCv wakes threads waiting for records or deaths. Values in a parcel are told apart by
 * position, so each side must read them in the order the other wrote them.
 */
#include "TestObjects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include <binder/IPCThreadState.h>

namespace android::test {

status_t Callback::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (code != TWICE) return BBinder::onTransact(code, data, reply, flags);
    // The trip through the host leaves the result unchanged: x = 20 makes 40, 39 goes to ECHO and
    // 40 comes back.
    int32_t answer = 2 * data.readInt32();
    if (mHost != nullptr) {
        const status_t status = echo(mHost, answer - 1, &answer);
        if (status != OK) return status;
    }
    return reply->writeInt32(answer);
}

TestHost::~TestHost() = default;

status_t TestHost::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
        case ECHO: {
            IPCThreadState* ipc = IPCThreadState::self();
            reply->writeInt32(data.readInt32() + 1);
            reply->writeInt32(int32_t(ipc->getCallingPid()));
            return reply->writeInt32(int32_t(ipc->getCallingUid()));
        }
        case CALL_BACK: {
            const sp<IBinder> callback = data.readStrongBinder();
            const int32_t x = data.readInt32();
            if (callback == nullptr) return BAD_VALUE;
            // Held across the outgoing call, so CALL_BACK requests run one at a time. mLock would
            // not do here: the callback may call the host again, and a nested KEEP or RECORD would
            // block on it. ECHO takes neither lock.
            std::lock_guard<std::mutex> lock(mCallOutLock);
            Parcel request;
            Parcel answer;
            request.writeInt32(x);
            const status_t status = callback->transact(TWICE, request, &answer);
            if (status != OK) return status;
            // For x = 20 the callback answers 40 and the caller gets 41.
            return reply->writeInt32(answer.readInt32() + 1);
        }
        case KEEP: {
            const sp<IBinder> binder = data.readStrongBinder();
            if (binder == nullptr) return BAD_VALUE;
            // Linked before mLock is taken, because binderDied takes that lock too. The binder is
            // kept even when linking fails; the caller then gets the failure status.
            const status_t status = binder->linkToDeath(this);
            std::lock_guard<std::mutex> lock(mLock);
            mKept = binder;
            return status;
        }
        case TAKE_FD: {
            const int fd = data.readFileDescriptor();
            if (fd < 0) return BAD_VALUE;
            char bytes[256];
            // Duplicated descriptors share one file offset, which a sender's write leaves at the
            // end; pread starts at 0 regardless.
            const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
            if (n < 0) return -errno;
            std::lock_guard<std::mutex> lock(mLock);
            mKeptFd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
            return reply->writeByteArray(size_t(n), reinterpret_cast<const uint8_t*>(bytes));
        }
        case GIVE_FD: {
            const base::unique_fd fd(memfd_create("host-fd", MFD_CLOEXEC));
            if (!fd.ok()) return -errno;
            const ssize_t written = write(fd, kFdText, strlen(kFdText));
            const status_t status = written == ssize_t(strlen(kFdText))
                                            ? reply->writeDupFileDescriptor(fd)
                                            : UNKNOWN_ERROR;
            // The reply travels with a duplicate of its own.
            return status;
        }
        case GIVE_TOKEN: {
            const sp<IBinder> token = new BBinder;
            {
                std::lock_guard<std::mutex> lock(mLock);
                mLastToken = token;
            }
            return reply->writeStrongBinder(token);
        }
        case RECORD: {
            std::lock_guard<std::mutex> lock(mLock);
            mRecords.push_back(data.readInt32());
            mCv.notify_all();
            return OK;
        }
        case RETURN:
            return reply->writeStrongBinder(data.readStrongBinder());
        case BYTES: {
            std::vector<uint8_t> bytes;
            const status_t status = data.readByteArray(&bytes);
            if (status != OK) return status;
            return reply->writeByteArray(bytes.size(), bytes.data());
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

std::vector<int32_t> TestHost::records() {
    std::lock_guard<std::mutex> lock(mLock);
    return mRecords;
}

bool TestHost::waitForRecords(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mLock);
    // The condition is tested before waiting, so records that came before this call count too.
    return mCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return mRecords.size() >= count; });
}

sp<IBinder> TestHost::kept() {
    std::lock_guard<std::mutex> lock(mLock);
    return mKept;
}

base::unique_fd TestHost::takeKeptFd() {
    std::lock_guard<std::mutex> lock(mLock);
    // Ownership moves to the caller; another call gets an empty descriptor until TAKE_FD stores a
    // new one.
    return std::move(mKeptFd);
}

wp<IBinder> TestHost::lastToken() {
    std::lock_guard<std::mutex> lock(mLock);
    return mLastToken;
}

bool TestHost::waitForDeath(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mLock);
    // mDeaths never goes down, so after one death this returns true at once.
    return mCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mDeaths > 0; });
}

int TestHost::deaths() {
    std::lock_guard<std::mutex> lock(mLock);
    return mDeaths;
}

void TestHost::binderDied(const wp<IBinder>&) {
    std::lock_guard<std::mutex> lock(mLock);
    ++mDeaths;
    mCv.notify_all();
}

// The value is stored even when the call fails, so check the status before using it. The pid is
// read even if unwanted, because the uid comes after it.
status_t echo(const sp<IBinder>& host, int32_t x, int32_t* value, int32_t* pid, int32_t* uid) {
    Parcel data;
    Parcel reply;
    data.writeInt32(x);
    const status_t status = host->transact(ECHO, data, &reply);
    *value = reply.readInt32();
    const int32_t callerPid = reply.readInt32();
    const int32_t callerUid = reply.readInt32();
    if (pid != nullptr) *pid = callerPid;
    if (uid != nullptr) *uid = callerUid;
    return status;
}

status_t callBack(const sp<IBinder>& host, const sp<IBinder>& callback, int32_t x, int32_t* value) {
    Parcel data;
    Parcel reply;
    data.writeStrongBinder(callback);
    data.writeInt32(x);
    const status_t status = host->transact(CALL_BACK, data, &reply);
    *value = reply.readInt32();
    return status;
}

}  // namespace android::test
