// How many descriptors a process has open: what a test compares before and after, to see that
// nothing leaked.
#pragma once

#include <sys/types.h>

namespace android::test {

// This process's count (its own directory descriptor aside), or another one's; -1 when /proc
// cannot be read. A sanitizer that reports, or suppresses a report, starts its symbolizer as a
// child with a pipe each way, at a time no test chooses: those pipes are not counted.
int openFdCount();
int openFdCount(pid_t pid);

}  // namespace android::test
