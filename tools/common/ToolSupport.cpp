#include "common/ToolSupport.h"

#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <remotedesktop/RemoteDesktopTypes.h>

namespace rds {

std::string defaultSocketPath() {
    // A variable that is set but empty counts as unset, and the next choice is tried.
    if (const char* path = std::getenv("REMOTEDESKTOP_SOCKET"); path != nullptr && *path != 0) {
        return path;
    }
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != 0) {
        return std::string(dir) + "/remotedesktop.sock";
    }
    return "/tmp/remotedesktop-" + std::to_string(getuid()) + ".sock";
}

std::string socketPathProblem(const std::string& path) {
    // One byte is kept for the terminating NUL: of Linux's 108-byte sun_path, 107 remain.
    constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
    if (path.size() <= kMaxPath) return "";
    return "the path is " + std::to_string(path.size()) +
           " bytes long; a Unix-domain socket's path holds at most " + std::to_string(kMaxPath);
}

bool parseInt(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Measured against the string's own end, not the C string's: a NUL byte inside text would
    // otherwise end the number early (or stand for no digit at all) and still pass.
    if (errno != 0 || end != text.c_str() + text.size() || parsed < min || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
    }
    return out + "'";
}

bool parseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    int64_t w, h;
    // "1920x1080" gives 1920 and 1080; in "1x2x3" the second half is "2x3", which parseInt
    // refuses.
    if (!parseInt(text.substr(0, x), 1, 65535, &w) || !parseInt(text.substr(x + 1), 1, 65535, &h)) {
        return false;
    }
    *width = int(w);
    *height = int(h);
    return true;
}

namespace {

struct FormatName {
    const char* key;
    int code;
};
// Keys are lower case without separators, as parseFormatCode reduces its input. formatCodeNames
// drops the last entry, so new formats go before it.
constexpr FormatName kFormatNames[] = {{"rgba8888", android::SCREEN_FORMAT_RGBA_8888},
                                       {"bgra8888", android::SCREEN_FORMAT_BGRA_8888},
                                       {"rgb565", android::SCREEN_FORMAT_RGB_565},
                                       {"unknown", android::SCREEN_FORMAT_UNKNOWN}};

}  // namespace

bool parseFormatCode(const std::string& text, int* code) {
    std::string key;
    for (char c : text) {
        if (c != '_' && c != '-') key += char(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const FormatName& n : kFormatNames) {
        if (key == n.key) {
            *code = n.code;
            return true;
        }
    }
    int64_t value;
    // Reads text rather than key, which has lost any minus sign: "-1" would become 1.
    if (!parseInt(text, INT32_MIN, INT32_MAX, &value)) return false;
    *code = int(value);
    return true;
}

std::string formatCodeNames() {
    std::string names;
    // "unknown", the last, names no format one would ask for.
    const size_t count = std::size(kFormatNames) - 1;
    for (size_t i = 0; i < count; ++i) {
        names += i == 0 ? "" : ", ";
        names += kFormatNames[i].key;
    }
    return names;
}

const char* formatCodeName(int code) {
    switch (code) {
        case android::SCREEN_FORMAT_RGB_565:
            return "RGB_565";
        case android::SCREEN_FORMAT_BGRA_8888:
            return "BGRA_8888";
        case android::SCREEN_FORMAT_RGBA_8888:
            return "RGBA_8888";
        default:
            return "UNKNOWN";
    }
}

}  // namespace rds
