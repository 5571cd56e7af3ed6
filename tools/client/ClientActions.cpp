#include "client/ClientActions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/ProcessState.h>
#include <utils/Errors.h>

#include "client/ClientCli.h"
#include "client/ServiceClient.h"
#include "common/StopSignals.h"
#include "common/ToolSupport.h"
#include "imaging/FrameRows.h"
#include "imaging/PictureFile.h"
#include "imaging/Png.h"
#include "media/FrameEncoder.h"
#include "media/Recording.h"
#include "session/SessionMapping.h"

namespace rds {

using namespace android;
using Clock = std::chrono::steady_clock;

namespace {

__attribute__((format(printf, 1, 2))) void complain(const char* format, ...) {
    std::fputs("rdsctl: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// The exit status for a call that did not go through.
int callFailed(status_t status, const char* what) {
    if (status == PERMISSION_DENIED) {
        complain(
                "%s: permission denied by the service (uid %d holds no remote-control "
                "permission, or does not own the running session)",
                what, int(getuid()));
        return kExitPermissionDenied;
    }
    if (status == DEAD_OBJECT) {
        complain("%s: the daemon went away", what);
        return kExitUnreachable;
    }
    complain("%s: the call failed with status %d", what, status);
    return kExitFailure;
}

// A session command refused by the gate: the caller may hold no permission, or hold one and
// own no running session. getDefaultScreenInfo, which any permission holder may call, tells
// the two apart; both keep the gate's exit status.
int sessionCommandFailed(ServiceClient& service, status_t status, const char* what) {
    ScreenInfo ignored;
    if (status == PERMISSION_DENIED && service.getDefaultScreenInfo(&ignored) == OK) {
        complain("%s: no session is running that uid %d owns (none runs, or another uid's does)",
                 what, int(getuid()));
        return kExitPermissionDenied;
    }
    return callFailed(status, what);
}

// What the service chose, said when it is not what was asked. A preferred size is in the
// display's terms, so a turned panel's frame is the same size turned.
void noteChoices(const ClientOptions& options, const SessionInfo& info, const char* what) {
    const bool sizeAsked = options.width > 0 && options.height > 0;
    if (sizeAsked && !(info.width == options.width && info.height == options.height) &&
        !(info.width == options.height && info.height == options.width)) {
        complain("%s: the service chose %dx%d frames, not the %dx%d asked for", what, info.width,
                 info.height, options.width, options.height);
    }
    if (options.format != android::SCREEN_FORMAT_UNKNOWN && info.format != options.format) {
        complain("%s: the service chose %s frames, not the %s asked for", what,
                 formatCodeName(info.format), formatCodeName(options.format));
    }
}

// Where a capture goes. A path names a new file or a regular one, which is replaced whole; a
// device, a pipe, a directory or a link is never replaced by a picture ("-o -" writes to
// standard output instead).
bool writeOutput(const ClientOptions& options, PictureRows& picture, std::string* error) {
    const std::string& output = options.output;
    if (output == "-") return writePngStream(stdout, picture, error);
    struct stat st;
    if (lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = output + " is not a regular file, so it is not replaced (-o - writes the " +
                 "picture to standard output)";
        return false;
    }
    return writePicture(output, options.outputType, picture, error);
}

// The frames that came, and whether the daemon went away meanwhile: a death notice on the
// service wakes whoever waits for a frame, which then will never come.
class FrameListener : public BnRemoteDesktopClient, public IBinder::DeathRecipient {
  public:
    void onScreenUpdated(const Region& region) override {
        std::lock_guard<std::mutex> guard(mLock);
        ++mUpdates;
        mLast = region;
        mChanged.notify_all();
    }
    void binderDied(const wp<IBinder>&) override {
        std::lock_guard<std::mutex> guard(mLock);
        mServiceGone = true;
        mChanged.notify_all();
    }
    // Waits at most wait for more than seen updates, or for the daemon's end.
    bool waitBeyond(uint64_t seen, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, wait, [&] { return mUpdates > seen || mServiceGone; }) &&
               mUpdates > seen;
    }
    uint64_t updates(Region* last = nullptr) {
        std::lock_guard<std::mutex> guard(mLock);
        if (last != nullptr) *last = mLast;
        return mUpdates;
    }
    bool serviceGone() {
        std::lock_guard<std::mutex> guard(mLock);
        return mServiceGone;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mUpdates = 0;
    Region mLast;
    bool mServiceGone = false;
};

// As --region takes it: X,Y,W,H.
std::string describe(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width()) +
           "," + std::to_string(r.height());
}

// Where the session's frames come from, as the service's reply says: a framebuffer device has a
// layout of its own, which a format code may not name.
std::string describeChannel(const SessionInfo& info) {
    if (info.fdType != FD_TYPE_FB0) return "from shared memory";
    const PixelFormatDetail& l = info.layout;
    std::string text = "from the framebuffer device (" + std::to_string(l.bpp * 8) + "-bit";
    const struct {
        char name;
        int offset, length;
    } channels[] = {{'R', l.redOffset, l.redLength},
                    {'G', l.greenOffset, l.greenLength},
                    {'B', l.blueOffset, l.blueLength},
                    {'A', l.alphaOffset, l.alphaLength}};
    for (const auto& c : channels) {
        if (c.length > 0) {
            text += std::string(" ") + c.name + std::to_string(c.offset) + ":" +
                    std::to_string(c.length);
        }
    }
    return text + ")";
}

// A running session of this client: stopped when it goes, on every way out.
class Session {
  public:
    explicit Session(ServiceClient& service) : mService(service) {}
    ~Session() {
        if (mRunning) mService.stopRemoteScreen();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the service handed over; once prepared.
    const SessionInfo& info() const { return mFrame->info(); }

    status_t stop() {
        mRunning = false;
        return mService.stopRemoteScreen();
    }
    // The session ended without this client: nothing is left to stop.
    void forget() { mRunning = false; }

    // Checks what the service handed over and maps the shared frame buffer; takes the frame's
    // descriptor.
    bool prepare(const SessionInfo& info, base::unique_fd fd, std::string* error) {
        mFrame = SessionMapping::open(info, std::move(fd), error);
        return mFrame != nullptr;
    }

    // Fills this process's page tables for the mapped frame buffer, which the picture is read
    // from, while the frame that was asked for is being made, rather than by page faults
    // afterwards. From the end backwards: the composer may still be allocating a fresh
    // buffer's pages from the start, and the two would contend for the same pages.
    void populate() {
        if (mFrame->mapping() == nullptr) return;
        constexpr size_t kSlice = size_t(1) << 20;
        uint8_t* const base = const_cast<uint8_t*>(mFrame->mapping());
        for (size_t end = mFrame->size(); end > 0;) {
            const size_t start = end > kSlice ? (end - 1) / kSlice * kSlice : 0;
            // Without MADV_POPULATE_READ the reads fault the pages in instead.
            if (madvise(base + start, end - start, MADV_POPULATE_READ) != 0) return;
            end = start;
        }
    }

    // The bytes of the frame that came, to be read while and after the session stops; null
    // with *error when the framebuffer cannot be read. A shared frame of a session on request
    // is read where it lies, not copied: only a request of the session's owner writes it, this
    // client's one request has been served, and once the session is stopped nothing writes it.
    // A continuous session's next frame may come at any time until then, so its frame is
    // copied now; so is the framebuffer device's.
    const uint8_t* takeFrame(bool continuous, size_t* size, std::string* error) {
        const uint8_t* const mapping = mFrame->mapping();
        if (mapping != nullptr && !continuous) {
            *size = mFrame->size();
            return mapping;
        }
        mFrameCopy.resize(mFrame->size());
        if (mapping != nullptr) {
            std::memcpy(mFrameCopy.data(), mapping, mFrameCopy.size());
            *size = mFrameCopy.size();
            return mFrameCopy.data();
        }
        const ssize_t got = mFrame->read(mFrameCopy.data(), mFrameCopy.size(), 0);
        if (got < 0) {
            *error = std::string("cannot read the framebuffer: ") + std::strerror(errno);
            return nullptr;
        }
        *size = size_t(got);
        return mFrameCopy.data();
    }

    // The frame as it is now, for a recording that reads it at a rate of its own: the shared
    // frame buffer where it lies (a frame being written meanwhile may tear, as for the bridge's
    // viewers, and the next read mends it), or the framebuffer device read into a copy. Null
    // with *error.
    const uint8_t* frameNow(std::string* error) {
        if (mFrame->mapping() != nullptr) return mFrame->mapping();
        size_t ignored;
        return takeFrame(true, &ignored, error);
    }

  private:
    ServiceClient& mService;
    bool mRunning = true;
    std::unique_ptr<SessionMapping> mFrame;
    std::vector<uint8_t> mFrameCopy;
};

struct Connection {
    std::unique_ptr<ServiceClient> service;
    sp<FrameListener> listener = new FrameListener;
    std::unique_ptr<Session> session;
};

int connectTo(const ClientOptions& options, Connection* c) {
    std::string error;
    c->service = ServiceClient::connect(options.socketPath, &error);
    if (c->service == nullptr) {
        complain("%s", error.c_str());
        return kExitUnreachable;
    }
    return kExitOk;
}

// Starts the session and registers the listener.
int openSession(const ClientOptions& options, bool continuous, Connection* c) {
    if (int code = connectTo(options, c); code != kExitOk) return code;
    if (status_t err = c->service->linkToDeath(c->listener); err != OK) {
        return callFailed(err, "start");
    }

    InternalConfig config;
    config.preferFB0 = options.preferFb0 ? 1 : 0;
    config.composerFlag = continuous ? 1 : 0;
    bool started = false;
    SessionInfo info;
    base::unique_fd frameFd;
    const status_t status = c->service->startRemoteScreen(
            options.width, options.height, options.format, config, &started, &info, &frameFd);
    if (status != OK) return callFailed(status, "start");
    if (!started) {
        // The service answers a start with a result only: who owns a running session is
        // known to the daemon's log and audit, not to a client.
        complain(
                "start: the service did not start a session: another session is already "
                "running (or the display refused it; the daemon's log says which)");
        complain(
                "start: the service does not tell a client whose session runs: the daemon's "
                "audit file (remotedesktopd --audit) names the owner's uid in its latest %s "
                "record, and 'rdsctl stop' run under that uid ends the session",
                "updateRemoteScreenDimensionsAndCallerUid");
        return kExitSessionBusy;
    }
    c->session = std::make_unique<Session>(*c->service);
    // Only the listener needs the pool; its threads start while the composer prepares the
    // session's first frame.
    ProcessState::self()->startThreadPool();
    noteChoices(options, info, options.command.c_str());
    std::string error;
    if (!c->session->prepare(info, std::move(frameFd), &error)) {
        complain("%s", error.c_str());
        return kExitFailure;
    }
    bool accepted = false;
    if (status_t err = c->service->setRemoteScreenListener(c->listener, &accepted); err != OK) {
        return callFailed(err, "listener");
    }
    if (!accepted) {
        complain("listener: the service did not register the listener");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

int runInfo(const ClientOptions& options, StopSignals&) {
    Connection c;
    if (int code = connectTo(options, &c); code != kExitOk) return code;
    ScreenInfo info;
    if (status_t err = c.service->getDefaultScreenInfo(&info); err != OK) {
        return callFailed(err, "info");
    }
    std::printf("display   %d x %d as mounted%s\n", info.width, info.height,
                info.width > info.height   ? " (landscape)"
                : info.width < info.height ? " (portrait)"
                                           : "");
    std::printf("format    %s (code %d), %d bytes per pixel\n", formatCodeName(info.format),
                info.format, info.bytesPerPixel);

    // The service tells a session's frame size only to a session: a short one on request,
    // which the audit records as any other, is started and stopped to learn it.
    InternalConfig config;
    config.preferFB0 = options.preferFb0 ? 1 : 0;
    config.composerFlag = 0;
    bool started = false;
    SessionInfo session;
    // Only the frames' size is wanted, not their descriptor.
    base::unique_fd frameFd;
    const status_t status = c.service->startRemoteScreen(-1, -1, android::SCREEN_FORMAT_UNKNOWN,
                                                         config, &started, &session, &frameFd);
    if (status == OK && started) {
        frameFd.reset();
        c.service->stopRemoteScreen();
        const bool turned = session.width != session.height && session.width == info.height &&
                            session.height == info.width;
        std::printf("frames    %d x %d %s; the panel is %s\n", session.width, session.height,
                    formatCodeName(session.format),
                    turned ? "turned a quarter (90 or 270 degrees)"
                           : "upright or upside down (0 or 180 degrees)");
    } else if (status == OK) {
        std::printf("frames    unknown while another session runs\n");
    } else if (status != PERMISSION_DENIED) {
        return callFailed(status, "info");
    }
    std::printf("socket    %s\n", options.socketPath.c_str());
    return kExitOk;
}

int runCapture(const ClientOptions& options, StopSignals& signals) {
    // Checked before a session starts: a picture's bytes would only garble the terminal.
    if (options.output == "-" && isatty(STDOUT_FILENO) != 0) {
        complain(
                "capture: standard output is a terminal, and the picture is not written onto "
                "it: redirect it to a file or a program, or give -o FILE.png");
        return kExitOutput;
    }
    Connection c;
    if (int code = openSession(options, options.continuous, &c); code != kExitOk) return code;
    const SessionInfo& info = c.session->info();
    const Rect frameRect(info.width, info.height);
    const Rect wanted = options.haveRegion ? options.region : frameRect;
    const Rect crop(std::max(wanted.left, 0), std::max(wanted.top, 0),
                    std::min(wanted.right, frameRect.right),
                    std::min(wanted.bottom, frameRect.bottom));
    if (crop.isEmpty()) {
        complain("capture: region %s lies outside the %dx%d frame", describe(wanted).c_str(),
                 info.width, info.height);
        return kExitUsage;
    }

    const uint64_t seen = c.listener->updates();
    bool accepted = false;
    if (status_t err = c.service->captureScreen(Region(crop), &accepted); err != OK) {
        return callFailed(err, "capture");
    }
    if (!accepted) {
        complain("capture: the service did not accept the capture of %s", describe(crop).c_str());
        return kExitFailure;
    }
    c.session->populate();
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMillis);
    while (!c.listener->waitBeyond(seen, std::chrono::milliseconds(100))) {
        if (c.listener->serviceGone()) {
            c.session->forget();
            complain("capture: the daemon went away before the frame came");
            return kExitUnreachable;
        }
        if (signals.wait(std::chrono::milliseconds(0)) != 0) {
            complain("capture: interrupted; the session is stopped");
            return kExitFailure;
        }
        if (Clock::now() >= deadline) {
            complain("capture: no frame arrived within %lld ms",
                     static_cast<long long>(options.timeoutMillis));
            return kExitTimeout;
        }
    }

    std::string error;
    size_t frameSize = 0;
    const uint8_t* frame = c.session->takeFrame(options.continuous, &frameSize, &error);
    const std::unique_ptr<FrameRows> picture =
            frame == nullptr ? nullptr
                             : FrameRows::open(frame, frameSize, info.width, info.height,
                                               info.layout, crop, &error);
    if (picture == nullptr) {
        complain("capture: %s", error.c_str());
        return kExitFailure;
    }
    // Stopped while the picture is written (takeFrame says why the frame stays as it is), so
    // that the daemon's end of the session, which unmaps and releases the frame buffer, does not
    // hold the picture up. Without a thread for it, the stop comes after the picture. A way out
    // before the wait below stops the session as any other does, when it goes.
    std::future<void> stopped =
            std::async(std::launch::async | std::launch::deferred, [&c] { c.session->stop(); });
    if (!writeOutput(options, *picture, &error)) {
        complain("capture: %s", error.c_str());
        return kExitOutput;
    }
    stopped.wait();
    // With the picture on standard output, what was saved is said on standard error.
    const bool toStdout = options.output == "-";
    std::fprintf(toStdout ? stderr : stdout, "saved %s: %dx%d %s frame %s, region %s\n",
                 toStdout ? "to standard output" : options.output.c_str(), info.width, info.height,
                 formatCodeName(info.format), describeChannel(info).c_str(),
                 describe(crop).c_str());
    return kExitOk;
}

int runWatch(const ClientOptions& options, StopSignals& signals) {
    Connection c;
    if (int code = openSession(options, true, &c); code != kExitOk) return code;
    const SessionInfo& info = c.session->info();
    std::printf("watching %dx%d %s frames %s; Ctrl-C stops\n", info.width, info.height,
                formatCodeName(info.format), describeChannel(info).c_str());
    std::fflush(stdout);

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const auto start = Clock::now();
    auto lastReport = start;
    uint64_t lastCount = 0;
    bool daemonGone = false;
    bool sessionEnded = false;
    for (;;) {
        const auto now = Clock::now();
        if (options.seconds > 0 && now - start >= std::chrono::seconds(options.seconds)) break;
        const auto untilReport = lastReport + std::chrono::seconds(1) - now;
        if (signals.wait(std::max(
                    std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(untilReport))) != 0) {
            break;
        }
        if (Clock::now() < lastReport + std::chrono::seconds(1)) continue;
        Region last;
        const uint64_t count = c.listener->updates(&last);
        const double seconds = std::chrono::duration<double>(Clock::now() - lastReport).count();
        lastReport = Clock::now();
        std::printf("%s%6.1f fps   %8llu frames   last region %s%s", terminal ? "\r\033[K" : "",
                    double(count - lastCount) / seconds, static_cast<unsigned long long>(count),
                    count == 0 ? "none" : describe(last.getBounds()).c_str(), terminal ? "" : "\n");
        std::fflush(stdout);
        const bool quiet = count == lastCount;
        lastCount = count;
        if (!c.service->alive()) {
            daemonGone = true;
            break;
        }
        // A second without frames: the screen may be still, or the session may have been
        // stopped. A capture request, which only a running session's owner has granted, tells.
        if (quiet) {
            bool accepted = false;
            const status_t err =
                    c.service->captureScreen(Region(Rect(info.width, info.height)), &accepted);
            if (err == DEAD_OBJECT) {
                daemonGone = true;
                break;
            }
            if (err != OK || !accepted) {
                sessionEnded = true;
                break;
            }
        }
    }
    if (terminal) std::printf("\n");
    if (daemonGone) {
        complain("watch: the daemon went away");
        return kExitUnreachable;
    }
    if (sessionEnded) {
        c.session->forget();
        complain(
                "watch: the session ended (stopped by its owner, or by the service) after %llu "
                "frames",
                static_cast<unsigned long long>(c.listener->updates()));
        return kExitSessionEnded;
    }
    if (status_t err = c.session->stop(); err != OK) return callFailed(err, "stop");
    std::printf("stopped after %llu frames\n",
                static_cast<unsigned long long>(c.listener->updates()));
    return kExitOk;
}

int runRecord(const ClientOptions& options, StopSignals& signals) {
    Container container;
    std::string error;
    containerOf(options.output, &container, &error);
    gst_init(nullptr, nullptr);
    Connection c;
    if (int code = openSession(options, true, &c); code != kExitOk) return code;
    const SessionInfo& info = c.session->info();
    EncoderSettings settings;
    settings.encoder = options.encoder;
    settings.fps = int(options.fps);
    const FrameShape shape{nullptr,
                           info.width,
                           info.height,
                           info.layout.bpp,
                           info.layout.redOffset,
                           info.layout.greenOffset,
                           info.layout.blueOffset};
    // Declared first, so that the encoder, which hands it its units, goes before it.
    std::unique_ptr<Recording> recording;
    std::unique_ptr<FrameEncoder> encoder = FrameEncoder::create(
            shape, settings, [&recording](GstBuffer* unit) { recording->push(unit); }, &error);
    if (encoder == nullptr) {
        complain("record: %s", error.c_str());
        return kExitFailure;
    }
    // Written while the session runs, so never in place of a file: the name may be an earlier
    // recording's, or a link planted where the recording was expected.
    base::unique_fd file(open(options.output.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!file.ok()) {
        complain("record: cannot create %s: %s%s", options.output.c_str(), std::strerror(errno),
                 errno == EEXIST ? " (a recording never replaces a file)" : "");
        return kExitOutput;
    }
    recording = Recording::create(std::move(file), options.output, container, encoder->codec(),
                                  info.width, info.height, settings.fps, &error);
    if (recording == nullptr) {
        unlink(options.output.c_str());
        complain("record: %s", error.c_str());
        return kExitFailure;
    }
    // The file starts with a whole frame, not the empty buffer before the composer's first.
    if (!c.listener->waitBeyond(0, std::chrono::milliseconds(options.timeoutMillis))) {
        complain("record: %s", c.listener->serviceGone()
                                       ? "the daemon went away before the first frame"
                                       : "no frame arrived in time");
        return c.listener->serviceGone() ? kExitUnreachable : kExitTimeout;
    }
    std::printf("recording %dx%d %s frames %s to %s (%s, %s) at %lld fps; Ctrl-C stops\n",
                info.width, info.height, formatCodeName(info.format), describeChannel(info).c_str(),
                options.output.c_str(), containerName(container), encoder->encoderName(),
                static_cast<long long>(options.fps));
    std::fflush(stdout);

    const auto interval = std::chrono::nanoseconds(std::chrono::seconds(1)) / options.fps;
    const int64_t total = options.seconds * options.fps;  // 0: until stopped
    const auto start = Clock::now();
    auto lastCheck = start;
    uint64_t lastUpdates = c.listener->updates();
    int64_t frame = 0;
    int64_t skipped = 0;
    bool daemonGone = false;
    bool sessionEnded = false;
    std::string failure;
    while (total == 0 || frame < total) {
        const auto due = start + frame * interval;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        if (signals.wait(std::max(std::chrono::milliseconds(0), wait)) != 0) break;
        if (recording->ended()) {
            failure = recording->error();
            break;
        }
        // An encoder that fell more than a second behind skips to the present.
        if (Clock::now() - due > std::chrono::seconds(1)) {
            const int64_t now = (Clock::now() - start) / interval;
            skipped += now - frame;
            frame = now;
            continue;
        }
        const uint8_t* pixels = c.session->frameNow(&error);
        if (pixels == nullptr) {
            failure = error;
            break;
        }
        if (recording->wantsKeyFrame()) encoder->requestKeyFrame();
        encoder->push(pixels, GstClockTime(frame) * GstClockTime(interval.count()));
        ++frame;
        if (Clock::now() - lastCheck < std::chrono::seconds(1)) continue;
        lastCheck = Clock::now();
        if (c.listener->serviceGone()) {
            daemonGone = true;
            break;
        }
        // A second without frames: the screen may be still, or the session may have been
        // stopped. A capture request, which only a running session's owner has granted, tells.
        const uint64_t updates = c.listener->updates();
        if (updates == lastUpdates) {
            bool accepted = false;
            const status_t err =
                    c.service->captureScreen(Region(Rect(info.width, info.height)), &accepted);
            if (err == DEAD_OBJECT) {
                daemonGone = true;
                break;
            }
            if (err != OK || !accepted) {
                sessionEnded = true;
                break;
            }
        }
        lastUpdates = updates;
    }
    // What was encoded goes into the file, and the file is ended, whatever stopped it.
    if (!encoder->finish(std::chrono::seconds(10), &error) && failure.empty()) failure = error;
    recording->finish();
    if (!recording->waitEnded(std::chrono::seconds(10)) && failure.empty()) {
        failure = "the muxer did not finish the file in time";
    }
    if (failure.empty()) failure = recording->error();
    const Recording::Stats stats = recording->stats();
    const double seconds = double(frame) / double(options.fps);
    if (daemonGone || sessionEnded) c.session->forget();
    if (!failure.empty()) {
        complain(
                "record: %s; the recording ends after %llu frames (the file holds what was "
                "written)",
                failure.c_str(), static_cast<unsigned long long>(stats.frames));
        return kExitOutput;
    }
    std::printf("recorded %s: %llu frames of %dx%d, %.1f s, %llu bytes%s\n", options.output.c_str(),
                static_cast<unsigned long long>(stats.frames), info.width, info.height, seconds,
                static_cast<unsigned long long>(stats.bytes),
                skipped + int64_t(stats.dropped) > 0
                        ? (", " + std::to_string(skipped + int64_t(stats.dropped)) +
                           " frames left out: the encoder or the disk fell behind")
                                  .c_str()
                        : "");
    if (daemonGone) {
        complain("record: the daemon went away");
        return kExitUnreachable;
    }
    if (sessionEnded) {
        complain("record: the session ended (stopped by its owner, or by the service)");
        return kExitSessionEnded;
    }
    if (status_t err = c.session->stop(); err != OK) return callFailed(err, "stop");
    return kExitOk;
}

int runStop(const ClientOptions& options, StopSignals&) {
    Connection c;
    if (int code = connectTo(options, &c); code != kExitOk) return code;
    if (status_t err = c.service->stopRemoteScreen(); err != OK) {
        return sessionCommandFailed(*c.service, err, "stop");
    }
    std::printf("stopped the session\n");
    return kExitOk;
}

}  // namespace rds
