// Recording fakes on both ends of the remote-desktop interface, a transport that answers a
// proxy with scripted replies, and helpers to spell parcel bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/BinderTransport.h>
#include <binder/Parcel.h>
#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/IRemoteDesktopService.h>

#include "OpenFds.h"

namespace android::test {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts);
// The UTF-16LE units of an ASCII text, without a terminator.
Bytes utf16le(const std::string& ascii);
// "0x2a, 0x00, ..." for failure messages.
std::string hex(const uint8_t* data, size_t size);
std::string hex(const Bytes& bytes);
Bytes bytesOf(const Parcel& parcel);

// The interface tokens as they stand at the start of every request.
const Bytes& serviceToken();
const Bytes& clientToken();

// A fresh memfd holding text, as a session's frame channel would be.
android::base::unique_fd makeMemfd(const std::string& text);
bool sameFile(int a, int b);

enum class Op { GetScreenInfo, Start, SetListener, Capture, Clear, Stop };
const char* opName(Op op);

// A service that records each operation with its caller and answers what the test programmed.
class RecordingService : public BnRemoteDesktopService {
  public:
    struct Call {
        Op op;
        pid_t pid;
        uid_t uid;
    };

    // Answers.
    int infoWidth = 1080, infoHeight = 1920, infoBpp = 4, infoFormat = SCREEN_FORMAT_RGBA_8888;
    bool startResult = true;
    int startWidth = 720, startHeight = 1280, startBpp = 4, startFormat = SCREEN_FORMAT_RGBA_8888;
    PixelFormatDetail startDetail{4, 0, 8, 8, 8, 16, 8, 24, 8};
    FDType startFdType = FD_TYPE_SHARED_MEMORY;
    android::base::unique_fd startFd;  // kept open by the service, as its session's descriptor is
    bool listenerResult = true, captureResult = true, clearResult = true;

    // What arrived.
    int prefWidth = 0, prefHeight = 0, prefFormat = SCREEN_FORMAT_UNKNOWN;
    InternalConfig config;
    sp<IRemoteDesktopClient> listener;
    Region region;

    RecordingService();
    ~RecordingService() override;

    std::vector<Call> calls() const;
    std::vector<Op> ops() const;

    void getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel, int* format) override;
    // Fills every output even when it fails, so that a test sees what the stub lets through.
    bool startRemoteScreen(int prefWidth, int prefHeight, int prefFormat, InternalConfig& config,
                           int* width, int* height, int* bytesPerPixel, int* format,
                           PixelFormatDetail& detail, int* fd, FDType* fdType) override;
    bool setRemoteScreenListener(sp<IRemoteDesktopClient>& listener) override;
    bool captureScreen(Region& region) override;
    bool clearRemoteScreenListener() override;
    void stopRemoteScreen() override;

  private:
    void record(Op op);

    mutable std::mutex mLock;
    std::vector<Call> mCalls;
};

class RecordingClient : public BnRemoteDesktopClient {
  public:
    struct Update {
        Region region;
        pid_t pid;
    };
    void onScreenUpdated(const Region& region) override;
    std::vector<Update> updates() const;

  private:
    mutable std::mutex mLock;
    std::vector<Update> mUpdates;
};

// Stands behind a BpBinder: keeps a copy of each request and answers with the scripted status
// and reply (descriptors in the reply are duplicated for it, as a real transport would).
class ScriptedTransport : public BinderTransport {
  public:
    struct Request {
        uint32_t code;
        uint32_t flags;
        Bytes bytes;
        std::vector<Parcel::Object> objects;
    };

    status_t status = OK;
    Bytes replyBytes;
    // Descriptors of the reply: (offset of the tag in replyBytes, descriptor to duplicate).
    std::vector<std::pair<size_t, int>> replyFds;

    std::vector<Request> requests;

    status_t transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override;
    void releaseHandle(uint64_t) override {}
};

}  // namespace android::test
