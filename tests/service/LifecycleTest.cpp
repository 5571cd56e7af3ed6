// Construction, destruction and death notices of the service object.
#include <RemoteDesktopService.h>

#include <pthread.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/MemoryHeapBase.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "LogCapture.h"
#include "RecordingComposer.h"
#include "RemoteDesktopServiceInspector.h"
#include "SimulatedProcess.h"

namespace android {
namespace {

using test::LogCapture;
using test::RecordingComposer;

class Listener : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region&) override {}
};

TEST(LifecycleTest, NewObjectIsIdleAndLogsItsStartBeforeTheProbe) {
    // With no composer registered the probe made by the constructor fails, so the fields show
    // their initial values and not a display's.
    RecordingComposer::uninstall();
    LogCapture log(false);
    sp<RemoteDesktopService> service(new RemoteDesktopService());
    RemoteDesktopServiceInspector inspector(service);

    // -1 marks a size, descriptor or uid that is not set; the format fields use 0 for that.
    EXPECT_EQ(inspector.width(), -1);
    EXPECT_EQ(inspector.height(), -1);
    EXPECT_EQ(inspector.bytesPerPixel(), -1);
    EXPECT_EQ(inspector.fd(), -1);
    EXPECT_EQ(inspector.prefW(), -1);
    EXPECT_EQ(inspector.prefH(), -1);
    EXPECT_EQ(inspector.uid(), -1);
    EXPECT_EQ(inspector.format(), 0);
    EXPECT_EQ(inspector.prefFormat(), 0);
    EXPECT_EQ(inspector.fdType(), FD_TYPE_NONE);
    EXPECT_EQ(inspector.heap(), nullptr);
    EXPECT_EQ(inspector.listener(), nullptr);
    EXPECT_EQ(inspector.pixelFormatDetail(), PixelFormatDetail());
    EXPECT_EQ(inspector.config().preferFB0, 0);
    EXPECT_EQ(inspector.config().composerFlag, 0);
    EXPECT_FALSE(inspector.sessionRunning());
    // No probe has succeeded: the panel fields hold zeros.
    EXPECT_EQ(inspector.hwWidth(), 0);
    EXPECT_EQ(inspector.hwHeight(), 0);
    EXPECT_EQ(inspector.hwBytesPerPixel(), 0);
    EXPECT_EQ(inspector.hwFormat(), 0);
    EXPECT_FALSE(inspector.hwRotated());

    const std::vector<std::string> expected = {
            "RemoteDesktopService started (pid=" + std::to_string(getpid()) + ")",
            "RemoteDesktopService::initHardwareScreenInfo() failed to get reference to "
            "SurfaceComposer",
    };
    // Full equality fixes the order, start line before probe failure, and allows no third line.
    // texts() carries no priority, so that is checked separately.
    EXPECT_EQ(log.texts(), expected);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, expected[0]));
}

TEST(LifecycleTest, DestructionReleasesListenerAndHeapWithoutTellingTheComposer) {
    sp<RecordingComposer> composer = RecordingComposer::install();
    // Weak pointers watch the two objects without keeping them alive; promote() gives null once
    // the last strong reference is gone.
    wp<IRemoteDesktopClient> listener;
    wp<IMemoryHeap> heap;
    {
        sp<RemoteDesktopService> service(new RemoteDesktopService());
        RemoteDesktopServiceInspector inspector(service);
        sp<IRemoteDesktopClient> client(new Listener());
        sp<IMemoryHeap> memory(new MemoryHeapBase(4096, 0, "mdm-remote-screen"));
        listener = client;
        heap = memory;
        inspector.listener() = client;
        inspector.heap() = memory;
        // The service is destroyed in the state of a running session with an owner, the case in
        // which a stop call to the composer would be most expected.
        inspector.sessionRunning() = true;
        inspector.uid() = 10001;
        // Drops the calls of the construction-time probe, so an empty list afterwards speaks for
        // the destruction.
        composer->clearCalls();
    }
    EXPECT_EQ(listener.promote(), nullptr);
    EXPECT_EQ(heap.promote(), nullptr);
    EXPECT_TRUE(composer->calls().empty());
    RecordingComposer::uninstall();
}

// What the destruction let go of, in order. The mutex's end is seen through the link-time wrap
// of pthread_mutex_destroy that this test executable is built with.
std::vector<std::string>* gReleases = nullptr;
const pthread_mutex_t* gWatchedMutex = nullptr;

class RecordedListener : public Listener {
  public:
    ~RecordedListener() override {
        if (gReleases != nullptr) gReleases->push_back("listener");
    }
};

class RecordedHeap : public MemoryHeapBase {
  public:
    RecordedHeap() : MemoryHeapBase(4096, 0, "mdm-remote-screen") {}
    ~RecordedHeap() override {
        if (gReleases != nullptr) gReleases->push_back("heap");
    }
};

}  // namespace
}  // namespace android

extern "C" int __real_pthread_mutex_destroy(pthread_mutex_t* mutex);
// With the linker's wrap option, calls to pthread_mutex_destroy land here and __real_ names the
// library's function. Each call has to be forwarded, since this also serves mutexes that have
// nothing to do with the test.
extern "C" int __wrap_pthread_mutex_destroy(pthread_mutex_t* mutex) {
    if (android::gReleases != nullptr && mutex == android::gWatchedMutex) {
        android::gReleases->push_back("mutex");
    }
    return __real_pthread_mutex_destroy(mutex);
}

namespace android {
namespace {

TEST(LifecycleTest, DestructionReleasesListenerThenHeapThenDestroysTheMutex) {
    RecordingComposer::uninstall();
    LogCapture log(false);
    std::vector<std::string> releases;
    {
        sp<RemoteDesktopService> service(new RemoteDesktopService());
        RemoteDesktopServiceInspector inspector(service);
        inspector.listener() = new RecordedListener();
        inspector.heap() = new RecordedHeap();
        gWatchedMutex = &inspector.lock();
        // Recording is switched on last, once the service holds the sole strong references to both
        // objects, so what is noted comes from the end of this block.
        gReleases = &releases;
    }
    // Switched off before releases goes out of scope; a later destruction would otherwise write to
    // a vector that is gone.
    gReleases = nullptr;
    gWatchedMutex = nullptr;

    EXPECT_EQ(releases, (std::vector<std::string>{"listener", "heap", "mutex"}));
}

// Counts the stops that death notices lead to.
class StopCounter : public RemoteDesktopService {
  public:
    int stops = 0;
    void stopRemoteScreen() override { ++stops; }
};

TEST(LifecycleTest, DeathOfALinkedBinderStopsThroughTheVirtualTable) {
    sp<StopCounter> linkedService(new StopCounter());
    sp<StopCounter> otherService(new StopCounter());
    sp<SimulatedProcess> process = SimulatedProcess::create(4300, 10300);
    sp<IBinder> proxy = process->exportBinder(sp<IBinder>(new Listener()));
    // The service is itself the death recipient. The binder keeps a weak reference to it, so
    // linkedService has to stay in scope for the notice to arrive.
    ASSERT_EQ(proxy->linkToDeath(linkedService), OK);

    process->kill();
    // Read right after kill(), so the notice has to be delivered by the time that returns. The
    // service that was not linked gets nothing.
    EXPECT_EQ(linkedService->stops, 1);
    EXPECT_EQ(otherService->stops, 0);
    Parcel data;
    Parcel reply;
    EXPECT_EQ(proxy->transact(IRemoteDesktopClient::ON_SCREEN_UPDATED, data, &reply), DEAD_OBJECT);
}

}  // namespace
}  // namespace android
