#include "composer/SimulatedComposer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <log/log.h>

namespace rds {

using namespace android;

namespace {

constexpr const char* kTag = "SimulatedComposer";
// Far beyond any panel; keeps width x height x bytes per pixel well inside 64 bits.
constexpr uint32_t kMaxSide = 16384;

Region clipToFrame(const Region& region, int width, int height) {
    const Rect frame(width, height);
    if (region.isEmpty()) return Region(frame);
    Region clipped;
    for (const Rect& r : region) {
        const Rect c(std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, frame.right),
                     std::min(r.bottom, frame.bottom));
        if (!c.isEmpty()) clipped.orSelf(c);
    }
    return clipped;
}

}  // namespace

SimulatedComposer::SimulatedComposer(const PanelConfig& panel, std::unique_ptr<Scene> scene)
    : mPanel(panel), mDisplay(new BBinder()), mScene(std::move(scene)) {}

SimulatedComposer::~SimulatedComposer() {
    std::unique_lock<std::mutex> lock(mLock);
    if (mSession != nullptr && !mStopping) endSession(lock);
}

sp<IBinder> SimulatedComposer::getBuiltInDisplay(int32_t id) {
    return id == eDisplayIdMain ? mDisplay : nullptr;
}

status_t SimulatedComposer::getDisplayInfo(const sp<IBinder>& display, DisplayInfo* info) {
    if (info == nullptr) return BAD_VALUE;
    if (display == nullptr || display != mDisplay) return NAME_NOT_FOUND;
    info->w = uint32_t(mPanel.logicalWidth());
    info->h = uint32_t(mPanel.logicalHeight());
    info->xdpi = 420;
    info->ydpi = 420;
    info->fps = 60;
    info->density = 2.625f;
    info->orientation = mPanel.orientation;
    info->secure = true;
    return OK;
}

status_t SimulatedComposer::updateDisplayInfo(DisplayInfo* info) {
    if (info == nullptr) return BAD_VALUE;
    info->w = uint32_t(mPanel.logicalWidth());
    info->h = uint32_t(mPanel.logicalHeight());
    info->orientation = mPanel.orientation;
    info->pixelFormat = mPanel.format;
    return OK;
}

status_t SimulatedComposer::startRemoteScreen(uint32_t width, uint32_t height, PixelFormat format,
                                              bool sharedMemory, bool composerFlag,
                                              const sp<IBinder>& display,
                                              const sp<IMemoryHeap>& heap) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mSession != nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "startRemoteScreen: a session is running");
        return INVALID_OPERATION;
    }
    if (display == nullptr || display != mDisplay) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "startRemoteScreen: unknown display");
        return BAD_VALUE;
    }
    // On the framebuffer channel the device has a layout of its own, which no format names.
    PixelFormatDetail layout;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        (sharedMemory && !layoutForFormat(format, &layout))) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "startRemoteScreen: cannot stream %ux%u in pixel format %d", width,
                            height, format);
        return BAD_VALUE;
    }

    auto session = std::make_unique<Session>();
    session->width = int(width);
    session->height = int(height);
    session->continuous = composerFlag;
    if (sharedMemory) {
        const size_t needed = size_t(width) * height * size_t(layout.bpp);
        if (heap == nullptr || heap->getHeapID() < 0 || heap->getSize() < needed) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "startRemoteScreen: the heap cannot hold a %ux%u frame (%zu bytes)",
                                width, height, needed);
            return BAD_VALUE;
        }
        // Not populated here but on the worker (populateFrameBuffer): allocating a fresh
        // frame's pages takes milliseconds that the caller need not wait for.
        void* mapping =
                mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_SHARED, heap->getHeapID(), 0);
        if (mapping == MAP_FAILED) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "startRemoteScreen: mmap failed: %s",
                                std::strerror(errno));
            return UNKNOWN_ERROR;
        }
        session->heap = heap;
        session->mapping = mapping;
        session->mappingSize = needed;
        session->writer = std::make_unique<FrameWriter>(static_cast<uint8_t*>(mapping), int(width),
                                                        int(height), layout);
    }
    mSession = std::move(session);
    mPending = Region();
    mHavePending = false;
    mWorker = std::thread(&SimulatedComposer::run, this);
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "remote screen started: %ux%u, pixel format %d, %s, %s", width, height,
                        format, sharedMemory ? "shared memory" : "framebuffer",
                        composerFlag ? "continuous" : "frames on request");
    return OK;
}

status_t SimulatedComposer::setRemoteScreenListener(const sp<IRemoteDesktopClient>& listener) {
    if (listener == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> guard(mLock);
    if (mSession == nullptr) return INVALID_OPERATION;
    mListener = listener;
    mListenerNew = true;
    return OK;
}

status_t SimulatedComposer::clearRemoteScreenListener() {
    std::lock_guard<std::mutex> guard(mLock);
    mListener.clear();
    return OK;
}

status_t SimulatedComposer::stopRemoteScreen() {
    std::unique_lock<std::mutex> lock(mLock);
    if (mSession == nullptr || mStopping) return INVALID_OPERATION;
    endSession(lock);
    __android_log_print(ANDROID_LOG_INFO, kTag, "remote screen stopped after %llu frames",
                        static_cast<unsigned long long>(mFrame));
    return OK;
}

status_t SimulatedComposer::updateRemoteScreen(const Region& region) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mSession == nullptr || mStopping) return INVALID_OPERATION;
        const Region clipped = clipToFrame(region, mSession->width, mSession->height);
        if (clipped.isEmpty()) return BAD_VALUE;
        for (const Rect& r : clipped) mPending.orSelf(r);
        if (mPending.rects().size() > Region::kMaxRects) mPending = Region(mPending.getBounds());
        mHavePending = true;
        wake = mAwaitingRequest;
    }
    // Woken while the lock is still held, the worker would only block on it again.
    if (wake) mWake.notify_one();
    return OK;
}

int32_t SimulatedComposer::getActiveHwcId() {
    return eDisplayIdMain;
}

bool SimulatedComposer::streaming() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mSession != nullptr && !mStopping;
}

uint64_t SimulatedComposer::framesRendered() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFrame;
}

void SimulatedComposer::endSession(std::unique_lock<std::mutex>& lock) {
    mStopping = true;
    std::thread worker = std::move(mWorker);
    lock.unlock();
    mWake.notify_one();
    worker.join();
    lock.lock();
    if (mSession->mapping != nullptr) munmap(mSession->mapping, mSession->mappingSize);
    mSession.reset();
    mListener.clear();
    mPending = Region();
    mHavePending = false;
    mStopping = false;
}

void SimulatedComposer::run() {
    using Clock = std::chrono::steady_clock;
    populateFrameBuffer();
    std::unique_lock<std::mutex> lock(mLock);
    const auto period = std::chrono::microseconds(1000000 / std::max(1, mPanel.frameRate));
    auto due = Clock::now();
    const Region wholeFrame(Rect(mSession->width, mSession->height));
    // A frame buffer that holds nothing yet, and a listener that has heard nothing yet, need a
    // whole frame.
    bool sendWhole = true;
    while (!mStopping) {
        if (mSession->continuous) {
            mAwaitingRequest = true;
            mWake.wait_until(lock, due, [this] { return mStopping || mHavePending; });
            mAwaitingRequest = false;
            if (mStopping) break;
            const auto now = Clock::now();
            if (!mHavePending && now < due) continue;
            due = std::max(due + period, now);
        } else {
            mAwaitingRequest = true;
            mWake.wait(lock, [this] { return mStopping || mHavePending; });
            mAwaitingRequest = false;
            // One frame per refresh, as a panel refreshes: requests that come faster than that
            // share the next frame, and do not wake this thread one by one.
            mWake.wait_until(lock, due, [this] { return mStopping; });
            if (mStopping) break;
            due = Clock::now() + period;
        }
        Region region = mPending;
        mPending = Region();
        mHavePending = false;
        sendWhole = sendWhole || (mListenerNew && mListener != nullptr);
        mListenerNew = false;
        const uint64_t frame = mFrame++;
        const sp<IRemoteDesktopClient> listener = mListener;
        lock.unlock();
        const Image& picture = mScene->render(frame);
        if (mSession->continuous) {
            // A frame carries what changed, and what was asked for.
            const Region change = sendWhole ? wholeFrame : changeInSession(mScene->lastChange());
            for (const Rect& r : change) region.orSelf(r);
            sendWhole = false;
        }
        if (mSession->writer != nullptr) {
            for (const Rect& r : region) mSession->writer->write(picture, r);
        }
        if (listener != nullptr && !region.isEmpty()) listener->onScreenUpdated(region);
        lock.lock();
    }
}

void SimulatedComposer::populateFrameBuffer() {
    // A slice at a time, so that a session stopped at once (a client that only wanted to learn
    // the frame's size) does not wait for pages that no frame will use.
    constexpr size_t kSlice = size_t(1) << 20;
    uint8_t* const base = static_cast<uint8_t*>(mSession->mapping);
    const size_t size = base == nullptr ? 0 : mSession->mappingSize;
    for (size_t done = 0; done < size; done += kSlice) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) return;
        }
        // A kernel without MADV_POPULATE_WRITE leaves the pages to the first frame's faults.
        if (madvise(base + done, std::min(kSlice, size - done), MADV_POPULATE_WRITE) != 0) return;
    }
}

Region SimulatedComposer::changeInSession(const Region& change) const {
    // The frame's pixel x shows the scene's pixel x * sceneWidth / width (rounded down), so it
    // shows one of the scene's [left, right) exactly when x lies in
    // [ceil(left * width / sceneWidth), ceil(right * width / sceneWidth)); rows alike.
    auto scale = [](int v, int to, int from) { return int((int64_t(v) * to + from - 1) / from); };
    const int w = mSession->width;
    const int h = mSession->height;
    const int sw = std::max(1, mScene->width());
    const int sh = std::max(1, mScene->height());
    Region mapped;
    for (const Rect& r : change) {
        mapped.orSelf(Rect(scale(std::clamp(r.left, 0, sw), w, sw),
                           scale(std::clamp(r.top, 0, sh), h, sh),
                           scale(std::clamp(r.right, 0, sw), w, sw),
                           scale(std::clamp(r.bottom, 0, sh), h, sh)));
    }
    return mapped;
}

}  // namespace rds
