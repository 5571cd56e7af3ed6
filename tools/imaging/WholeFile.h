// A file that appears whole or not at all: written beside its path under a new name of its
// own, flushed to the disk, and renamed over the path.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace rds {

// Writes path through encode, which fills the open stream and says what went wrong in its
// message. False with *error (which names path) when anything fails; nothing is left behind.
bool writeWholeFile(const std::string& path,
                    const std::function<bool(FILE* file, std::string* message)>& encode,
                    std::string* error);

}  // namespace rds
