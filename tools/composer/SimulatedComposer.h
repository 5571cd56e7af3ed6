// A display composer for hosts without one: a single built-in panel whose picture comes from a
// Scene, and the remote-screen extension that streams that picture into a session's shared
// frame buffer.
//
// Geometry. The panel is width x height pixels as mounted (portrait by default). Its
// orientation turns what it shows: at 90 or 270 degrees getDisplayInfo reports the size
// exchanged, as a composer reports the logical display, and the scene, the frames and every
// region are in that logical size.
//
// Streaming, on startRemoteScreen with the shared-memory flag: the heap is mapped through its
// descriptor and frames are written in the session's size (the logical picture resampled when
// the session is smaller) and layout. composerFlag chooses when:
//   false  frames on request: updateRemoteScreen(region) asks for a new frame, which writes
//          the region and tells the listener; frames come at most at the configured rate, as a
//          panel refreshes, so requests that come faster share the next frame (the first of a
//          while comes at once);
//   true   continuous: a new frame at the configured rate that carries only what changed, as a
//          composer reports damage: the session's first frame, and the first after a listener
//          is set, are written and announced whole, each later one only where the scene
//          changed (the test card's marker and changed digits); a frame in which nothing
//          changed is neither written nor announced. updateRemoteScreen(region) asks for a
//          frame at once, which carries region too.
// Regions are in the session's frame coordinates and clipped to the frame; an empty region
// asks for the whole frame. Without the shared-memory flag (the framebuffer channel) nothing
// is written and the listener is still told. Rendering and listener calls run on the
// composer's own thread, never on the caller's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <gui/ISurfaceComposer.h>
#include <remotedesktop/IRemoteDesktopClient.h>

#include "composer/FrameWriter.h"
#include "composer/Scene.h"

namespace rds {

struct PanelConfig {
    int width = 1080;
    int height = 1920;
    uint8_t orientation = android::DISPLAY_ORIENTATION_0;
    android::PixelFormat format = android::PIXEL_FORMAT_RGBA_8888;
    int frameRate = 30;  // frames per second: continuous ones, and at most on request

    bool rotated() const { return (orientation & 1) != 0; }
    int logicalWidth() const { return rotated() ? height : width; }
    int logicalHeight() const { return rotated() ? width : height; }
};

class SimulatedComposer : public android::BnSurfaceComposer {
  public:
    // scene must be of the panel's logical size.
    SimulatedComposer(const PanelConfig& panel, std::unique_ptr<Scene> scene);

    android::sp<android::IBinder> getBuiltInDisplay(int32_t id) override;
    android::status_t getDisplayInfo(const android::sp<android::IBinder>& display,
                                     android::DisplayInfo* info) override;

    android::status_t updateDisplayInfo(android::DisplayInfo* info) override;
    android::status_t startRemoteScreen(uint32_t width, uint32_t height,
                                        android::PixelFormat format, bool sharedMemory,
                                        bool composerFlag,
                                        const android::sp<android::IBinder>& display,
                                        const android::sp<android::IMemoryHeap>& heap) override;
    android::status_t setRemoteScreenListener(
            const android::sp<android::IRemoteDesktopClient>& listener) override;
    android::status_t clearRemoteScreenListener() override;
    android::status_t stopRemoteScreen() override;
    android::status_t updateRemoteScreen(const android::Region& region) override;
    int32_t getActiveHwcId() override;

    const PanelConfig& panel() const { return mPanel; }
    bool streaming() const;
    uint64_t framesRendered() const;

  protected:
    ~SimulatedComposer() override;

  private:
    struct Session {
        int width = 0;
        int height = 0;
        bool continuous = false;
        android::sp<android::IMemoryHeap> heap;  // kept while its memory is mapped
        void* mapping = nullptr;
        size_t mappingSize = 0;
        std::unique_ptr<FrameWriter> writer;
    };

    void run();
    // Allocates the pages of a fresh session's frame buffer before its first frame, on the
    // worker and without the lock, so that the caller that started the session maps the buffer
    // and asks for frames meanwhile instead of waiting for it; called on the worker only.
    void populateFrameBuffer();
    // The scene's change in the session's frame coordinates; called on the worker only.
    android::Region changeInSession(const android::Region& change) const;
    void endSession(std::unique_lock<std::mutex>& lock);

    const PanelConfig mPanel;
    const android::sp<android::IBinder> mDisplay;

    mutable std::mutex mLock;
    std::condition_variable mWake;
    std::unique_ptr<Scene> mScene;  // used by the worker only while a session runs
    std::unique_ptr<Session> mSession;
    android::sp<android::IRemoteDesktopClient> mListener;
    android::Region mPending;
    bool mHavePending = false;
    bool mListenerNew = false;      // set since the last frame: the next one goes whole
    bool mAwaitingRequest = false;  // the worker waits for a request, which is to wake it
    bool mStopping = false;
    uint64_t mFrame = 0;
    std::thread mWorker;
};

}  // namespace rds
