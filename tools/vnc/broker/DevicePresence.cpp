#include "vnc/broker/DevicePresence.h"

#include "common/JsonString.h"

namespace rds {

std::string presenceJson(const DevicePresence& p) {
    std::string json = std::string("{\"state\":\"online\",\"service\":\"") +
                       (p.serviceReachable ? "reachable" : "unreachable") + "\"";
    const bool panel = p.width > 0 && p.height > 0;
    const bool frame = p.frameWidth > 0 && p.frameHeight > 0;
    if (panel) {
        json += ",\"width\":" + std::to_string(p.width) +
                ",\"height\":" + std::to_string(p.height) + ",\"format\":" + jsonString(p.format);
    }
    if (panel || frame) {
        // As a viewer sees it: the frame's sides once a session ran, else the panel's.
        const bool wide = frame ? p.frameWidth >= p.frameHeight : p.width >= p.height;
        json += std::string(",\"orientation\":\"") + (wide ? "landscape" : "portrait") + "\"";
    }
    if (frame) {
        json += ",\"frameWidth\":" + std::to_string(p.frameWidth) +
                ",\"frameHeight\":" + std::to_string(p.frameHeight);
    }
    if (panel && frame) {
        const bool quarter = p.frameWidth != p.frameHeight && p.frameWidth == p.height &&
                             p.frameHeight == p.width;
        json += std::string(",\"rotation\":\"") + (quarter ? "90 or 270" : "0 or 180") + "\"";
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
