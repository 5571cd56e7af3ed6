/*
 * Plays the display composer behind its binder interface: an incoming call is recorded and then
 * answered from values the test has set. Each interface method takes mLock, appends a Call, and
 * where its operation has a programmable status, looks that up to decide the answer. The same lock
 * covers the settings, the listener and the call list, and the helpers named Locked expect the
 * caller to hold it. The call getters return copies, so a test can examine them while further
 * calls arrive.
 */
#include "RecordingComposer.h"

#include <binder/IServiceManager.h>

namespace android::test {

namespace {

const String16 kComposerName("SurfaceFlinger");

// Display tokens are opaque to the composer's clients; any local binder will do.
class DisplayToken : public BBinder {};

}  // namespace

// Two distinct tokens, so a recorded Call shows by pointer which display was meant.
RecordingComposer::RecordingComposer()
    : mTokens{sp<IBinder>(new DisplayToken), sp<IBinder>(new DisplayToken)} {}

sp<RecordingComposer> RecordingComposer::install() {
    sp<RecordingComposer> composer(new RecordingComposer);
    defaultServiceManager()->addService(kComposerName, composer);
    return composer;
}

void RecordingComposer::uninstall() {
    // Removes by name only; a composer the test still holds through an sp lives on with its
    // recorded calls.
    defaultServiceManager()->removeService(kComposerName);
}

void RecordingComposer::setDisplay(const Display& display) {
    std::lock_guard<std::mutex> lock(mLock);
    mDisplay = display;
}

void RecordingComposer::setActiveHwcId(int32_t id) {
    std::lock_guard<std::mutex> lock(mLock);
    mActiveHwcId = id;
}

void RecordingComposer::setStatus(Op op, status_t status) {
    std::lock_guard<std::mutex> lock(mLock);
    mStatus[static_cast<int>(op)] = status;
}

// Takes no lock: mTokens is const after construction, and getBuiltInDisplay calls this with mLock
// already held, which a std::mutex cannot take twice.
sp<IBinder> RecordingComposer::displayToken(int32_t id) const {
    return id == eDisplayIdMain || id == eDisplayIdHdmi ? mTokens[id] : nullptr;
}

sp<IRemoteDesktopClient> RecordingComposer::listener() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mListener;
}

std::vector<RecordingComposer::Call> RecordingComposer::calls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
}

std::vector<std::string> RecordingComposer::callNames() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::string> names;
    for (const Call& call : mCalls) names.push_back(call.name);
    return names;
}

std::vector<RecordingComposer::Call> RecordingComposer::callsNamed(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<Call> named;
    for (const Call& call : mCalls) {
        if (call.name == name) named.push_back(call);
    }
    return named;
}

void RecordingComposer::clearCalls() {
    std::lock_guard<std::mutex> lock(mLock);
    mCalls.clear();
}

// The array starts zeroed and OK is 0, so an operation that was never programmed succeeds. Its
// size comes from UpdateRemoteScreen, which must stay the last enumerator of Op.
status_t RecordingComposer::statusLocked(Op op) const {
    return mStatus[static_cast<int>(op)];
}

void RecordingComposer::recordLocked(Call call) {
    mCalls.push_back(std::move(call));
}

sp<IBinder> RecordingComposer::getBuiltInDisplay(int32_t id) {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"getBuiltInDisplay", {id}, nullptr, nullptr, nullptr, {}});
    return displayToken(id);
}

status_t RecordingComposer::getDisplayInfo(const sp<IBinder>& display, DisplayInfo* info) {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"getDisplayInfo", {}, display, nullptr, nullptr, {}});
    // The token is checked before the programmed status, so an unknown display gives BAD_VALUE
    // even when GetDisplayInfo is set to fail with something else. The call has been recorded by
    // then in either case.
    if (display == nullptr || (display != mTokens[0] && display != mTokens[1])) return BAD_VALUE;
    status_t status = statusLocked(Op::GetDisplayInfo);
    if (status != OK) return status;
    info->w = mDisplay.w;
    info->h = mDisplay.h;
    info->xdpi = 420.0f;
    info->ydpi = 420.0f;
    info->fps = 60.0f;
    // 420 dpi over Android's 160 dpi baseline is 2.625, so this must change together with xdpi and
    // ydpi.
    info->density = 2.625f;
    info->orientation = DISPLAY_ORIENTATION_0;
    info->secure = true;
    return OK;
}

status_t RecordingComposer::updateDisplayInfo(DisplayInfo* info) {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"updateDisplayInfo", {}, nullptr, nullptr, nullptr, {}});
    status_t status = statusLocked(Op::UpdateDisplayInfo);
    if (status != OK) return status;
    info->w = mDisplay.w;
    info->h = mDisplay.h;
    info->orientation = mDisplay.orientation;
    info->pixelFormat = mDisplay.pixelFormat;
    return OK;
}

status_t RecordingComposer::startRemoteScreen(uint32_t width, uint32_t height, PixelFormat format,
                                              bool sharedMemory, bool composerFlag,
                                              const sp<IBinder>& display,
                                              const sp<IMemoryHeap>& heap) {
    std::lock_guard<std::mutex> lock(mLock);
    // The bools widen to integers here: 640, 480, a format, true, false is recorded as {640, 480,
    // format, 1, 0}.
    recordLocked({"startRemoteScreen",
                  {width, height, format, sharedMemory, composerFlag},
                  display,
                  nullptr,
                  heap,
                  {}});
    return statusLocked(Op::StartRemoteScreen);
}

status_t RecordingComposer::setRemoteScreenListener(const sp<IRemoteDesktopClient>& listener) {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"setRemoteScreenListener", {}, nullptr, listener, nullptr, {}});
    status_t status = statusLocked(Op::SetRemoteScreenListener);
    if (status == OK) mListener = listener;
    return status;
}

status_t RecordingComposer::clearRemoteScreenListener() {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"clearRemoteScreenListener", {}, nullptr, nullptr, nullptr, {}});
    status_t status = statusLocked(Op::ClearRemoteScreenListener);
    // A failed clear keeps the listener, unlike stopRemoteScreen, which drops it on failure too.
    if (status == OK) mListener = nullptr;
    return status;
}

status_t RecordingComposer::stopRemoteScreen() {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"stopRemoteScreen", {}, nullptr, nullptr, nullptr, {}});
    // A stopped stream has no one to tell about frames, whatever the status says.
    mListener = nullptr;
    return statusLocked(Op::StopRemoteScreen);
}

status_t RecordingComposer::updateRemoteScreen(const Region& region) {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"updateRemoteScreen", {}, nullptr, nullptr, nullptr, region});
    return statusLocked(Op::UpdateRemoteScreen);
}

int32_t RecordingComposer::getActiveHwcId() {
    std::lock_guard<std::mutex> lock(mLock);
    recordLocked({"getActiveHwcId", {}, nullptr, nullptr, nullptr, {}});
    // Op has no entry for this query, so a test can choose the id but cannot make the call fail.
    return mActiveHwcId;
}

}  // namespace android::test
