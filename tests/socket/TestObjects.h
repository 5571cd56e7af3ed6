// The objects that the socket tests' hosts and peers serve to each other.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>

namespace android::test {

// What a TestHost answers, by code.
enum HostCode : uint32_t {
    // int32 x -> int32 x + 1, then the caller's pid and uid as the host was told them.
    ECHO = IBinder::FIRST_CALL_TRANSACTION,
    // binder callback, int32 x -> the callback's answer to TWICE(x), plus 1. Made under a host
    // lock, as the service holds its lock across its calls out.
    CALL_BACK,
    // binder -> kept, and linked to its death.
    KEEP,
    // descriptor -> a duplicate is kept; the reply is the bytes read from it (a byte array).
    TAKE_FD,
    // -> a descriptor of a memfd that holds TestHost::kFdText.
    GIVE_FD,
    // -> a new object of the host's, which it watches only weakly.
    GIVE_TOKEN,
    // one-way int32 -> appended to the record.
    RECORD,
    // binder -> the same binder back.
    RETURN,
    // byte array -> the same bytes back.
    BYTES,
};

// A peer's callback: TWICE, int32 x -> int32 2x; with a host, the answer then goes through the
// host's ECHO, a call back into the host while the host waits on this one.
constexpr uint32_t TWICE = IBinder::FIRST_CALL_TRANSACTION;

class Callback : public BBinder {
  public:
    explicit Callback(const sp<IBinder>& host = nullptr) : mHost(host) {}

  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;

  private:
    const sp<IBinder> mHost;
};

class TestHost : public BBinder, public IBinder::DeathRecipient {
  public:
    static constexpr const char* kFdText = "bytes from the host";

    std::vector<int32_t> records();
    // Waits until count one-way records arrived, at most timeoutMs.
    bool waitForRecords(size_t count, int timeoutMs);
    sp<IBinder> kept();
    // The duplicate of the last descriptor TAKE_FD got.
    base::unique_fd takeKeptFd();
    wp<IBinder> lastToken();
    // Waits until a kept binder died, at most timeoutMs.
    bool waitForDeath(int timeoutMs);
    int deaths();

    void binderDied(const wp<IBinder>& who) override;

  protected:
    ~TestHost() override;
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;

  private:
    std::mutex mCallOutLock;
    std::mutex mLock;
    std::condition_variable mCv;
    std::vector<int32_t> mRecords;
    sp<IBinder> mKept;
    base::unique_fd mKeptFd;
    wp<IBinder> mLastToken;
    int mDeaths = 0;
};

// Calls a host's ECHO; returns the status, and what came back.
status_t echo(const sp<IBinder>& host, int32_t x, int32_t* value, int32_t* pid = nullptr,
              int32_t* uid = nullptr);
// Calls a host's CALL_BACK with callback.
status_t callBack(const sp<IBinder>& host, const sp<IBinder>& callback, int32_t x, int32_t* value);

}  // namespace android::test
