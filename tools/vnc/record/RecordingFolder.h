// The folder of the bridge's recordings and its index.
//
// Files. Each recording is a new file directly in the folder (created O_EXCL | O_NOFOLLOW
// relative to the folder's descriptor), named by its start (UTC, to the millisecond), the
// viewer's address and how the viewer came in and authenticated:
//   20261225T173012.345Z_127.0.0.1_vnc-password.mkv
// Every character of a name comes from a small set ([A-Za-z0-9.-], '_' between the parts), so
// nothing a peer sends can lead a name out of the folder or hide it.
//
// Index. index.jsonl in the folder gets one JSON line per recording when it ends (file, start,
// end, viewer, path, auth, frames, bytes, dropped, and error when it ended by one), and one
// line per recording removed to keep the bound ({"removed":FILE,...}). A line is whole or not
// there: each goes out in one write(), one that the disk takes only part of is cut off again,
// and a last line cut short (a crash mid-write) is cut off when the folder is opened, before
// anything else is appended; a recording it named gets a whole line ({"file":FILE,"error":...}).
// When the index grows past twice the lines of the recordings still there (and kIndexSlack), it is
// written anew with only those lines, to a file of its own that is then renamed over it, so that a
// crash leaves the old or the new.
//
// Bound. The recordings that the index names, together with those being written, are kept
// under maxBytes, and at most maxFiles of them, by removing the oldest first. Those being written
// end when they fill the bytes' bound alone; the newest then stays, over the bound by what was
// written while it was ended. Only files that the index names, that have a recording's name and
// that are regular files are ever removed: nothing else in the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>

namespace rds {

// Who a recording is of.
struct ViewerStay {
    std::string address;  // numeric, as the bridge names the peer
    std::string path;     // vnc, novnc or webrtc
    std::string auth;     // none or password
};

struct RecordingEnd {
    std::string file;
    ViewerStay viewer;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t dropped = 0;
    std::string error;
};

class RecordingFolder {
  public:
    static constexpr const char* kIndex = "index.jsonl";
    // Where the index is written anew; a hidden name, which no recording has.
    static constexpr const char* kNewIndex = ".index.jsonl.new";
    static constexpr uint64_t kIndexSlack = 64 * 1024;

    // What trim() removed, by the bound that it kept.
    struct Trimmed {
        int forBytes = 0;
        int forFiles = 0;
    };

    // Opens the folder and reads its index. Null with *error.
    static std::unique_ptr<RecordingFolder> open(const std::string& dir, uint64_t maxBytes,
                                                 size_t maxFiles, std::string* error);

    // A new file for a stay that starts now; *name is its name in the folder. An invalid
    // descriptor with *error.
    android::base::unique_fd create(const ViewerStay& viewer,
                                    std::chrono::system_clock::time_point start, std::string* name,
                                    std::string* error);
    // Appends the ended recording's line and counts its file toward the bound.
    bool ended(const RecordingEnd& end, std::string* error);
    // Removes the oldest recordings until they and liveBytes fit under the bytes' bound, and
    // they and the liveFiles being written under the files' bound (with none being written the
    // newest stays); false when the recordings being written exceed the bytes' bound alone.
    // *removed counts what went.
    bool trim(uint64_t liveBytes, size_t liveFiles, Trimmed* removed, std::string* error);

    const std::string& path() const { return mPath; }
    uint64_t maxBytes() const { return mMaxBytes; }
    size_t maxFiles() const { return mMaxFiles; }
    // The index's size as this object wrote it or found it.
    uint64_t indexBytes() const { return mIndexBytes; }
    // Whether name is one that create() makes (and so one that trim() may remove).
    static bool isRecordingName(const std::string& name);
    // The UTC time as the index and the names give it.
    static std::string utcText(std::chrono::system_clock::time_point t, bool forName);

  private:
    struct Kept {
        std::string name;
        uint64_t bytes;
        std::string line;  // its index line, with the newline
    };
    RecordingFolder(std::string path, uint64_t maxBytes, size_t maxFiles)
        : mPath(std::move(path)), mMaxBytes(maxBytes), mMaxFiles(maxFiles) {}
    // One line of the index as open() reads it.
    void take(const std::string& line);
    void keep(Kept kept);
    Kept forget();
    // writeLine, then compactIfBig.
    bool append(const std::string& line, std::string* error);
    // Writes line whole, in one write(), or not at all.
    bool writeLine(const std::string& line, std::string* error);
    // Writes the index anew, with the kept recordings' lines only, when it has grown too big.
    bool compactIfBig(std::string* error);
    bool rewrite(std::string* error);

    const std::string mPath;
    const uint64_t mMaxBytes;
    const size_t mMaxFiles;
    android::base::unique_fd mDir;
    android::base::unique_fd mIndex;
    uint64_t mIndexBytes = 0;
    std::deque<Kept> mKept;  // oldest first
    uint64_t mKeptBytes = 0;
    uint64_t mKeptLineBytes = 0;
};

}  // namespace rds
