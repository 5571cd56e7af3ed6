// A display composer for tests: answers what the test programmed and records every call.
//
// A test registers it as "SurfaceFlinger" with install(), the way the real composer is found,
// and takes it away with uninstall() to make the composer unreachable. It serves built-in
// displays 0 and 1 with one programmed display; other ids give a null token, which
// getDisplayInfo refuses with BAD_VALUE.
//
// How the display record is filled, as on the target platform: getDisplayInfo fills the
// standard members (w, h, density, fps, secure) and reports orientation 0, as the standard
// composer does for the panel's natural orientation; it leaves pixelFormat as the caller set it.
// updateDisplayInfo then completes the record with the live w, h, orientation and pixelFormat.
// Either one, when programmed to fail, returns its status and writes nothing.
//
// Thread-safe: calls may come from any binder thread while the test programs and reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gui/ISurfaceComposer.h>
#include <remotedesktop/IRemoteDesktopClient.h>

namespace android::test {

class RecordingComposer : public BnSurfaceComposer {
  public:
    struct Display {
        uint32_t w = 1080;
        uint32_t h = 1920;
        uint8_t orientation = DISPLAY_ORIENTATION_0;
        PixelFormat pixelFormat = PIXEL_FORMAT_RGBA_8888;
    };

    // The operations whose status a test can program; all answer OK until told otherwise.
    enum class Op {
        GetDisplayInfo,
        UpdateDisplayInfo,
        StartRemoteScreen,
        SetRemoteScreenListener,
        ClearRemoteScreenListener,
        StopRemoteScreen,
        UpdateRemoteScreen,
    };

    // One call as it arrived. args holds the integer arguments in declared order (bools as 0
    // or 1); the object and region arguments have members of their own.
    struct Call {
        std::string name;
        std::vector<int64_t> args;
        sp<IBinder> display;
        sp<IRemoteDesktopClient> listener;
        sp<IMemoryHeap> heap;
        Region region;
    };

    // Makes a composer and registers it as "SurfaceFlinger", replacing any earlier one.
    static sp<RecordingComposer> install();
    // Removes whatever is registered as "SurfaceFlinger".
    static void uninstall();

    void setDisplay(const Display& display);
    void setActiveHwcId(int32_t id);
    void setStatus(Op op, status_t status);

    // The token that getBuiltInDisplay gives for id; null for ids other than 0 and 1.
    sp<IBinder> displayToken(int32_t id) const;
    // The listener last set with an OK status and not cleared or stopped since; null otherwise.
    sp<IRemoteDesktopClient> listener() const;

    std::vector<Call> calls() const;
    // The names of the calls, in order: the quickest thing to assert a sequence on.
    std::vector<std::string> callNames() const;
    std::vector<Call> callsNamed(const std::string& name) const;
    void clearCalls();

    sp<IBinder> getBuiltInDisplay(int32_t id) override;
    status_t getDisplayInfo(const sp<IBinder>& display, DisplayInfo* info) override;
    status_t updateDisplayInfo(DisplayInfo* info) override;
    status_t startRemoteScreen(uint32_t width, uint32_t height, PixelFormat format,
                               bool sharedMemory, bool composerFlag, const sp<IBinder>& display,
                               const sp<IMemoryHeap>& heap) override;
    status_t setRemoteScreenListener(const sp<IRemoteDesktopClient>& listener) override;
    status_t clearRemoteScreenListener() override;
    status_t stopRemoteScreen() override;
    status_t updateRemoteScreen(const Region& region) override;
    int32_t getActiveHwcId() override;

  protected:
    ~RecordingComposer() override = default;

  private:
    RecordingComposer();

    status_t statusLocked(Op op) const;
    void recordLocked(Call call);

    mutable std::mutex mLock;
    Display mDisplay;
    int32_t mActiveHwcId = eDisplayIdMain;
    status_t mStatus[static_cast<int>(Op::UpdateRemoteScreen) + 1] = {};
    const sp<IBinder> mTokens[2];
    sp<IRemoteDesktopClient> mListener;
    std::vector<Call> mCalls;
};

}  // namespace android::test
