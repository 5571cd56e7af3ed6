// A stand-in for the daemon that starts sessions and accepts captures but never sends a frame,
// so that a test can end it while a client waits for one. It says "ready" once it listens and
// "capture accepted" for each capture it takes.
//
//   rds_silent_service SOCKET
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include <binder/ProcessState.h>
#include <remotedesktop/IRemoteDesktopService.h>

namespace {

using namespace android;

constexpr int kSide = 4;

class SilentService : public BnRemoteDesktopService {
  public:
    SilentService() {
        mFrame = memfd_create("silent-frame", MFD_CLOEXEC);
        if (mFrame < 0 || ftruncate(mFrame, kSide * kSide * 4) != 0) std::perror("memfd");
    }
    void getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel, int* format) override {
        *width = kSide;
        *height = kSide;
        *bytesPerPixel = 4;
        *format = SCREEN_FORMAT_RGBA_8888;
    }
    bool startRemoteScreen(int, int, int, InternalConfig&, int* width, int* height,
                           int* bytesPerPixel, int* format, PixelFormatDetail& detail, int* fd,
                           FDType* fdType) override {
        *width = kSide;
        *height = kSide;
        *bytesPerPixel = 4;
        *format = SCREEN_FORMAT_RGBA_8888;
        detail = {4, 0, 8, 8, 8, 16, 8, 24, 8};
        *fd = mFrame;
        *fdType = FD_TYPE_SHARED_MEMORY;
        return true;
    }
    bool setRemoteScreenListener(sp<IRemoteDesktopClient>&) override { return true; }
    bool captureScreen(Region&) override {
        std::printf("capture accepted\n");
        std::fflush(stdout);
        return true;
    }
    bool clearRemoteScreenListener() override { return true; }
    void stopRemoteScreen() override {}

  private:
    int mFrame = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
        return 2;
    }
    sp<ProcessState> process = ProcessState::self();
    if (process->publish(argv[1], new SilentService) != OK) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    process->joinThreadPool();
    return 0;
}
