/*
 * Maps the framebuffer device and keeps a scene drawn in it from a worker thread. start checks the
 * device's layout, size and backing before mapping it, then hands scene, descriptor, mapping and
 * writer to the object. The constructor draws the first frame itself and then starts the worker,
 * which repeats draw at a fixed pace until the destructor stops it. mLock guards just the frame
 * counter and the stop flag, not the drawing.
 */
#include "composer/FramebufferScanout.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <android-base/unique_fd.h>

#include "imaging/PixelCodec.h"

namespace rds {

namespace {

constexpr const char* kDevicePath = "/dev/graphics/fb0";

// Reads errno, so it must run straight after the failed call, before anything else can change it.
std::string failure(const char* what) {
    return std::string(what) + " " + kDevicePath + ": " + std::strerror(errno);
}

android::PixelFormatDetail layoutOf(const fb_var_screeninfo& var) {
    return {int(var.bits_per_pixel / 8), int(var.red.offset),    int(var.red.length),
            int(var.green.offset),       int(var.green.length),  int(var.blue.offset),
            int(var.blue.length),        int(var.transp.offset), int(var.transp.length)};
}

}  // namespace

std::unique_ptr<FramebufferScanout> FramebufferScanout::start(std::unique_ptr<Scene> scene,
                                                              int frameRate, std::string* error) {
    android::base::unique_fd fd(open(kDevicePath, O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = failure("cannot open");
        return nullptr;
    }
    // Lets each check set the message and return null in one statement; fd closes itself on these
    // early returns.
    auto fail = [error](std::string why) {
        *error = std::move(why);
        return nullptr;
    };
    fb_var_screeninfo var{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0) return fail(failure("cannot describe"));
    const android::PixelFormatDetail layout = layoutOf(var);
    std::string why;
    // layoutOf divides the bits by 8 and drops the remainder, so 15 bits would pass for 1 byte
    // unless refused here.
    if (var.bits_per_pixel % 8 != 0 || !PixelCodec::validate(layout, &why)) {
        return fail(std::string("cannot draw into ") + kDevicePath + " of " +
                    std::to_string(var.bits_per_pixel) + " bits per pixel: " + why);
    }
    // The upper bound keeps the casts to int and the size computed below in range.
    if (var.xres == 0 || var.yres == 0 || var.xres > 16384 || var.yres > 16384) {
        return fail(std::string(kDevicePath) + " has a size of " + std::to_string(var.xres) + "x" +
                    std::to_string(var.yres));
    }
    const size_t size = size_t(var.xres) * var.yres * size_t(layout.bpp);
    // Device memory behind a file must hold the frame: writing past its end kills with SIGBUS.
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(failure("cannot examine"));
    // Only a regular file is held to its st_size, which says nothing about the memory of a device
    // node.
    if (S_ISREG(st.st_mode) && size_t(st.st_size) < size) {
        return fail(std::string(kDevicePath) + " holds " + std::to_string(st.st_size) +
                    " bytes, not the " + std::to_string(size) + " of a frame");
    }
    // The scene's change is in its own coordinates, which must be the device's.
    if (scene->width() != int(var.xres) || scene->height() != int(var.yres)) {
        return fail("a " + std::to_string(scene->width()) + "x" + std::to_string(scene->height()) +
                    " scene cannot be shown on " + kDevicePath + " of " + std::to_string(var.xres) +
                    "x" + std::to_string(var.yres));
    }
    // MAP_SHARED makes the writes reach the device and whoever else maps it; a private mapping
    // would keep them in this process.
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return fail(failure("cannot map"));
    auto writer = std::make_unique<FrameWriter>(static_cast<uint8_t*>(mapping), int(var.xres),
                                                int(var.yres), layout);
    // The constructor is private, so std::make_unique cannot call it. From here the object owns
    // the mapping and unmaps it in its destructor.
    return std::unique_ptr<FramebufferScanout>(new FramebufferScanout(
            std::move(scene), frameRate, std::move(fd), mapping, size, std::move(writer)));
}

FramebufferScanout::FramebufferScanout(std::unique_ptr<Scene> scene, int frameRate,
                                       android::base::unique_fd fd, void* mapping,
                                       size_t mappingSize, std::unique_ptr<FrameWriter> writer)
    : mScene(std::move(scene)),
      mFrameRate(std::max(1, frameRate)),
      mFd(std::move(fd)),
      mMapping(mapping),
      mMappingSize(mappingSize),
      mWriter(std::move(writer)) {
    // The device holds a picture before anybody can be handed a descriptor of it.
    draw();
    // Started last, when the members are set and the first draw is over, so two threads never use
    // the scene at once.
    mWorker = std::thread(&FramebufferScanout::run, this);
}

FramebufferScanout::~FramebufferScanout() {
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between
        // testing mStopping and going to sleep.
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
    }
    mWake.notify_all();
    mWorker.join();
    // Only after the join, as the worker may still be finishing a frame in this memory.
    munmap(mMapping, mMappingSize);
}

uint64_t FramebufferScanout::framesDrawn() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFrames;
}

void FramebufferScanout::draw() {
    uint64_t frame;
    {
        // The lock is held just to read the counter, so framesDrawn does not wait for a frame to
        // be rendered.
        std::lock_guard<std::mutex> guard(mLock);
        frame = mFrames;
    }
    // Must come before lastChange, which describes the latest render.
    const Image& picture = mScene->render(frame);
    // Packing pixels into the device's layout is the cost of a frame: only what changed goes.
    for (const android::Rect& r : mScene->lastChange()) {
        // FrameWriter::write checks no bounds, so a rectangle reaching outside the frame would
        // write outside the mapping. A left edge of -10 becomes 0.
        const android::Rect clipped(std::max(r.left, 0), std::max(r.top, 0),
                                    std::min(r.right, mWriter->width()),
                                    std::min(r.bottom, mWriter->height()));
        if (!clipped.isEmpty()) mWriter->write(picture, clipped);
    }
    std::lock_guard<std::mutex> guard(mLock);
    // Counted once the pixels are written; the count is also the number of the next frame to
    // render.
    ++mFrames;
}

void FramebufferScanout::run() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(1000000 / mFrameRate);
    auto due = Clock::now() + period;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mLock);
            // Returns true only when stopping; reaching due gives false and leads on to a draw.
            // The lock is released before draw, which takes it again.
            if (mWake.wait_until(lock, due, [this] { return mStopping; })) return;
        }
        draw();
        // Counting from due rather than from now keeps the pace steady. At 60 frames a second the
        // period is 16666 microseconds; if a draw takes 40 milliseconds, the next starts at once,
        // and the missed frames are not made up in a burst.
        due = std::max(due + period, Clock::now());
    }
}

}  // namespace rds
