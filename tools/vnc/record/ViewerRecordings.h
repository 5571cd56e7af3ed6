// Every viewer's stay recorded to a file of its own (RecordingFolder), from the session's one
// H.264 stream: MediaPipeline's, shared with the WebRTC path when it runs (encoded once for
// both), or a pipeline of the recordings' own. A recording is a sink on the pipeline that
// starts at a key frame; its muxer writes on a thread of its own, so that a slow disk costs
// the viewers nothing (Recording drops and counts instead).
//
// Threads. arrived and left come from the viewers' threads, the session's start and end and
// tick from the bridge's; a recording's end is noticed in tick (or at the session's end, which
// waits for the files a bounded time) and its index line written there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "media/Recording.h"
#include "vnc/record/RecordOptions.h"
#include "vnc/record/RecordingFolder.h"
#include "vnc/webrtc/MediaPipeline.h"
#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

class ViewerRecordings {
  public:
    ViewerRecordings(const RecordOptions& options, const WebrtcOptions& encoder);
    ~ViewerRecordings();

    // Opens the folder when one is given; false with *error.
    bool open(std::string* error);
    bool enabled() const { return mFolder != nullptr; }

    // The session's frame; media is the WebRTC path's pipeline, or null when it has none.
    void sessionStarted(const FrameShape& shape, std::shared_ptr<MediaPipeline> media);
    void frameChanged();
    // Ends every recording and lets go of the pipeline.
    void sessionEnded();

    // A viewer's stay starts, and its recording (when one can start; else it is logged); key
    // is the stay's own, never used again.
    void arrived(const std::string& key, const ViewerStay& viewer);
    void left(const std::string& key);
    // Notices recordings that ended, asks for key frames and keeps the folder's bound.
    void tick();

  private:
    struct Live {
        std::shared_ptr<Recording> recording;
        int sink = 0;
        std::string file;
        ViewerStay viewer;
        std::chrono::system_clock::time_point start;
        std::chrono::system_clock::time_point end;
        bool leaving = false;  // finished: its file's end is being written
    };
    // Detaches the recording from the pipeline and finishes its file; under mLock.
    void finishLocked(Live& live);
    // Writes the ended recording's index line and says how it ended.
    void conclude(const Live& live);

    static constexpr std::chrono::seconds kEndWait{5};
    // A recording's queue: 8 s of the default bitrate, and for --max-viewers of them at most
    // that many times as much memory.
    static constexpr size_t kQueuedBytes = 2 << 20;

    const RecordOptions mOptions;
    const WebrtcOptions mEncoder;
    std::unique_ptr<RecordingFolder> mFolder;
    std::mutex mFolderLock;  // held while the folder is used; may be taken under mLock

    std::mutex mLock;  // guards what follows
    std::shared_ptr<MediaPipeline> mMedia;
    bool mOwnMedia = false;
    FrameShape mShape;
    std::map<std::string, Live> mLive;
};

}  // namespace rds
