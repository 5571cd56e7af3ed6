// A host published on a private socket for each test, with a running pool; the test process
// can also be a client of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <binder/ProcessState.h>

#include "Peer.h"
#include "TestObjects.h"

namespace android::test {

// Polls condition until it holds, at most timeoutMs.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SocketFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.valid());
        mPath = mDir.path("host.sock");
        mHost = new TestHost;
        ASSERT_EQ(OK, ProcessState::self()->publish(mPath, mHost));
        ProcessState::self()->setThreadPoolMaxThreadCount(poolSize());
        ProcessState::self()->startThreadPool();
    }
    void TearDown() override { ProcessState::self()->shutdown(); }

    virtual size_t poolSize() const { return 8; }

    sp<IBinder> connectToHost() {
        status_t status = UNKNOWN_ERROR;
        sp<IBinder> proxy = ProcessState::self()->connect(mPath, &status);
        EXPECT_EQ(OK, status);
        return proxy;
    }

    TempDir mDir;
    std::string mPath;
    sp<TestHost> mHost;
};

}  // namespace android::test
