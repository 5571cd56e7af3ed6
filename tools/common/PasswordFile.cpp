#include "common/PasswordFile.h"

#include <cstddef>

#include "common/BoundedFile.h"

namespace rds {

namespace {

// A password and a comment or two.
constexpr size_t kMaxPasswordFile = 4096;

}  // namespace

bool readPasswordLine(const std::string& path, const std::string& what, std::string* password,
                      std::string* error) {
    std::string text;
    if (!readBoundedFile(path, kMaxPasswordFile, what, &text, error)) return false;
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *error = "the first line of " + path + " is empty; it must hold the password";
        return false;
    }
    // Every user of a password (the VNC challenge's DES key, libmosquitto, GStreamer's TURN URL)
    // takes it as a C string: one holding a NUL would be cut short there, to nothing at worst.
    if (line.find('\0') != std::string::npos) {
        *error = what + " " + path +
                 ": its first line holds a NUL byte, which a password cannot hold";
        return false;
    }
    *password = line;
    return true;
}

}  // namespace rds
