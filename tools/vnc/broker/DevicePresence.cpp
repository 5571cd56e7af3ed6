#include "vnc/broker/DevicePresence.h"

#include "common/JsonString.h"

namespace rds {

std::string presenceJson(const DevicePresence& p) {
    std::string json = std::string("{\"state\":\"online\",\"service\":\"") +
                       (p.serviceReachable ? "reachable" : "unreachable") + "\"";
    if (p.width > 0 && p.height > 0) {
        // The service reports the panel as it is turned now, so its sides give the orientation.
        json += ",\"width\":" + std::to_string(p.width) +
                ",\"height\":" + std::to_string(p.height) + ",\"format\":" + jsonString(p.format) +
                ",\"orientation\":\"" + (p.width >= p.height ? "landscape" : "portrait") + "\"";
    }
    json += ",\"version\":" + jsonString(p.version) +
            ",\"watching\":" + std::to_string(p.watchers.size()) + ",\"watchers\":[";
    for (size_t i = 0; i < p.watchers.size() && i < kMaxNamedWatchers; ++i) {
        if (i > 0) json += ",";
        json += "{\"who\":" + jsonString(p.watchers[i].who) +
                ",\"path\":" + jsonString(p.watchers[i].path) + "}";
    }
    return json + "]}";
}

}  // namespace rds
