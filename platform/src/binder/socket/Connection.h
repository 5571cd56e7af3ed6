// One connection of the socket transport to one peer process: the transport behind every proxy
// of the peer's objects, and the table of this process's objects that the peer was handed.
//
// A connection's life, all of it in this class:
//
//   OPEN     Frames are read (always until the socket is empty, as it is edge-triggered) and
//            written (what the socket does not take at once waits in the output queue).
//   ENDING   Nothing more is read. The peer closed its side or died, the socket broke, or the
//            peer was cut off, which is logged once: a malformed frame, a frame that stalled,
//            unread output over its bound or stalled, or this process's shutdown. Threads that
//            wait for a reply fail with DEAD_OBJECT; calls already read are still served, and
//            their replies still go out if the socket takes them.
//   CLOSED   Every call read has been served: the socket closes, the objects that the peer held
//            are let go, and the death notices of the peer's objects go to a pool thread.
//
// end() is the one way from OPEN to ENDING, and finishIfDone() the one way from ENDING to
// CLOSED, so whatever the peer delivered is served before its deaths are announced.
#pragma once

#include <sys/types.h>

#include <android-base/unique_fd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/BinderTransport.h>
#include <binder/BpBinder.h>
#include <binder/Parcel.h>

#include "CallRouter.h"
#include "FrameInput.h"
#include "FrameOutput.h"
#include "HandleTable.h"
#include "Wire.h"

namespace android {

class Driver;

class Connection : public BinderTransport {
  public:
    using Clock = std::chrono::steady_clock;

    Connection(Driver* driver, uint64_t id, base::unique_fd fd, pid_t peerPid, uid_t peerUid,
               const sp<IBinder>& root);

    uint64_t id() const { return mId; }
    pid_t peerPid() const { return mPeerPid; }
    uid_t peerUid() const { return mPeerUid; }
    // Lets the pool's epoll set report the socket, unless it is already on its way out; a
    // socket that the set cannot take ends the connection, as nobody would ever read it.
    void watch();
    // The proxy for the peer's root object.
    sp<IBinder> rootProxy();

    status_t transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override;
    void releaseHandle(uint64_t handle) override;

    // A pool thread saw the socket become readable (and maybe its peer's end): reads and
    // routes what it holds, and serves one of the calls it found.
    void onReadable(bool mayHaveEnded);
    // A pool thread saw the socket take bytes again: writes what waits.
    void onWritable();
    // Serves a call (and the one-way calls to the same object that queued up behind it).
    void serve(Incoming call);
    // Drops a call that will never be served (the pool stopped).
    void discard(Incoming call);
    // Ends a connection whose frame or unread output stalled past its deadline.
    void checkDeadlines(Clock::time_point now);
    // OPEN -> ENDING. A reason marks a peer at fault and is logged; peerClosed says that the
    // peer closed its side, so that replies still in the making can reach it.
    void end(const char* reason, bool peerClosed = false);

  protected:
    ~Connection() override;

  private:
    enum class State { OPEN, ENDING, CLOSED };
    // The descriptor, closed when its last user lets go: readers and writers hold it while
    // they use it, so that it never closes (and its number is never reused) under them.
    struct Socket {
        Socket(Driver* driver, base::unique_fd fd) : driver(driver), fd(std::move(fd)) {}
        ~Socket();
        Driver* const driver;
        const base::unique_fd fd;
    };

    std::shared_ptr<Socket> socket();
    // The frame for kind with its fixed fields (fixedSize bytes, that writeFixed writes) and
    // parcel; every object in it is exported.
    template <typename WriteFixed>
    status_t encodeLocked(socketwire::Kind kind, size_t fixedSize, const WriteFixed& writeFixed,
                          const Parcel& parcel, OutgoingFrame* out);
    status_t send(const Socket& socket, OutgoingFrame frame);
    status_t flushWithoutPool(int fd);
    void sendReply(uint64_t id, status_t status, const Parcel& reply);
    // Serves what the peer nests in the call, reads for it when nobody else does, and returns
    // its status once the reply is in the caller's parcel.
    status_t waitForReply(Waiter* waiter);
    void readAsWaiter(const std::shared_ptr<Socket>& socket);

    // The reader's side: only the thread that holds the reading role (mReading) runs these.
    // Reads until the socket is known to be empty (with drain, until a read finds nothing);
    // with wait, the first read waits for bytes.
    void readFrames(const Socket& socket, bool wait, bool drain, std::vector<Incoming>* calls);
    bool takeFrames(std::vector<Incoming>* calls, bool* paused, std::string* failure);
    bool takeFrame(const socketwire::Header& header, const uint8_t* body, FdList& fds,
                   std::vector<Incoming>* calls, bool* paused, std::string* failure);

    void callFinished();
    // ENDING -> CLOSED, once no call is left to serve and nobody reads.
    void finishIfDone();

    Driver* const mDriver;
    const uint64_t mId;
    const pid_t mPeerPid;
    const uid_t mPeerUid;
    std::atomic<uint64_t> mNextCallId{1};

    std::mutex mLock;
    std::condition_variable mCv;  // a reply, a nested call, the reading role or the end
    State mState = State::OPEN;
    std::shared_ptr<Socket> mSocket;
    bool mReading = false;
    bool mReadPending = false;  // a pool thread found the socket readable while it was taken
    bool mPaused = false;       // too many calls wait to be served: reading waits for them
    bool mUnused = false;       // a release left nothing on either side (see releaseHandle)
    HandleTable mHandles;
    CallRouter mCalls;

    FrameInput mInput;  // the reading role's
    FrameOutput mOutput;
};

}  // namespace android
