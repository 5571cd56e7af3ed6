// Included before every source of the AOSP header check. AOSP's frameworks/native headers name
// std::unique_ptr and std::numeric_limits without including <memory> and <limits>: on a device
// libc++ brings both in through the headers they do include; libstdc++ does not.
#pragma once

#include <limits>
#include <memory>
