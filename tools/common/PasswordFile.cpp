/*
 * Takes the first line of a small file as the password. The bound covers the whole file, so long
 * comments below that line can make it fail too.
 */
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
    // Without a newline, find gives npos and the whole text is the line.
    std::string line = text.substr(0, text.find('\n'));
    // Only one CR goes; blanks stay part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *error = "the first line of " + path + " is empty; it must hold the password";
        return false;
    }
    *password = line;
    return true;
}

}  // namespace rds
