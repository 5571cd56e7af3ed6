// What the session tests share: a service published to simulated caller processes that hold the
// remote-control permission, the recording composer, the fake framebuffer node, captured log
// lines and the Java VM's record book.
#pragma once

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <FakeFramebuffer.h>
#include <LogCapture.h>
#include <RecordingComposer.h>
#include <RemoteDesktopService.h>
#include <RemoteDesktopServiceInspector.h>
#include <SimulatedProcess.h>
#include <binder/PermissionPolicy.h>
#include <log/log.h>

#include "JavaReports.h"

namespace android::test {

// Simulated callers take pids above the largest the kernel can hand out (PID_MAX_LIMIT, 2^22),
// so that none is ever this process's own: the service takes a call from its own pid for one
// from the hosting process and lets it past every check.
constexpr pid_t kSimulatedPids = pid_t(1) << 22;

// A value no step of the service writes: an output that still holds it was not written.
constexpr int kUntouched = 0x5a5a5a5a;

constexpr PixelFormatDetail kRgba8888Layout{4, 0, 8, 8, 8, 16, 8, 24, 8};
constexpr PixelFormatDetail kRgb565Layout{2, 11, 5, 5, 6, 0, 5, 0, 0};

// A 16-bit framebuffer whose layout differs from the fixed RGB 565 table in its lengths, so a
// layout that came from the device is told apart from one that came from the table.
fb_var_screeninfo framebuffer565(uint32_t xres = 800, uint32_t yres = 480);

// Runs an action when the service logs a line that starts with prefix, right after the capture
// has it: a way to change the world between two steps of one operation.
class OnLogLine {
  public:
    OnLogLine(std::string prefix, std::function<void()> action);
    ~OnLogLine();
    OnLogLine(const OnLogLine&) = delete;
    OnLogLine& operator=(const OnLogLine&) = delete;

  private:
    LogSink mPrevious;
};

// A caller process on the binder: its proxy of the service, and its identity.
struct Client {
    sp<SimulatedProcess> process;
    sp<IRemoteDesktopService> service;
    uid_t uid() const { return process->uid(); }
};

struct StartRequest {
    int prefWidth = 0;
    int prefHeight = 0;
    int prefFormat = SCREEN_FORMAT_UNKNOWN;
    bool preferFB0 = false;
    bool composerFlag = false;
};

// The outputs of startRemoteScreen; each starts as kUntouched.
struct StartReply {
    bool running = false;
    int width = kUntouched;
    int height = kUntouched;
    int bytesPerPixel = kUntouched;
    int format = kUntouched;
    PixelFormatDetail detail{kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                             kUntouched, kUntouched, kUntouched, kUntouched};
    int fd = kUntouched;
    FDType fdType = static_cast<FDType>(kUntouched);
};

// The session fields of the service, for comparing before and after an operation.
struct SessionFields {
    int width, height, bytesPerPixel, format;
    PixelFormatDetail detail;
    int fd;
    FDType fdType;
    IMemoryHeap* heap;
    IRemoteDesktopClient* listener;
    int prefW, prefH, prefFormat;
    uint8_t preferFB0, composerFlag;
    bool running;
    int32_t uid;
    bool operator==(const SessionFields& o) const;
};
void PrintTo(const SessionFields& f, std::ostream* os);

// A listener object living in a client process; the service sees it as a proxy.
class TestListener : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region&) override {}
};

class SessionTest : public ::testing::Test {
  protected:
    static constexpr pid_t kOwnerPid = kSimulatedPids + 4001;
    static constexpr uid_t kOwnerUid = 10001;
    static constexpr pid_t kOtherPid = kSimulatedPids + 4002;
    static constexpr uid_t kOtherUid = 10002;

    void SetUp() override;
    void TearDown() override;

    // (Re)creates the service, probing the composer's display as it is now, and forgets what the
    // construction logged and asked.
    void makeService();
    // A process that holds "android.permission.qor.MDM_REMOTE_CONTROL", connected to the service.
    Client connect(pid_t pid, uid_t uid);
    // A start through the client's proxy. A received descriptor is kept for TearDown to close.
    StartReply start(const Client& client, const StartRequest& request);
    // The same, made by the hosting process itself, straight on the object.
    StartReply startAsHost(const StartRequest& request);
    bool setListener(const Client& client, const sp<IRemoteDesktopClient>& listener);

    // Forgets the log, the composer's calls and the Java reports made so far.
    void forget();
    // The service's log lines, without the dimension report's line, which prints a pointer.
    std::vector<LogLine> serviceLines() const;
    std::vector<LogLine> errorLines() const;
    // The service's lines from the first one with this text on; all of them when it is missing.
    std::vector<LogLine> serviceLinesFrom(const std::string& text) const;

    SessionFields fieldsNow();
    // Every field back at its value after construction, except the layout, which is `detail`.
    void expectIdle(const PixelFormatDetail& detail);
    // The invariants of the service object: no owner without a session, and a session has an
    // owner and a frame channel.
    void expectInvariants();

    void closeReceivedDescriptors();

    LogCapture log;
    sp<PermissionPolicy> policy;
    sp<RecordingComposer> composer;
    std::unique_ptr<FakeFramebuffer> fb;
    sp<RemoteDesktopService> service;
    std::unique_ptr<RemoteDesktopServiceInspector> fields;
    std::vector<sp<SimulatedProcess>> processes;
    std::vector<base::unique_fd> receivedFds;
};

}  // namespace android::test
