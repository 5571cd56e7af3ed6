// The panel as its framebuffer device holds it: a scene drawn into "/dev/graphics/fb0" at the
// panel's rate, in the device's own pixel layout, as a display pipeline posts every composed
// frame to the device whether or not anybody reads it. Readers of the device (the remote-screen
// service hands them a descriptor of it) find the current picture at any time; a frame being
// drawn while they read may show its moving parts torn, as on a device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "composer/FrameWriter.h"
#include "composer/Scene.h"

namespace rds {

class FramebufferScanout {
  public:
    // Opens and maps the device, draws the first frame and keeps drawing frameRate frames a
    // second. The scene is resampled to the device's size. Null with *error when the device
    // cannot be opened, described or mapped, or its layout is not one a pixel codec writes.
    static std::unique_ptr<FramebufferScanout> start(std::unique_ptr<Scene> scene, int frameRate,
                                                     std::string* error);
    ~FramebufferScanout();
    FramebufferScanout(const FramebufferScanout&) = delete;
    FramebufferScanout& operator=(const FramebufferScanout&) = delete;

    uint64_t framesDrawn() const;

  private:
    FramebufferScanout(std::unique_ptr<Scene> scene, int frameRate, int fd, void* mapping,
                       size_t mappingSize, std::unique_ptr<FrameWriter> writer);
    void draw();
    void run();

    // The worker's alone once it runs, as are the writer and the picture shown.
    std::unique_ptr<Scene> mScene;
    const int mFrameRate;
    const int mFd;
    void* const mMapping;
    const size_t mMappingSize;
    std::unique_ptr<FrameWriter> mWriter;
    Image mShown;  // the scene's picture as the device last got it

    mutable std::mutex mLock;
    std::condition_variable mWake;
    bool mStopping = false;
    uint64_t mFrames = 0;
    std::thread mWorker;
};

}  // namespace rds
