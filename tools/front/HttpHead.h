// The bridge's one reading of an HTTP request head (through its blank line), for every path
// that a browser's request takes: the first look, the page's files, the WebSockets.
#pragma once

#include <string>

namespace rds {

// The value of header name (any case) in an HTTP request head, trimmed; empty when absent.
std::string headerValue(const std::string& head, const std::string& name);
// Whether a header name (any case) has a value that contains token (any case), as the Upgrade
// header of a WebSocket request does; every line of that name counts.
bool hasHeaderToken(const std::string& head, const std::string& name, const std::string& token);
// The request target's path, without its query.
std::string requestPath(const std::string& head);

}  // namespace rds
