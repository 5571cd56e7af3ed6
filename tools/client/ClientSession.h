// What rdsctl's commands share: its messages, the exit status of a failed call, and a session
// of this client with the listener that hears its frames and the daemon's death. Used by the
// commands in rdsctl and by the recorder that rdsctl record runs.
#pragma once

#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include "client/ClientCli.h"
#include "client/ServiceClient.h"
#include "session/SessionMapping.h"

namespace rds {
namespace cli {

using namespace android;
using Clock = std::chrono::steady_clock;

// One line on standard error, after "rdsctl: ".
__attribute__((format(printf, 1, 2))) void complain(const char* format, ...);

// The exit status for a call that did not go through.
int callFailed(android::status_t status, const char* what);

// A session command refused by the gate: the caller may hold no permission, or hold one and
// own no running session. getDefaultScreenInfo, which any permission holder may call, tells
// the two apart; both keep the gate's exit status.
int sessionCommandFailed(ServiceClient& service, android::status_t status, const char* what);

// Where the session's frames come from, as the service's reply says: a framebuffer device has a
// layout of its own, which a format code may not name.
std::string describeChannel(const SessionInfo& info);

// The frames that came, and whether the daemon went away meanwhile: a death notice on the
// service wakes whoever waits for a frame, which then will never come.
class FrameListener : public BnRemoteDesktopClient, public IBinder::DeathRecipient {
  public:
    void onScreenUpdated(const Region& region) override {
        std::lock_guard<std::mutex> guard(mLock);
        ++mUpdates;
        mLast = region;
        mChanged.notify_all();
    }
    void binderDied(const wp<IBinder>&) override {
        std::lock_guard<std::mutex> guard(mLock);
        mServiceGone = true;
        mChanged.notify_all();
    }
    // Waits at most wait for more than seen updates, or for the daemon's end.
    bool waitBeyond(uint64_t seen, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, wait, [&] { return mUpdates > seen || mServiceGone; }) &&
               mUpdates > seen;
    }
    uint64_t updates(Region* last = nullptr) {
        std::lock_guard<std::mutex> guard(mLock);
        if (last != nullptr) *last = mLast;
        return mUpdates;
    }
    bool serviceGone() {
        std::lock_guard<std::mutex> guard(mLock);
        return mServiceGone;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mUpdates = 0;
    Region mLast;
    bool mServiceGone = false;
};

// A running session of this client: stopped when it goes, on every way out.
class Session {
  public:
    explicit Session(ServiceClient& service) : mService(service) {}
    ~Session() {
        if (mRunning) mService.stopRemoteScreen();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the service handed over; once prepared.
    const SessionInfo& info() const { return mFrame->info(); }

    status_t stop() {
        mRunning = false;
        return mService.stopRemoteScreen();
    }
    // The session ended without this client: nothing is left to stop.
    void forget() { mRunning = false; }

    // Checks what the service handed over and maps the shared frame buffer; takes the frame's
    // descriptor.
    bool prepare(const SessionInfo& info, base::unique_fd fd, std::string* error) {
        mFrame = SessionMapping::open(info, std::move(fd), error);
        return mFrame != nullptr;
    }

    // Fills this process's page tables for the mapped frame buffer, which the picture is read
    // from, while the frame that was asked for is being made, rather than by page faults
    // afterwards. From the end backwards: the composer may still be allocating a fresh
    // buffer's pages from the start, and the two would contend for the same pages.
    void populate() {
        if (mFrame->mapping() == nullptr) return;
        constexpr size_t kSlice = size_t(1) << 20;
        uint8_t* const base = const_cast<uint8_t*>(mFrame->mapping());
        for (size_t end = mFrame->size(); end > 0;) {
            const size_t start = end > kSlice ? (end - 1) / kSlice * kSlice : 0;
            // Without MADV_POPULATE_READ the reads fault the pages in instead.
            if (madvise(base + start, end - start, MADV_POPULATE_READ) != 0) return;
            end = start;
        }
    }

    // The bytes of the frame that came, to be read while and after the session stops; null
    // with *error when the framebuffer cannot be read. A shared frame of a session on request
    // is read where it lies, not copied: only a request of the session's owner writes it, this
    // client's one request has been served, and once the session is stopped nothing writes it.
    // A continuous session's next frame may come at any time until then, so its frame is
    // copied now; so is the framebuffer device's.
    const uint8_t* takeFrame(bool continuous, size_t* size, std::string* error) {
        const uint8_t* const mapping = mFrame->mapping();
        if (mapping != nullptr && !continuous) {
            *size = mFrame->size();
            return mapping;
        }
        mFrameCopy.resize(mFrame->size());
        if (mapping != nullptr) {
            std::memcpy(mFrameCopy.data(), mapping, mFrameCopy.size());
            *size = mFrameCopy.size();
            return mFrameCopy.data();
        }
        const ssize_t got = mFrame->read(mFrameCopy.data(), mFrameCopy.size(), 0);
        if (got < 0) {
            *error = std::string("cannot read the framebuffer: ") + std::strerror(errno);
            return nullptr;
        }
        *size = size_t(got);
        return mFrameCopy.data();
    }

    // The frame as it is now, for a recording that reads it at a rate of its own: the shared
    // frame buffer where it lies (a frame being written meanwhile may tear, as for the bridge's
    // viewers, and the next read mends it), or the framebuffer device read into a copy. Null
    // with *error.
    const uint8_t* frameNow(std::string* error) {
        if (mFrame->mapping() != nullptr) return mFrame->mapping();
        size_t ignored;
        return takeFrame(true, &ignored, error);
    }

  private:
    ServiceClient& mService;
    bool mRunning = true;
    std::unique_ptr<SessionMapping> mFrame;
    std::vector<uint8_t> mFrameCopy;
};

struct Connection {
    std::unique_ptr<ServiceClient> service;
    sp<FrameListener> listener = new FrameListener;
    std::unique_ptr<Session> session;
};

// What a capture request tells of a session that sent no frame for a while: only a running
// session's owner is granted one, so a refusal means the session was stopped.
enum class SessionState { kRunning, kEnded, kDaemonGone };
SessionState probeSession(ServiceClient& service, const SessionInfo& info);

// Connects to the daemon at the options' socket.
int connectTo(const ClientOptions& options, Connection* c);

// Starts the session and registers the listener.
int openSession(const ClientOptions& options, bool continuous, Connection* c);

}  // namespace cli
}  // namespace rds
