/*
 * Keeps a folder of recordings within a byte bound, with an append-only index as its memory
 * between runs. open() replays the index into mKept. create() makes a file that stays uncounted
 * until ended() adds it at the back; trim() takes from the front and notes each removal, so that
 * the next open() can rebuild the list. mKeptBytes is the sum of the sizes in mKept and must
 * change with it. Nothing here locks, so callers must let in one thread at a time.
 */
#include "vnc/record/RecordingFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/JsonString.h"

namespace rds {

namespace {

constexpr const char* kExtension = ".mkv";
constexpr size_t kMaxAddress = 64;
// Room for the longest name create() builds: 20 characters of time, 65, 17 and 17 of parts, 3
// separators, "-100" and the extension come to 130. isRecordingName() refuses a longer name, and
// trim() would then not remove the file.
constexpr size_t kMaxName = 160;
// Names taken within one millisecond by one address get a number.
constexpr int kMaxTries = 100;

// A part of a name: what is not a letter, a digit or a dot becomes '-' (an IPv6 address's
// colons, anything odd), and it is cut short.
std::string namePart(const std::string& text, size_t max) {
    std::string out;
    for (char c : text.substr(0, max)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.';
        // An underscore is replaced too, so '_' stays free to separate the parts: "fe80::1%eth0"
        // gives "fe80--1-eth0".
        out += plain ? c : '-';
    }
    // A name never starts with a dot, nor is a part empty.
    if (out.empty() || out[0] == '.') out.insert(out.begin(), 'x');
    return out;
}

// The value of "key":"VALUE" in one of the index's lines (whose names need no escapes).
std::string textField(const std::string& line, const std::string& key) {
    // A text search, not a JSON parse: it relies on there being no space round the colon, as
    // ended() and trim() write their lines. A missing key, an unclosed value and an empty one all
    // give "".
    const std::string start = "\"" + key + "\":\"";
    const size_t at = line.find(start);
    if (at == std::string::npos) return "";
    const size_t from = at + start.size();
    const size_t to = line.find('"', from);
    return to == std::string::npos ? "" : line.substr(from, to - from);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

// Both forms put the largest unit first at a fixed width, so names sort by start. The name form
// has no colons, which isRecordingName() would refuse. A count of 1500 ms splits into second 1 and
// ".500Z".
std::string RecordingFolder::utcText(std::chrono::system_clock::time_point t, bool forName) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    const time_t seconds = time_t(ms.count() / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, forName ? "%Y%m%dT%H%M%S" : "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", int(ms.count() % 1000));
    return std::string(text) + millis;
}

bool RecordingFolder::isRecordingName(const std::string& name) {
    const std::string ext = kExtension;
    // The length test must come before compare(), where name.size() - ext.size() would wrap round
    // for a shorter name. A bare ".mkv" is refused.
    if (name.empty() || name.size() > kMaxName || name[0] == '.' || name.size() <= ext.size() ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

std::unique_ptr<RecordingFolder> RecordingFolder::open(const std::string& dir, uint64_t maxBytes,
                                                       std::string* error) {
    std::unique_ptr<RecordingFolder> f(new RecordingFolder(dir, maxBytes));
    f->mDir.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f->mDir.ok()) {
        *error = "cannot open the recordings' folder " + dir + ": " + std::strerror(errno);
        return nullptr;
    }
    f->mIndex.reset(openat(f->mDir.get(), kIndex,
                           O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
    struct stat st;
    if (!f->mIndex.ok() || fstat(f->mIndex.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot open the recordings' index " + dir + "/" + kIndex + ": " +
                 (f->mIndex.ok() ? "not a regular file" : std::strerror(errno));
        return nullptr;
    }
    // The recordings it names that are still there, oldest first, read a line at a time.
    std::string line;
    char chunk[65536];
    off_t offset = 0;
    for (;;) {
        // line is carried from one chunk to the next, so a line that straddles two reads is
        // joined. It is acted on at its newline, so an unfinished last line is ignored.
        const ssize_t n = pread(f->mIndex.get(), chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        offset += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                // The rest of an overlong line is dropped to bound memory; ended() writes the
                // file's name first, so it lies in the part kept.
                if (line.size() < 4096) line += chunk[i];
                continue;
            }
            // Lines are replayed in order: file A, file B, removed A leaves just B. As lines are
            // added when recordings end, the oldest is the first that ended, not the first that
            // started.
            const std::string removed = textField(line, "removed");
            const std::string file = textField(line, "file");
            if (!removed.empty()) {
                for (auto it = f->mKept.begin(); it != f->mKept.end(); ++it) {
                    if (it->name == removed) {
                        f->mKept.erase(it);
                        break;
                    }
                }
            } else if (isRecordingName(file)) {
                f->mKept.push_back({file, 0});
            }
            line.clear();
        }
    }
    for (auto it = f->mKept.begin(); it != f->mKept.end();) {
        if (fstatat(f->mDir.get(), it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            // The size on disk counts toward the bound, not the index's own "bytes" field.
            it->bytes = uint64_t(st.st_size);
            f->mKeptBytes += it->bytes;
            ++it;
        } else {
            it = f->mKept.erase(it);
        }
    }
    return f;
}

android::base::unique_fd RecordingFolder::create(const ViewerStay& viewer,
                                                 std::chrono::system_clock::time_point start,
                                                 std::string* name, std::string* error) {
    const std::string stem = utcText(start, true) + "_" + namePart(viewer.address, kMaxAddress) +
                             "_" + namePart(viewer.path, 16) + "-" + namePart(viewer.auth, 16);
    // The first try has no number, then come -2 to -100. O_EXCL makes a taken name fail with
    // EEXIST, the one error worth another try; any other leaves the loop with errno set for the
    // message.
    for (int n = 1; n <= kMaxTries; ++n) {
        *name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + kExtension;
        android::base::unique_fd fd(openat(mDir.get(), name->c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           0640));
        if (fd.ok()) return fd;
        if (errno != EEXIST) break;
    }
    *error = "cannot create " + mPath + "/" + *name + ": " + std::strerror(errno);
    return android::base::unique_fd();
}

bool RecordingFolder::ended(const RecordingEnd& e, std::string* error) {
    std::string line =
            "{\"file\":" + jsonString(e.file) + ",\"start\":\"" + utcText(e.start, false) +
            "\",\"end\":\"" + utcText(e.end, false) +
            "\",\"viewer\":" + jsonString(e.viewer.address) +
            ",\"path\":" + jsonString(e.viewer.path) + ",\"auth\":" + jsonString(e.viewer.auth) +
            ",\"frames\":" + std::to_string(e.frames) + ",\"bytes\":" + std::to_string(e.bytes) +
            ",\"dropped\":" + std::to_string(e.dropped);
    if (!e.error.empty()) line += ",\"error\":" + jsonString(e.error);
    line += "}\n";
    // Counted before the index is written, so the file weighs on the bound in this run even if
    // append() fails.
    mKept.push_back({e.file, e.bytes});
    mKeptBytes += e.bytes;
    return append(line, error);
}

bool RecordingFolder::trim(uint64_t liveBytes, int* removed, std::string* error) {
    *removed = 0;
    // With none being written the newest recording stays: one that ended at the bound is over
    // it by the bytes written meanwhile, and is what the bound was kept for.
    const size_t keep = liveBytes > 0 ? 0 : 1;
    // With a bound of 100, 40 and 50 kept and 30 live, the 40 goes and the total is 80. With live
    // bytes the list may empty, so false without *error means that the live ones alone are over.
    while (mKeptBytes + liveBytes > mMaxBytes && mKept.size() > keep) {
        const Kept oldest = mKept.front();
        // Taken off the list before the checks, so a file that is already gone stops counting and
        // the loop cannot stall on it.
        mKept.pop_front();
        mKeptBytes -= oldest.bytes;
        struct stat st;
        // Checked again at the moment of removal: only a regular file of a recording's name.
        if (!isRecordingName(oldest.name) ||
            fstatat(mDir.get(), oldest.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || unlinkat(mDir.get(), oldest.name.c_str(), 0) != 0) {
            continue;
        }
        ++*removed;
        if (!append("{\"removed\":" + jsonString(oldest.name) + ",\"at\":\"" +
                            utcText(std::chrono::system_clock::now(), false) +
                            "\",\"why\":\"--record-max-bytes\"}\n",
                    error)) {
            return false;
        }
    }
    return mKeptBytes + liveBytes <= mMaxBytes || liveBytes == 0;
}

// The line must end in a newline, as open() acts on a line only when it meets one.
bool RecordingFolder::append(const std::string& line, std::string* error) {
    // One write a line: with O_APPEND a line is never interleaved with another.
    if (writeAll(mIndex.get(), line)) return true;
    *error = "cannot append to " + mPath + "/" + kIndex + ": " + std::strerror(errno);
    return false;
}

}  // namespace rds
