/*
 * Records the screen to a new video file at a fixed frame rate. The loop waits for a frame's due
 * time, reads the picture as it stands and pushes it to the encoder, whose callback passes encoded
 * units to the recording. Set-up runs in order: GStreamer, then the session, whose layout shapes
 * the encoder, then the encoder, whose codec the recording needs. About once a second the loop
 * checks that the daemon is there and frames still come. At the end the encoder is finished before
 * the recording, and the outcome picks the exit status.
 */
#include "client/RecordAction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

#include "client/ClientSession.h"
#include "common/StopSignals.h"
#include "common/ToolSupport.h"
#include "media/FrameEncoder.h"
#include "media/Recording.h"

namespace rds {

using namespace android;
using namespace cli;

int runRecord(const ClientOptions& options, StopSignals& signals) {
    Container container;
    std::string error;
    containerOf(options.output, &container, &error);
    gst_init(nullptr, nullptr);
    Connection c;
    // Passing true asks for a continuous session. From here on, an early return lets the
    // destructor of c stop the session.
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
    // The callback captures the pointer by reference because it is still null here; it must be set
    // before the first push, since the callback uses it unchecked.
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
        // O_EXCL above means this run created the file, so removing it cannot delete an earlier
        // recording.
        unlink(options.output.c_str());
        complain("record: %s", error.c_str());
        return kExitFailure;
    }
    // The file starts with a whole frame, not the empty buffer before the composer's first.
    if (!c.listener->waitBeyond(0, std::chrono::milliseconds(options.timeoutMillis))) {
        // waitBeyond returns false both for a timeout and for the daemon's death, so serviceGone
        // tells which message and exit status apply.
        complain("record: %s", c.listener->serviceGone()
                                       ? "the daemon went away before the first frame"
                                       : "no frame arrived in time");
        return c.listener->serviceGone() ? kExitUnreachable : kExitTimeout;
    }
    std::printf("recording %dx%d %s frames %s to %s (%s, %s) at %lld fps; Ctrl-C stops\n",
                info.width, info.height, formatCodeName(info.format), describeChannel(info).c_str(),
                options.output.c_str(), containerName(container), encoder->encoderName(),
                static_cast<long long>(options.fps));
    // When standard output is a pipe or a file it is buffered, and without the flush this line
    // could stay unseen until the recording ends.
    std::fflush(stdout);

    // The rate is a divisor here, so it must not be zero.
    const auto interval = std::chrono::nanoseconds(std::chrono::seconds(1)) / options.fps;
    // For example, 10 seconds at 30 fps give 300 frames.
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
        // Due times are counted from the start rather than from the previous frame, so small
        // delays do not add up. A late frame gives a negative wait, which is raised to zero; the
        // signals are still looked at then, so a slow encoder cannot keep Ctrl-C from ending the
        // loop.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        if (signals.wait(std::max(std::chrono::milliseconds(0), wait)) != 0) break;
        if (recording->ended()) {
            failure = recording->error();
            break;
        }
        // An encoder that fell more than a second behind skips to the present.
        if (Clock::now() - due > std::chrono::seconds(1)) {
            // At 30 fps, if frame 30 (due at about 1 s) comes up at 2.5 s, now is 75: 45 frames
            // count as skipped and the loop goes on with frame 75. Skipped frames count towards
            // total, so a recording of limited length still ends on time.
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
        // Asked for before the push, so that the request is in place when this frame reaches the
        // encoder.
        if (recording->wantsKeyFrame()) encoder->requestKeyFrame();
        // The timestamp comes from the frame's number, not from the clock, so frames are evenly
        // spaced in the file even when they were read late, and a skip leaves a gap of the right
        // length. At 30 fps the interval is 33333333 ns and frame 90 is stamped 2999999970 ns.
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
        // The probe costs a call to the service, so it is made only when the count has not moved
        // since the last check. A still screen answers as running, and the loop goes on encoding
        // the unchanged picture.
        if (updates == lastUpdates) {
            const SessionState state = probeSession(*c.service, info);
            daemonGone = state == SessionState::kDaemonGone;
            sessionEnded = state == SessionState::kEnded;
            if (state != SessionState::kRunning) break;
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
    // Without this the session's destructor would send a stop for a session that is already gone.
    if (daemonGone || sessionEnded) c.session->forget();
    // A failure to write is reported ahead of a lost daemon or an ended session, so its exit
    // status wins when both happened.
    if (!failure.empty()) {
        complain(
                "record: %s; the recording ends after %llu frames (the file holds what was "
                "written)",
                failure.c_str(), static_cast<unsigned long long>(stats.frames));
        return kExitOutput;
    }
    // The length is taken from the loop's frame count, skipped frames included, while the number
    // of frames is the recording's own. The temporary string behind c_str() lives until printf
    // returns.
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
    // Stopped here rather than left to the destructor, which could not report a failed stop;
    // stop() also keeps the destructor from sending a second one.
    if (status_t err = c.session->stop(); err != OK) return callFailed(err, "stop");
    return kExitOk;
}

}  // namespace rds
