// One connection of the socket transport to one peer process: the transport behind every proxy
// of the peer's objects, and the table of this process's objects that the peer was handed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/BinderTransport.h>
#include <binder/BpBinder.h>
#include <binder/Parcel.h>

#include "Wire.h"

namespace android {

class Driver;

// A transaction from the peer, read and translated, waiting for a thread to serve it.
struct Incoming {
    uint64_t id = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    sp<IBinder> target;
    std::unique_ptr<Parcel> data;
};

class Connection : public BinderTransport {
  public:
    // root is what the peer reaches as handle 0: the published object, null on the side that
    // connected. The connection owns fd from here on.
    Connection(Driver* driver, uint64_t id, int fd, pid_t peerPid, uid_t peerUid,
               const sp<IBinder>& root);

    uint64_t id() const { return mId; }
    // Lets the pool's epoll set report the socket, unless it is already on its way out.
    void watch();
    // The proxy for the peer's root object.
    sp<IBinder> rootProxy();

    status_t transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override;
    void releaseHandle(uint64_t handle) override;

    // A pool thread saw the socket become readable: reads and routes what it holds, and serves
    // one of the calls it found.
    void onReadable();
    // Serves a call (and the one-way calls to the same object that queued up behind it).
    void serve(Incoming call);
    // Ends the connection; a reason marks a peer at fault and is logged.
    void close(const char* reason);

  protected:
    ~Connection() override;

  private:
    struct Waiter;
    struct Exported {
        sp<IBinder> object;
        uint64_t sent = 0;  // how often its handle went into frames, less what was released
    };
    struct Imported {
        wp<BpBinder> proxy;
        uint64_t received = 0;  // how often the handle came in since the last release
    };
    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::vector<int> fds;
    };
    class FdList;

    status_t encode(socketwire::Kind kind, const std::vector<uint8_t>& fixed, const Parcel& parcel,
                    Outgoing* out);
    uint64_t exportLocked(const sp<IBinder>& object);
    sp<IBinder> proxyLocked(uint64_t handle);
    status_t send(const Outgoing& frame);
    void sendReply(uint64_t id, status_t status, const Parcel& reply);
    status_t waitForReply(Waiter* waiter, Parcel* reply);

    // The reader's side: only the thread that holds the reading role (mReading) runs these.
    void readFrames(bool wait, std::vector<Incoming>* calls);
    bool fill(bool wait, bool* drained, std::string* failure);
    bool parse(std::vector<Incoming>* calls, std::string* failure);
    bool dispatch(const socketwire::Header& header, const uint8_t* body, FdList& fds,
                  std::vector<Incoming>* calls, std::string* failure);
    bool readParcel(socketwire::Reader& reader, FdList& fds, Parcel* out, std::string* failure);
    void closeFdIfIdle();

    Driver* const mDriver;
    const uint64_t mId;
    const pid_t mPeerPid;
    const uid_t mPeerUid;
    std::atomic<uint64_t> mNextCallId{1};
    std::atomic<bool> mDead{false};

    // Writers take mWriteLock before mLock, never the other way round.
    std::mutex mWriteLock;
    int mFd;

    std::mutex mLock;
    std::condition_variable mCv;  // a reply, a nested call, the reading role or death
    bool mReading = false;
    bool mReadPending = false;  // a pool thread found the socket readable while it was taken
    std::map<uint64_t, Waiter*> mWaiters;
    std::map<uint64_t, Exported> mExported;
    std::map<IBinder*, uint64_t> mExportedHandles;
    uint64_t mNextHandle = 1;
    std::map<uint64_t, Imported> mImported;
    // One-way calls to an object that is serving one already; an entry means it is busy.
    std::map<IBinder*, std::deque<Incoming>> mAsync;

    // What was read but not yet parsed, and the descriptors that came with it.
    std::vector<uint8_t> mIn;
    size_t mInStart = 0;
    size_t mInEnd = 0;
    std::deque<int> mInFds;
};

}  // namespace android
