// How many descriptors this process has open: what a test compares before and after, to see
// that nothing leaked.
#pragma once

namespace android::test {

// -1 when /proc cannot be read.
int openFdCount();

}  // namespace android::test
