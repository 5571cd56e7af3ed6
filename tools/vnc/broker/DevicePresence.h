// What the device's retained presence tells an operator choosing a device: whether the bridge
// is online (the broker's last will says when not), whether the service behind it answers, the
// panel as the service reports it, the bridge's version, and who watches and how.
#pragma once

#include <string>
#include <vector>

namespace rds {

struct Watcher {
    std::string who;   // an operator's broker name, else the viewer's address
    std::string path;  // broker, vnc, novnc or webrtc
};

struct DevicePresence {
    bool serviceReachable = false;
    int width = 0;  // the panel as mounted; 0 while the service has not told
    int height = 0;
    std::string format;
    int frameWidth = 0;  // the last session's frame, turned as the panel is; 0 before one
    int frameHeight = 0;
    std::string version;
    std::vector<Watcher> watchers;
};

// Watchers beyond this are counted, not named, so that presence stays one small message.
constexpr size_t kMaxNamedWatchers = 32;

// {"state":"online","service":"reachable"|"unreachable","width":..,"height":..,"format":..,
//  "orientation":"landscape"|"portrait","frameWidth":..,"frameHeight":..,
//  "rotation":"0 or 180"|"90 or 270","version":..,"watching":N,"watchers":[{who,path}..]};
// the panel's fields only once the service has told them, the frame's once a session ran.
// The interface tells no rotation: a frame that is the panel's sides swapped is turned a
// quarter, any other is upright or upside down.
std::string presenceJson(const DevicePresence& presence);

}  // namespace rds
