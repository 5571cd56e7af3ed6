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

// The longest index line that is read; a longer one is another program's, and names nothing.
constexpr size_t kMaxLine = 4096;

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
                                                       size_t maxFiles, std::string* error) {
    std::unique_ptr<RecordingFolder> f(new RecordingFolder(dir, maxBytes, maxFiles));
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
    bool overlong = false;
    char chunk[65536];
    off_t offset = 0;
    off_t wholeEnd = 0;  // just past the last line end
    for (;;) {
        const ssize_t n = pread(f->mIndex.get(), chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        offset += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                if (line.size() < kMaxLine) {
                    line += chunk[i];
                } else {
                    overlong = true;
                }
                continue;
            }
            if (!overlong) f->take(line + "\n");
            line.clear();
            overlong = false;
            wholeEnd = offset - n + i + 1;
        }
    }
    f->mIndexBytes = uint64_t(wholeEnd);
    // A last line cut short by a crash goes, so that the next line is one of its own; a
    // recording that it named is named again by a whole line, to be trimmed in its turn.
    std::string recovered;
    if (wholeEnd < offset) {
        if (ftruncate(f->mIndex.get(), wholeEnd) != 0) {
            *error = "cannot cut the last line of " + dir + "/" + kIndex +
                     " short: " + std::strerror(errno);
            return nullptr;
        }
        const std::string file = textField(line, "file");
        if (!overlong && textField(line, "removed").empty() && isRecordingName(file)) {
            recovered = "{\"file\":" + jsonString(file) +
                        ",\"error\":\"its index line was cut short\"}\n";
            f->take(recovered);
        } else if (!overlong) {
            f->take(line);
        }
    }
    std::deque<Kept> named;
    named.swap(f->mKept);
    f->mKeptBytes = f->mKeptLineBytes = 0;
    for (Kept& k : named) {
        if (fstatat(f->mDir.get(), k.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            k.bytes = uint64_t(st.st_size);
            f->keep(std::move(k));
        }
    }
    if (!recovered.empty() && !f->mKept.empty() && f->mKept.back().line == recovered &&
        !f->writeLine(recovered, error)) {
        return nullptr;
    }
    // An index that grew past its bound before it had one.
    if (!f->compactIfBig(error)) return nullptr;
    return f;
}

void RecordingFolder::take(const std::string& line) {
    const std::string removed = textField(line, "removed");
    const std::string file = textField(line, "file");
    if (!removed.empty()) {
        for (auto it = mKept.begin(); it != mKept.end(); ++it) {
            if (it->name == removed) {
                mKept.erase(it);
                break;
            }
        }
    } else if (isRecordingName(file)) {
        mKept.push_back({file, 0, line});
    }
}

void RecordingFolder::keep(Kept kept) {
    mKeptBytes += kept.bytes;
    mKeptLineBytes += kept.line.size();
    mKept.push_back(std::move(kept));
}

RecordingFolder::Kept RecordingFolder::forget() {
    Kept oldest = std::move(mKept.front());
    mKept.pop_front();
    mKeptBytes -= oldest.bytes;
    mKeptLineBytes -= oldest.line.size();
    return oldest;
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
    keep({e.file, e.bytes, line});
    return append(line, error);
}

bool RecordingFolder::trim(uint64_t liveBytes, size_t liveFiles, Trimmed* removed,
                           std::string* error) {
    *removed = {};
    // With none being written the newest recording stays: one that ended at the bound is over
    // it by the bytes written meanwhile, and is what the bound was kept for.
    const size_t keepNewest = liveBytes > 0 || liveFiles > 0 ? 0 : 1;
    for (;;) {
        const bool overBytes = mKeptBytes + liveBytes > mMaxBytes;
        const bool overFiles = mKept.size() + liveFiles > mMaxFiles;
        if ((!overBytes && !overFiles) || mKept.size() <= keepNewest) break;
        const Kept oldest = forget();
        struct stat st;
        // Checked again at the moment of removal: only a regular file of a recording's name.
        if (!isRecordingName(oldest.name) ||
            fstatat(mDir.get(), oldest.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || unlinkat(mDir.get(), oldest.name.c_str(), 0) != 0) {
            continue;
        }
        ++(overBytes ? removed->forBytes : removed->forFiles);
        if (!append("{\"removed\":" + jsonString(oldest.name) + ",\"at\":\"" +
                            utcText(std::chrono::system_clock::now(), false) + "\",\"why\":\"" +
                            (overBytes ? "--record-max-bytes" : "--record-max-files") + "\"}\n",
                    error)) {
            return false;
        }
    }
    return mKeptBytes + liveBytes <= mMaxBytes || liveBytes == 0;
}

bool RecordingFolder::append(const std::string& line, std::string* error) {
    return writeLine(line, error) && compactIfBig(error);
}

bool RecordingFolder::writeLine(const std::string& line, std::string* error) {
    const std::string where = mPath + "/" + kIndex;
    struct stat st;
    if (fstat(mIndex.get(), &st) != 0) {
        *error = "cannot append to " + where + ": " + std::strerror(errno);
        return false;
    }
    // One write a line: with O_APPEND a line is never interleaved with another.
    ssize_t n;
    do {
        n = write(mIndex.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *error = "cannot append to " + where + ": " + std::strerror(errno);
        return false;
    }
    if (size_t(n) < line.size()) {
        // What the disk took of the line goes again, so that the next line is not glued to it.
        const bool undone = ftruncate(mIndex.get(), st.st_size) == 0;
        *error = "cannot append to " + where + ": the disk took " + std::to_string(n) + " of " +
                 std::to_string(line.size()) + " bytes" +
                 (undone ? ""
                         : std::string(", and cutting them off failed: ") + std::strerror(errno));
        return false;
    }
    mIndexBytes = uint64_t(st.st_size) + line.size();
    return true;
}

bool RecordingFolder::compactIfBig(std::string* error) {
    return mIndexBytes <= 2 * mKeptLineBytes + kIndexSlack || rewrite(error);
}

bool RecordingFolder::rewrite(std::string* error) {
    const std::string where = mPath + "/" + kNewIndex;
    std::string text;
    text.reserve(mKeptLineBytes);
    for (const Kept& k : mKept) text += k.line;
    // Made anew, so that nothing planted under that name (a link) is written through.
    if (unlinkat(mDir.get(), kNewIndex, 0) != 0 && errno != ENOENT) {
        *error = "cannot remove " + where + ": " + std::strerror(errno);
        return false;
    }
    android::base::unique_fd fd(
            openat(mDir.get(), kNewIndex,
                   O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd.ok()) {
        *error = "cannot create " + where + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A disk that takes nothing more is full.
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += size_t(n);
    }
    // Renamed only once it is on the disk: a crash leaves the old index or the whole new one.
    if (done < text.size() || fsync(fd.get()) != 0 ||
        renameat(mDir.get(), kNewIndex, mDir.get(), kIndex) != 0) {
        *error = "cannot write the index anew as " + where + ": " + std::strerror(errno);
        unlinkat(mDir.get(), kNewIndex, 0);
        return false;
    }
    fsync(mDir.get());
    mIndex = std::move(fd);
    mIndexBytes = text.size();
    return true;
}

}  // namespace rds
