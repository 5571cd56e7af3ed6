#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/StopSignals.h"

namespace rds {
namespace {

using std::chrono::milliseconds;

// Signals come out one by one in the order they came, whichever thread the kernel gave them
// to: a thread that does not block them (as a Java VM's or a library's may not) passes them on
// rather than dying of them.
TEST(StopSignalsTest, PassesOnEachSignalFromAnyThreadInOrder) {
    std::string error;
    std::unique_ptr<StopSignals> signals = StopSignals::install({SIGHUP}, &error);
    ASSERT_NE(signals, nullptr) << error;
    EXPECT_EQ(signals->wait(milliseconds(0)), 0);

    ASSERT_EQ(raise(SIGHUP), 0);
    std::thread other([] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        pthread_kill(pthread_self(), SIGTERM);
    });
    other.join();
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(signals->wait(milliseconds(0)), SIGHUP);
    EXPECT_EQ(signals->wait(milliseconds(0)), SIGTERM);
    EXPECT_EQ(signals->wait(milliseconds(-1)), SIGINT);

    // One that comes while the wait is under way ends it; none ends it at its timeout.
    std::thread later([] {
        std::this_thread::sleep_for(milliseconds(50));
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(signals->wait(milliseconds(10000)), SIGTERM);
    later.join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signals->wait(milliseconds(100)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
}

// The handler is the process's: a second set of stop signals is refused while one lives, and
// may be installed once it is gone; what came before it was installed is not its.
TEST(StopSignalsTest, IsOneAtATime) {
    std::string error;
    std::unique_ptr<StopSignals> first = StopSignals::install({}, &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(StopSignals::install({}, &error), nullptr);
    EXPECT_NE(error.find("already"), std::string::npos) << error;
    ASSERT_EQ(raise(SIGINT), 0);
    first.reset();
    ASSERT_EQ(raise(SIGINT), 0);  // dropped: nobody takes it

    std::unique_ptr<StopSignals> second = StopSignals::install({}, &error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(second->wait(milliseconds(0)), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(second->wait(milliseconds(0)), SIGTERM);
}

}  // namespace
}  // namespace rds
