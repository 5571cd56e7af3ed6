// What the daemon and the client agree on, and the small parsers both of them use.
#pragma once

#include <cstdint>
#include <string>

namespace rds {

// Where the daemon listens unless told otherwise: $REMOTEDESKTOP_SOCKET, else
// $XDG_RUNTIME_DIR/remotedesktop.sock, else /tmp/remotedesktop-<uid>.sock.
std::string defaultSocketPath();

// Empty when path fits a Unix-domain socket's address, else why it does not, in words: the
// kernel's limit would otherwise surface as a bare "Invalid argument".
std::string socketPathProblem(const std::string& path);

// Strict parsers: the whole text must be the value, in range; a NUL byte in it is refused.
bool parseInt(const std::string& text, int64_t min, int64_t max, int64_t* value);
// text for a message, in single quotes, with every byte that is not printable ASCII (a NUL, a
// line end, a terminal's escape) as \xNN.
std::string quoted(const std::string& text);
// "WIDTHxHEIGHT", both at least 1.
bool parseSize(const std::string& text, int* width, int* height);

// Format names as the interface's format codes (ScreenFormat): "rgba8888", "bgra8888",
// "rgb565", or the code itself. Case and the separators '_' and '-' do not matter.
bool parseFormatCode(const std::string& text, int* code);
// The names that parseFormatCode takes, for a message: "rgba8888, bgra8888, rgb565".
std::string formatCodeNames();
// "RGBA_8888" and so on; "UNKNOWN" for 0 and for codes that no format has.
const char* formatCodeName(int code);

}  // namespace rds
