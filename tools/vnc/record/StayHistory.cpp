#include "vnc/record/StayHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <android-base/unique_fd.h>

#include "common/JsonString.h"

namespace rds {

namespace {

// A recording's line in the index; the others say what was removed to keep the bound.
bool isStayLine(const std::string& line) {
    return line.size() > 8 && line.compare(0, 8, "{\"file\":") == 0 && line.back() == '}';
}

}  // namespace

void StayHistory::arrived(const std::string& key, const ViewerStay& viewer) {
    std::lock_guard<std::mutex> guard(mLock);
    mLive[key] = {viewer, std::chrono::system_clock::now(), mArrivals++};
}

void StayHistory::left(const std::string& key) {
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mLive.find(key);
    if (it == mLive.end()) return;
    const Live& l = it->second;
    mRecent.push_front("{\"start\":\"" + RecordingFolder::utcText(l.start, false) +
                       "\",\"end\":\"" +
                       RecordingFolder::utcText(std::chrono::system_clock::now(), false) +
                       "\",\"viewer\":" + jsonString(l.viewer.address) + ",\"path\":" +
                       jsonString(l.viewer.path) + ",\"auth\":" + jsonString(l.viewer.auth) + "}");
    if (mRecent.size() > kMaxRecent) mRecent.pop_back();
    mLive.erase(it);
}

std::vector<ViewerStay> StayHistory::watching() const {
    std::vector<const Live*> live;
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& [key, l] : mLive) live.push_back(&l);
    std::sort(live.begin(), live.end(),
              [](const Live* a, const Live* b) { return a->order < b->order; });
    std::vector<ViewerStay> out;
    for (const Live* l : live) out.push_back(l->viewer);
    return out;
}

std::vector<std::string> StayHistory::indexLines(bool* more) const {
    std::vector<std::string> lines;
    android::base::unique_fd fd(open(mIndexPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return lines;
    const off_t from = std::max<off_t>(0, st.st_size - off_t(kIndexTail));
    std::string tail(size_t(st.st_size - from), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = pread(fd.get(), &tail[got], tail.size() - got, from + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    tail.resize(got);
    // Read from the middle of the file, the first line is a piece of one: older stays are left.
    size_t start = 0;
    if (from > 0) {
        start = tail.find('\n');
        start = start == std::string::npos ? tail.size() : start + 1;
        *more = true;
    }
    while (start < tail.size()) {
        size_t end = tail.find('\n', start);
        // A line still being written has no end yet.
        if (end == std::string::npos) break;
        std::string line = tail.substr(start, end - start);
        if (isStayLine(line)) lines.push_back(std::move(line));
        start = end + 1;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

std::string StayHistory::answer(size_t maxBytes) const {
    bool more = false;
    std::vector<std::string> stays;
    if (!mIndexPath.empty()) {
        stays = indexLines(&more);
    } else {
        std::lock_guard<std::mutex> guard(mLock);
        stays.assign(mRecent.begin(), mRecent.end());
    }
    std::string json = std::string("{\"type\":\"history\",\"source\":\"") +
                       (mIndexPath.empty() ? "memory" : "recordings") + "\",\"stays\":[";
    const std::string close = "],\"more\":true}";
    size_t i = 0;
    for (; i < stays.size(); ++i) {
        if (json.size() + stays[i].size() + 1 + close.size() > maxBytes) break;
        if (i > 0) json += ",";
        json += stays[i];
    }
    more = more || i < stays.size();
    return json + "],\"more\":" + (more ? "true" : "false") + "}";
}

}  // namespace rds
