// Where the running program lies, for the files that an installed copy keeps beside it: found
// from the program itself, never from the tree it was built in, so that a prefix can move.
#pragma once

#include <string>

namespace rds {

// The folder of the running program's executable, with its slash ("" if the kernel does not
// say).
std::string programFolder();

}  // namespace rds
