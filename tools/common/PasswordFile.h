// A password file that a user names on the command line: the password on its first line, the
// rest left for comments.
#pragma once

#include <string>

namespace rds {

// The first line of the file at path into *password, without a line end (LF or CRLF). False
// with *error when the file cannot be read as readBoundedFile reads it, what naming it (such as
// "the password file"), or when its first line is empty or holds a NUL byte.
bool readPasswordLine(const std::string& path, const std::string& what, std::string* password,
                      std::string* error);

}  // namespace rds
