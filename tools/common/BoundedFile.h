// Reading a small file that a user names on the command line, such as a secret or a policy:
// only a regular file, and only up to a bound. A device (/dev/zero, /dev/stdin on a terminal)
// would be read for ever, and a FIFO would hold the program before it starts, with nothing
// said; both are refused at once, naming the file and what it is.
#pragma once

#include <cstddef>
#include <string>

namespace rds {

// The whole of the regular file at path (a link to one is followed) into *text when it holds
// at most maxBytes. False with *error, which names what (such as "the password file") and path.
bool readBoundedFile(const std::string& path, size_t maxBytes, const std::string& what,
                     std::string* text, std::string* error);

}  // namespace rds
