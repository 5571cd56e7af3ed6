// What the bridge is told about recording its viewers: nothing is recorded without a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rds {

struct RecordOptions {
    std::string dir;                        // --record-dir; empty: no recordings
    uint64_t maxBytes = uint64_t(1) << 30;  // --record-max-bytes: the folder's recordings together
    size_t maxFiles = 1000;                 // --record-max-files: how many of them
};

}  // namespace rds
