// TCP on the loopback interface for the tests that speak to the bridge, or stand in for its
// peers, themselves.
#pragma once

#include <android-base/unique_fd.h>

namespace rds::e2e {

// A loopback port that nothing listens on now (0 when the system has none to give); something
// else may take it before the test does.
int unusedPort();

// A connection to the loopback port; not ok() when it is refused.
android::base::unique_fd connectTo(int port);

}  // namespace rds::e2e
