// The remote-screen service: one binder object that lets an authorised caller read the display
// geometry and run the one remote-screen session allowed at a time.
#pragma once

#include <jni.h>
#include <pthread.h>

#include <atomic>

#include <ScreenFormat.h>
#include <binder/IMemory.h>
#include <remotedesktop/IRemoteDesktopService.h>

namespace android {

class RemoteDesktopService : public BnRemoteDesktopService, public IBinder::DeathRecipient {
  public:
    RemoteDesktopService();
    ~RemoteDesktopService() override;

    void getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel, int* format) override;
    bool startRemoteScreen(int prefWidth, int prefHeight, int prefFormat, InternalConfig& config,
                           int* width, int* height, int* bytesPerPixel, int* format,
                           PixelFormatDetail& detail, int* fd, FDType* fdType) override;
    bool setRemoteScreenListener(sp<IRemoteDesktopClient>& listener) override;
    bool captureScreen(Region& region) override;
    bool clearRemoteScreenListener() override;
    void stopRemoteScreen() override;

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
    void binderDied(const wp<IBinder>& who) override;

    // Display probe through the composer.
    void initHardwareScreenInfo();
    bool getSurfFlinger_ScreenInfo(int* width, int* height, int* bytesPerPixel, int* format,
                                   PixelFormatDetail& detail);
    // Framebuffer device.
    bool getFB0_ScreenInfo(int* width, int* height, int* bytesPerPixel, int* format,
                           PixelFormatDetail& detail);
    int getFB0_FD();
    // Pixel layouts.
    void getPixelFormatDetail(int format, PixelFormatDetail& detail);
    bool change2FinalSupportedFormat(int& format);
    // Frame channel and shared frame buffer.
    bool initFrameBufInfo(int* fd, FDType* type);
    int getSharedMem_FD();
    // Reports to the Java framework.
    static void updateRemoteScreenDimensionsJavaCB(int width, int height, int uid);
    static void nativeLoggerJavaCB(bool success);

  private:
    // One call each of the composer's remote-screen extension.
    bool _startRemoteScreen();
    bool _setRemoteScreenListener();
    bool _updateRemoteScreen(Region& region);
    bool _clearRemoteScreenListener();
    void _stopRemoteScreen();
    // The destructor's step of the Java bridge: deletes the four Java references at the end of
    // the class.
    static void deleteJavaReferences();

    // Lets the tests look at and set up the fields.
    friend class RemoteDesktopServiceInspector;

    pthread_mutex_t mLock;
    int mHwWidth = 0;
    int mHwHeight = 0;
    int mHwBytesPerPixel = 0;
    int mHwFormat = SCREEN_FORMAT_UNKNOWN;
    bool mHwRotated = false;
    int mWidth;
    int mHeight;
    int mBytesPerPixel;
    int mFormat;
    PixelFormatDetail mPixelFormatDetail;
    int mFd;
    FDType mFdType;
    sp<IMemoryHeap> mHeap;
    sp<IRemoteDesktopClient> mListener;
    int mPrefW;
    int mPrefH;
    int mPrefFormat;
    InternalConfig mConfig;
    bool mSessionRunning;
    // Read by the binder entry without mLock.
    std::atomic<int32_t> mUid;

    // Process-wide references of the Java bridge; null until an audit record makes them.
    static jclass sFrameworkClass;
    static jstring sServiceNameString;
    static jstring sCaptureSuccessString;
    static jstring sCaptureFailureString;
};

}  // namespace android
