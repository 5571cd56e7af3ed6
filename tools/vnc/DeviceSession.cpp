#include "vnc/DeviceSession.h"

#include <unistd.h>

#include <cstring>

#include <binder/ProcessState.h>
#include <utils/Errors.h>

namespace rds {

using namespace android;

std::unique_ptr<SessionFrame> SessionFrame::open(const SessionInfo& info, base::unique_fd fd,
                                                 std::string* error) {
    std::unique_ptr<SessionMapping> mapping = SessionMapping::open(info, std::move(fd), error);
    if (mapping == nullptr) return nullptr;
    // RFB carries 8, 16 or 32 bits per pixel; the service's formats are 16 and 32, and a
    // framebuffer device may have 24, which the viewers get widened to 32.
    if (info.bytesPerPixel < 2) {
        *error = "the service handed over a session of " + std::to_string(info.width) + "x" +
                 std::to_string(info.height) + " at " + std::to_string(info.bytesPerPixel) +
                 " bytes per pixel, which a viewer cannot be given";
        return nullptr;
    }
    std::unique_ptr<SessionFrame> frame(new SessionFrame(std::move(mapping)));
    if (info.bytesPerPixel == 3) frame->mViewerLayout.bpp = 4;
    return frame;
}

const uint8_t* SessionFrame::row(int y, std::vector<uint8_t>* scratch) const {
    const size_t offset = size_t(y) * rowBytes();
    const int width = info().width;
    const uint8_t* const mapping = mMapping->mapping();
    const bool widen = mViewerLayout.bpp != info().bytesPerPixel;
    if (mapping != nullptr && !widen) return mapping + offset;
    scratch->resize(size_t(width) * size_t(mViewerLayout.bpp));
    uint8_t* data = scratch->data();
    if (mapping != nullptr) {
        std::memcpy(data, mapping + offset, rowBytes());
    } else if (mMapping->read(data, rowBytes(), off_t(offset)) != ssize_t(rowBytes())) {
        return nullptr;
    }
    if (widen) {
        // In place from the last pixel: each 4-byte pixel ends at or after its 3-byte source.
        for (int x = width - 1; x >= 0; --x) {
            const uint8_t* src = data + size_t(x) * 3;
            uint8_t* dst = data + size_t(x) * 4;
            const uint8_t b0 = src[0], b1 = src[1], b2 = src[2];
            dst[0] = b0;
            dst[1] = b1;
            dst[2] = b2;
            dst[3] = 0;
        }
    }
    return data;
}

// Frames reach the sink only between attach and detach; detach waits for a delivery that is
// under way.
class DeviceSession::Listener : public BnRemoteDesktopClient {
  public:
    explicit Listener(FrameSink sink) : mSink(std::move(sink)) {}
    void attach(const SessionFrame* frame) {
        std::lock_guard<std::mutex> guard(mLock);
        mFrame = frame;
    }
    void detach() { attach(nullptr); }
    void onScreenUpdated(const Region& region) override {
        std::lock_guard<std::mutex> guard(mLock);
        if (mFrame != nullptr) mSink(*mFrame, region);
    }

  private:
    const FrameSink mSink;
    std::mutex mLock;
    const SessionFrame* mFrame = nullptr;
};

class DeviceSession::DeathWatch : public IBinder::DeathRecipient {
  public:
    explicit DeathWatch(GoneSink gone) : mGone(std::move(gone)) {}
    void binderDied(const wp<IBinder>&) override { mGone(); }

  private:
    const GoneSink mGone;
};

DeviceSession::DeviceSession(std::string socketPath, bool preferFb0, FrameSink frames,
                             GoneSink gone)
    : mSocketPath(std::move(socketPath)),
      mPreferFb0(preferFb0),
      mFrames(std::move(frames)),
      mGone(std::move(gone)),
      mDeathWatch(new DeathWatch(mGone)) {}

DeviceSession::~DeviceSession() {
    endSession(mService != nullptr);
}

bool DeviceSession::connect(std::string* reason) {
    if (mService != nullptr) return true;
    std::string error;
    std::unique_ptr<ServiceClient> service = ServiceClient::connect(mSocketPath, &error);
    if (service == nullptr) {
        *reason = error;
        return false;
    }
    if (status_t err = service->linkToDeath(mDeathWatch); err != OK) {
        *reason = "cannot watch the daemon's connection (status " + std::to_string(err) + ")";
        return false;
    }
    mService = std::move(service);
    return true;
}

bool DeviceSession::screen(ScreenInfo* info) {
    return mService != nullptr && mService->getDefaultScreenInfo(info) == OK;
}

DeviceSession::StartResult DeviceSession::start(std::string* reason) {
    if (mFrame != nullptr) return StartResult::kStarted;
    if (!connect(reason)) return StartResult::kUnreachable;
    // Continuous frames: a viewer watches the screen as it changes.
    InternalConfig config;
    config.preferFB0 = mPreferFb0 ? 1 : 0;
    config.composerFlag = 1;
    bool started = false;
    SessionInfo info;
    base::unique_fd frameFd;
    const status_t status = mService->startRemoteScreen(-1, -1, android::SCREEN_FORMAT_UNKNOWN,
                                                        config, &started, &info, &frameFd);
    if (status == PERMISSION_DENIED) {
        *reason = "the service refused uid " + std::to_string(getuid()) +
                  ": it holds no remote-control permission";
        return StartResult::kPermissionDenied;
    }
    if (status == DEAD_OBJECT) {
        *reason = "the remote-desktop daemon went away";
        return StartResult::kUnreachable;
    }
    if (status != OK) {
        *reason = "the service's start failed with status " + std::to_string(status);
        return StartResult::kFailed;
    }
    if (!started) {
        *reason =
                "the service started no session: another session is already running (or the "
                "display refused it)";
        return StartResult::kBusy;
    }
    // The frame owns the descriptor from here on, whether or not it opens.
    mFrame = SessionFrame::open(info, std::move(frameFd), reason);
    if (mFrame == nullptr) {
        mService->stopRemoteScreen();
        return StartResult::kFailed;
    }
    return StartResult::kStarted;
}

bool DeviceSession::listen(std::string* reason) {
    if (mListener == nullptr) mListener = new Listener(mFrames);
    mListener->attach(mFrame.get());
    bool accepted = false;
    const status_t status = mService->setRemoteScreenListener(mListener, &accepted);
    if (status != OK || !accepted) {
        *reason = "the service did not take the bridge's listener (status " +
                  std::to_string(status) + ")";
        return false;
    }
    return true;
}

void DeviceSession::endSession(bool tellService) {
    if (mListener != nullptr) mListener->detach();
    if (mFrame != nullptr && tellService && mService != nullptr) mService->stopRemoteScreen();
    mFrame.reset();
}

void DeviceSession::stop() {
    endSession(true);
}

void DeviceSession::drop() {
    endSession(false);
    mService.reset();
}

}  // namespace rds
