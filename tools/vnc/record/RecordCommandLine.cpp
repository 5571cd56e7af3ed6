#include "vnc/record/RecordCommandLine.h"

#include "common/ToolSupport.h"

namespace rds {

namespace {

// Each is a line of the index that the bridge keeps in memory, a few hundred bytes.
constexpr int64_t kMaxRecordFiles = 100000;

// A size in bytes, with K, M or G (of 1024) after it.
bool parseBytes(const std::string& text, uint64_t* bytes) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        const char unit = digits.back();
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
        if (shift != 0) digits.pop_back();
    }
    // The upper limit shrinks with the unit, so the shift cannot overflow: for 2G it is 1 << 20,
    // and 2 << 30 gives 2147483648.
    int64_t value;
    // At least a MiB, at most a PiB.
    if (!parseInt(digits, 1, int64_t(1) << (50 - shift), &value)) return false;
    *bytes = uint64_t(value) << shift;
    // 1023K parses but is refused here, being 1047552 bytes.
    return *bytes >= (uint64_t(1) << 20);
}

}  // namespace

std::vector<OptionSpec> recordOptionSpecs(RecordOptions* o) {
    return {
            {"record-dir", 0, "DIR",
             "record every viewer's stay (VNC, noVNC or WebRTC) to a Matroska file in DIR, "
             "named by its start, the viewer's address and how it authenticated, with a JSON "
             "line a recording in DIR/index.jsonl (off by default)",
             textOption(&o->dir)},
            {"record-max-bytes", 0, "N",
             "keep the recordings that the index names under N bytes (K, M or G after it; at "
             "least 1M; default 1G), removing the oldest first",
             [o](const std::string& v, std::string*) { return parseBytes(v, &o->maxBytes); }},
            {"record-max-files", 0, "N",
             "keep at most N of the recordings that the index names (1 to 100000; default "
             "1000), removing the oldest first; the index is kept to the lines of those",
             [o](const std::string& v, std::string*) {
                 int64_t files;
                 if (!parseInt(v, 1, kMaxRecordFiles, &files)) return false;
                 o->maxFiles = size_t(files);
                 return true;
             }},
    };
}

}  // namespace rds
