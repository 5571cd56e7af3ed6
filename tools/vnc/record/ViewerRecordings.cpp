#include "vnc/record/ViewerRecordings.h"

#include <vector>

#include "front/Log.h"

namespace rds {

using SystemClock = std::chrono::system_clock;

ViewerRecordings::ViewerRecordings(const RecordOptions& options, const WebrtcOptions& encoder)
    : mOptions(options), mEncoder(encoder) {}

ViewerRecordings::~ViewerRecordings() {
    sessionEnded();
}

bool ViewerRecordings::open(std::string* error) {
    if (mOptions.dir.empty()) return true;
    gst_init(nullptr, nullptr);
    mFolder = RecordingFolder::open(mOptions.dir, mOptions.maxBytes, mOptions.maxFiles, error);
    return mFolder != nullptr;
}

void ViewerRecordings::sessionStarted(const FrameShape& shape,
                                      std::shared_ptr<MediaPipeline> media) {
    if (!enabled()) return;
    std::string error;
    bool own = false;
    // Made before mLock is taken, so viewers' threads do not wait for it. If it fails, mMedia is
    // null and arrived() returns without a recording.
    if (media == nullptr) {
        media = MediaPipeline::create(shape, mEncoder, &error);
        own = true;
    }
    if (media == nullptr) vncLog("this session's viewers are not recorded: %s", error.c_str());
    std::lock_guard<std::mutex> guard(mLock);
    mMedia = std::move(media);
    mOwnMedia = own && mMedia != nullptr;
    mShape = shape;
}

void ViewerRecordings::frameChanged() {
    std::lock_guard<std::mutex> guard(mLock);
    // mOwnMedia implies a pipeline, as both change together under mLock; a shared one is not told
    // from here.
    if (mOwnMedia) mMedia->frameChanged();
}

void ViewerRecordings::sessionEnded() {
    std::vector<Live> ending;
    std::shared_ptr<MediaPipeline> media;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Sinks are removed while mMedia is still set: finishLocked() skips a null pipeline, so
        // moving it out first would leave them attached.
        for (auto& [key, live] : mLive) {
            // One whose viewer left keeps the end it had then.
            if (!live.leaving) finishLocked(live);
            ending.push_back(std::move(live));
        }
        mLive.clear();
        media = std::move(mMedia);
        mOwnMedia = false;
    }
    // One deadline for all the files, not 5 s each: if the first takes 3 s, the rest share 2 s.
    // mLock is free meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (const Live& live : ending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        // Past the deadline the wait is 0, and the index line is written whatever the wait's
        // outcome.
        live.recording->waitEnded(std::max(left, std::chrono::milliseconds(0)));
        conclude(live);
    }
    // Its own pipeline stops here, with the last reference; the WebRTC path's stops with that
    // path.
    media.reset();
}

void ViewerRecordings::arrived(const std::string& key, const ViewerStay& viewer) {
    if (!enabled()) return;
    std::lock_guard<std::mutex> guard(mLock);
    if (mMedia == nullptr) return;
    Live live;
    live.viewer = viewer;
    live.start = SystemClock::now();
    std::string error;
    android::base::unique_fd fd;
    {
        std::lock_guard<std::mutex> folder(mFolderLock);
        fd = mFolder->create(viewer, live.start, &live.file, &error);
    }
    if (fd.ok()) {
        live.recording = Recording::create(std::move(fd), mFolder->path() + "/" + live.file,
                                           Container::kMatroska, VideoCodec::kH264, mShape.width,
                                           mShape.height, 0, &error, kQueuedBytes);
    }
    if (live.recording == nullptr) {
        vncLog("the %s viewer from %s is not recorded: %s", viewer.path.c_str(),
               viewer.address.c_str(), error.c_str());
        return;
    }
    // The sink holds a reference of its own, so the recording stays valid for the pipeline's calls
    // wherever live is moved.
    const std::shared_ptr<Recording> recording = live.recording;
    live.sink = mMedia->addSink([recording](GstBuffer* unit) { recording->push(unit); });
    // The key must be new: emplace() adds nothing for one already present, which would leave the
    // sink attached with no entry to remove it by.
    mLive.emplace(key, std::move(live));
}

void ViewerRecordings::left(const std::string& key) {
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mLive.find(key);
    // No entry is normal: the viewer was not recorded, or tick() has already taken out a recording
    // that ended early.
    if (it == mLive.end()) return;
    finishLocked(it->second);
    it->second.leaving = true;
}

void ViewerRecordings::finishLocked(Live& live) {
    // Detached before finish(), so the pipeline is not left feeding a file that is closing. Zero
    // then keeps a repeated call from removing the sink twice.
    if (live.sink != 0 && mMedia != nullptr) mMedia->removeSink(live.sink);
    live.sink = 0;
    live.end = SystemClock::now();
    live.recording->finish();
}

void ViewerRecordings::tick() {
    if (!enabled()) return;
    std::vector<Live> done;
    uint64_t liveBytes = 0;
    size_t liveFiles = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        bool keyWanted = false;
        for (auto it = mLive.begin(); it != mLive.end();) {
            Live& live = it->second;
            if (live.recording->ended()) {
                // One that ended before its viewer left ended by an error.
                if (!live.leaving) finishLocked(live);
                done.push_back(std::move(live));
                it = mLive.erase(it);
                continue;
            }
            keyWanted = live.recording->wantsKeyFrame() || keyWanted;
            liveBytes += live.recording->stats().bytes;
            ++it;
        }
        if (keyWanted && mMedia != nullptr) mMedia->requestKeyFrame();
        liveFiles = mLive.size();
    }
    for (const Live& live : done) conclude(live);

    RecordingFolder::Trimmed removed;
    std::string error;
    bool fits;
    {
        std::lock_guard<std::mutex> folder(mFolderLock);
        fits = mFolder->trim(liveBytes, liveFiles, &removed, &error);
    }
    if (!error.empty()) vncLog("%s", error.c_str());
    if (removed.forBytes > 0) {
        vncLog("removed the %d oldest recording%s to stay under --record-max-bytes %llu",
               removed.forBytes, removed.forBytes == 1 ? "" : "s",
               static_cast<unsigned long long>(mFolder->maxBytes()));
    }
    if (removed.forFiles > 0) {
        vncLog("removed the %d oldest recording%s to stay under --record-max-files %zu",
               removed.forFiles, removed.forFiles == 1 ? "" : "s", mFolder->maxFiles());
    }
    if (fits || !error.empty()) return;
    // The recordings being written fill the bound alone: they end, the viewers go on.
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& [key, live] : mLive) {
        if (live.leaving) continue;
        vncLog("recording %s ends: the recordings being written reached --record-max-bytes",
               live.file.c_str());
        finishLocked(live);
        live.leaving = true;
    }
}

// Called without mLock, on a Live already out of mLive. The log gives an error precedence over
// dropped frames, but the index line carries both.
void ViewerRecordings::conclude(const Live& live) {
    const Recording::Stats stats = live.recording->stats();
    RecordingEnd end;
    end.file = live.file;
    end.viewer = live.viewer;
    end.start = live.start;
    end.end = live.end;
    end.frames = stats.frames;
    end.bytes = stats.bytes;
    end.dropped = stats.dropped;
    end.error = live.recording->error();
    if (!end.error.empty()) {
        vncLog("recording %s of the %s viewer from %s ended: %s; the viewer goes on watching",
               live.file.c_str(), live.viewer.path.c_str(), live.viewer.address.c_str(),
               end.error.c_str());
    } else if (stats.dropped > 0) {
        vncLog("recording %s lacks %llu frames: the disk fell behind", live.file.c_str(),
               static_cast<unsigned long long>(stats.dropped));
    }
    std::string error;
    std::lock_guard<std::mutex> folder(mFolderLock);
    if (!mFolder->ended(end, &error)) vncLog("%s", error.c_str());
}

}  // namespace rds
