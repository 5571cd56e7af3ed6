// The viewers' stays: who watches now, and the session history an operator asks for. With a
// recordings folder the history is its index (index.jsonl: who, how, from when to when, frames,
// bytes), read from its end; without one, the bridge's own list of its most recent stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vnc/record/RecordingFolder.h"

namespace rds {

class StayHistory {
  public:
    // Ended stays kept in memory.
    static constexpr size_t kMaxRecent = 64;
    // How much of the index's end is read for an answer.
    static constexpr size_t kIndexTail = 64 << 10;

    // indexPath is the recordings' index, or empty when there is no recordings folder.
    explicit StayHistory(std::string indexPath) : mIndexPath(std::move(indexPath)) {}

    // A stay starts and ends; key is the stay's own, never used again.
    void arrived(const std::string& key, const ViewerStay& viewer);
    void left(const std::string& key);
    // The stays going on, oldest first.
    std::vector<ViewerStay> watching() const;

    // {"type":"history","source":"recordings"|"memory","stays":[...],"more":bool}, the newest
    // stays first, as many as fit in maxBytes; "more" says that older ones were left out.
    std::string answer(size_t maxBytes) const;

  private:
    struct Live {
        ViewerStay viewer;
        std::chrono::system_clock::time_point start;
        uint64_t order;
    };
    // The index's recordings' lines, newest first.
    std::vector<std::string> indexLines(bool* more) const;

    const std::string mIndexPath;
    mutable std::mutex mLock;  // guards what follows
    std::map<std::string, Live> mLive;
    std::deque<std::string> mRecent;  // ended stays' JSON objects, newest first
    uint64_t mArrivals = 0;
};

}  // namespace rds
