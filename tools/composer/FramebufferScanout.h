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

#include <android-base/unique_fd.h>

#include "composer/FrameWriter.h"
#include "composer/Scene.h"

namespace rds {

class FramebufferScanout {
  public:
    // Opens and maps the device, draws the first frame and keeps drawing frameRate frames a
    // second, each time what the scene says changed. The scene must be of the device's size.
    // Null with *error when the device cannot be opened, described or mapped, its layout is not
    // one a pixel codec writes, or its size is not the scene's.
    static std::unique_ptr<FramebufferScanout> start(std::unique_ptr<Scene> scene, int frameRate,
                                                     std::string* error);
    ~FramebufferScanout();
    FramebufferScanout(const FramebufferScanout&) = delete;
    FramebufferScanout& operator=(const FramebufferScanout&) = delete;

    uint64_t framesDrawn() const;

  private:
    FramebufferScanout(std::unique_ptr<Scene> scene, int frameRate, android::base::unique_fd fd,
                       void* mapping, size_t mappingSize, std::unique_ptr<FrameWriter> writer);
    void draw();
    void run();

    // The worker's alone once it runs, as is the writer.
    std::unique_ptr<Scene> mScene;
    const int mFrameRate;
    const android::base::unique_fd mFd;
    void* const mMapping;
    const size_t mMappingSize;
    std::unique_ptr<FrameWriter> mWriter;

    mutable std::mutex mLock;
    std::condition_variable mWake;
    bool mStopping = false;
    uint64_t mFrames = 0;
    std::thread mWorker;
};

}  // namespace rds
