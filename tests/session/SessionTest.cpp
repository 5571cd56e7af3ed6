/*
 * Builds the world a session test runs in and reads back what the service did. SetUp installs the
 * permission policy, the composer and the framebuffer before it builds the service, and TearDown
 * takes them apart again. Clients connect to the current service and start sessions through their
 * proxies; snapshots and log filters then turn the outcome into values that tests compare whole.
 */
#include "SessionTest.h"

#include <unistd.h>

#include <algorithm>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

namespace android::test {

namespace {

constexpr const char* kDimensionReportLine = "Before Calling Java Method MID = ";

}  // namespace

fb_var_screeninfo framebuffer565(uint32_t xres, uint32_t yres) {
    return FakeFramebuffer::screenInfo(xres, yres, 16, {11, 5, 0}, {5, 5, 0}, {0, 5, 0},
                                       {15, 1, 0});
}

// Puts itself in front of the current sink and forwards to it, so instances can nest but must be
// destroyed in reverse order of creation.
OnLogLine::OnLogLine(std::string prefix, std::function<void()> action) {
    mPrevious = setLogSink([this, prefix = std::move(prefix), action = std::move(action)](
                                   int priority, const char* tag, const char* text) {
        if (mPrevious) mPrevious(priority, tag, text);
        // The null test comes first because std::string cannot be built from a null pointer.
        // rfind(prefix, 0) tries position 0 only, which makes it a starts-with test.
        if (text != nullptr && std::string(text).rfind(prefix, 0) == 0) action();
    });
}

OnLogLine::~OnLogLine() {
    setLogSink(mPrevious);
}

// Heap and listener are compared by address, so a replaced object counts as a change even if its
// content is equal.
bool SessionFields::operator==(const SessionFields& o) const {
    return width == o.width && height == o.height && bytesPerPixel == o.bytesPerPixel &&
           format == o.format && detail == o.detail && fd == o.fd && fdType == o.fdType &&
           heap == o.heap && listener == o.listener && prefW == o.prefW && prefH == o.prefH &&
           prefFormat == o.prefFormat && preferFB0 == o.preferFB0 &&
           composerFlag == o.composerFlag && running == o.running && uid == o.uid;
}

// The two flags are uint8_t and would print as characters without the casts to int.
void PrintTo(const SessionFields& f, std::ostream* os) {
    *os << "{w " << f.width << " h " << f.height << " bpp " << f.bytesPerPixel << " format "
        << f.format << " detail.bpp " << f.detail.bpp << " fd " << f.fd << " fdType " << f.fdType
        << " heap " << f.heap << " listener " << f.listener << " pref " << f.prefW << "x" << f.prefH
        << "/" << f.prefFormat << " config " << int(f.preferFB0) << "," << int(f.composerFlag)
        << " running " << f.running << " uid " << f.uid << "}";
}

void SessionTest::SetUp() {
    policy = PermissionPolicy::install();
    composer = RecordingComposer::install();
    RecordingComposer::Display display;
    display.w = 720;
    display.h = 1280;
    display.pixelFormat = PIXEL_FORMAT_RGB_565;
    // The display must be set before makeService(), because the service probes it during
    // construction.
    composer->setDisplay(display);
    fb = std::make_unique<FakeFramebuffer>();
    makeService();
}

// Callers are killed while the service still exists, the inspector goes before the object it looks
// into, and the framebuffer goes last, after the received descriptors are closed.
void SessionTest::TearDown() {
    for (const sp<SimulatedProcess>& process : processes) process->kill();
    processes.clear();
    fields.reset();
    service.clear();
    closeReceivedDescriptors();
    RecordingComposer::uninstall();
    defaultServiceManager()->removeService(String16("permission"));
    fb.reset();
}

// Clients connected earlier keep a proxy of the old object, so connect after calling this.
void SessionTest::makeService() {
    fields.reset();
    service = new RemoteDesktopService;
    fields = std::make_unique<RemoteDesktopServiceInspector>(service);
    forget();
}

Client SessionTest::connect(pid_t pid, uid_t uid) {
    EXPECT_NE(getpid(), pid) << "a caller with this process's pid is the hosting process";
    policy->grant(uid, String16("android.permission.qor.MDM_REMOTE_CONTROL"));
    sp<SimulatedProcess> process = SimulatedProcess::create(pid, uid);
    processes.push_back(process);
    return {process, interface_cast<IRemoteDesktopService>(process->importBinder(service))};
}

namespace {

void callStart(IRemoteDesktopService& service, const StartRequest& request, StartReply* reply) {
    InternalConfig config;
    config.preferFB0 = request.preferFB0;
    config.composerFlag = request.composerFlag;
    reply->running =
            service.startRemoteScreen(request.prefWidth, request.prefHeight, request.prefFormat,
                                      config, &reply->width, &reply->height, &reply->bytesPerPixel,
                                      &reply->format, reply->detail, &reply->fd, &reply->fdType);
}

}  // namespace

StartReply SessionTest::start(const Client& client, const StartRequest& request) {
    StartReply reply;
    callStart(*client.service, request, &reply);
    // kUntouched is positive, so the sign test alone would take an unwritten output for a
    // descriptor and later close that number.
    if (reply.fd != kUntouched && reply.fd >= 0) receivedFds.emplace_back(reply.fd);
    return reply;
}

// The descriptor stays the service's own here, so it is not put in receivedFds, which would close
// it a second time.
StartReply SessionTest::startAsHost(const StartRequest& request) {
    StartReply reply;
    callStart(*service, request, &reply);
    return reply;
}

bool SessionTest::setListener(const Client& client, const sp<IRemoteDesktopClient>& listener) {
    sp<IRemoteDesktopClient> passed = listener;
    return client.service->setRemoteScreenListener(passed);
}

void SessionTest::forget() {
    log.clear();
    composer->clearCalls();
    clearJavaReports();
}

std::vector<LogLine> SessionTest::serviceLines() const {
    std::vector<LogLine> lines;
    for (const LogLine& line : log.lines()) {
        if (line.tag == "RemoteDesktopService" && line.text.rfind(kDimensionReportLine, 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<LogLine> SessionTest::errorLines() const {
    std::vector<LogLine> errors;
    for (const LogLine& line : serviceLines()) {
        if (line.priority == ANDROID_LOG_ERROR) errors.push_back(line);
    }
    return errors;
}

// Returning everything when the text is missing makes a comparison fail with the full log in its
// message.
std::vector<LogLine> SessionTest::serviceLinesFrom(const std::string& text) const {
    std::vector<LogLine> lines = serviceLines();
    auto first = std::find_if(lines.begin(), lines.end(),
                              [&](const LogLine& line) { return line.text == text; });
    if (first != lines.end()) lines.erase(lines.begin(), first);
    return lines;
}

// Read under the service's lock, so the fields belong to one moment. The two pointers hold no
// reference and must not be followed later.
SessionFields SessionTest::fieldsNow() {
    pthread_mutex_lock(&fields->lock());
    SessionFields now{fields->width(),
                      fields->height(),
                      fields->bytesPerPixel(),
                      fields->format(),
                      fields->pixelFormatDetail(),
                      fields->fd(),
                      fields->fdType(),
                      fields->heap().get(),
                      fields->listener().get(),
                      fields->prefW(),
                      fields->prefH(),
                      fields->prefFormat(),
                      fields->config().preferFB0,
                      fields->config().composerFlag,
                      fields->sessionRunning(),
                      fields->uid().load()};
    pthread_mutex_unlock(&fields->lock());
    return now;
}

void SessionTest::expectIdle(const PixelFormatDetail& detail) {
    // The values follow the member order of SessionFields; a new member there needs its idle value
    // at the same place here.
    const SessionFields idle{
            -1,      -1, -1, SCREEN_FORMAT_UNKNOWN, detail, -1, FD_TYPE_NONE, nullptr,
            nullptr, -1, -1, SCREEN_FORMAT_UNKNOWN, 0,      0,  false,        -1};
    EXPECT_EQ(fieldsNow(), idle);
}

void SessionTest::expectInvariants() {
    // One snapshot, so running and uid are judged together. Without a session the channel is not
    // checked, because a failed start can leave one behind.
    const SessionFields now = fieldsNow();
    if (now.running) {
        EXPECT_NE(now.uid, -1);
        EXPECT_NE(now.fdType, FD_TYPE_NONE);
    } else {
        EXPECT_EQ(now.uid, -1);
    }
}

void SessionTest::closeReceivedDescriptors() {
    // Each unique_fd closes its descriptor when destroyed, so clearing the vector closes them all.
    receivedFds.clear();
}

}  // namespace android::test
