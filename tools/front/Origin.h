// Which web pages may open the bridge's WebSockets (noVNC's RFB, WebRTC's signaling). A browser
// names the page that opens a WebSocket in its Origin header and lets any page open one to any
// address, the viewer's loopback included: without this check every site its user visits could
// watch the screen. A request with no Origin comes from no browser's page (a program of the
// user's own) and is let through.
#pragma once

#include <string>
#include <vector>

namespace rds {

// Whether the request head's Origin is the page's own (the Host it asked, over HTTP or HTTPS)
// or one of allowed (as the browser spells it: scheme://host[:port]), in any case.
bool originAllowed(const std::string& head, const std::vector<std::string>& allowed);

}  // namespace rds
