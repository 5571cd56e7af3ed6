// The framework's audit file under rotation: renamed or deleted while the daemon runs, rotated
// by logrotate with a SIGHUP to the daemon, every record lands exactly once. After a SIGHUP the
// next record goes to the file the path names; without one, the first record a second after
// the last look-up of the path does.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "Processes.h"

namespace rds::e2e {
namespace {

// What a capture makes the framework record: the session's dimensions, the audit call that
// carries the client's pid, and the dimensions cleared at its stop.
constexpr size_t kRecordsPerCapture = 3;
// Longer than the framework waits between two look-ups of the path.
constexpr auto kPastPathCheck = 1200ms;

class AuditRotationTest : public ::testing::Test {
  protected:
    AuditRotationTest() : mClient(mDir) {
        // logrotate refuses a folder that others may write to.
        mkdir(folder().c_str(), 0700);
    }

    std::string folder() const { return mDir.file("audit"); }
    std::string audit() const { return folder() + "/audit.jsonl"; }

    void startDaemon() {
        mDaemon = std::make_unique<Daemon>(mDir, std::vector<std::string>{"--audit", audit()});
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }

    void capture() {
        const Result r = mClient.run(
                {"--socket", mDaemon->socket(), "capture", "-o", mDir.file("frame.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err << mDaemon->log();
    }

    // The client pids of the captures recorded in path, in order.
    static std::vector<long long> capturesIn(const std::string& path) {
        std::vector<long long> pids;
        for (const AuditRecord& r : recordsOf(readAudit(path), "nativeLogger")) {
            pids.push_back(r.number("callingPid"));
        }
        return pids;
    }

    RuntimeDir mDir;
    Client mClient;
    std::unique_ptr<Daemon> mDaemon;
};

// Captures run back to back while the file is renamed away again and again, some renames
// followed by a SIGHUP: whichever file each record went to, all of them are there once, whole.
TEST_F(AuditRotationTest, RenamesAndHangupsLoseAndRepeatNothing) {
    startDaemon();
    std::atomic<bool> stop{false};
    std::atomic<int> captured{0};
    std::thread captures([&] {
        for (int i = 0; i < 400 && !stop; ++i) {
            capture();
            if (HasFatalFailure()) return;
            ++captured;
        }
    });
    std::vector<std::string> files;
    int hangups = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((files.size() < 6 || hangups < 3) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(90 + 61 * (files.size() % 4)));
        const std::string rotated = audit() + "." + std::to_string(files.size() + 1);
        // No file yet at the path: no record since the last rename, or not a second since.
        if (std::rename(audit().c_str(), rotated.c_str()) != 0) continue;
        files.push_back(rotated);
        if (files.size() % 2 == 0) {
            mDaemon->child().signal(SIGHUP);
            ++hangups;
        }
    }
    stop = true;
    captures.join();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(files.size(), 6u) << "the path got no new file after a rename";
    files.push_back(audit());

    std::multiset<std::string> lines;
    std::set<long long> pids;
    for (const std::string& file : files) {
        for (const AuditRecord& r : readAudit(file)) {
            ASSERT_EQ(r.line.front(), '{') << file << ": " << r.line;
            ASSERT_EQ(r.line.back(), '}') << file << ": " << r.line;
            lines.insert(r.line);
        }
        for (long long pid : capturesIn(file)) pids.insert(pid);
    }
    EXPECT_EQ(lines.size(), size_t(captured) * kRecordsPerCapture);
    for (const std::string& line : lines) EXPECT_EQ(lines.count(line), 1u) << line;
    EXPECT_EQ(pids.size(), size_t(captured.load()));
    EXPECT_TRUE(mDaemon->child().running()) << mDaemon->log();
}

// Each step on its own: a rename, a deletion, and logrotate's own rotation (rename, a new file
// made in its place, then SIGHUP in postrotate), each followed by the next capture.
TEST_F(AuditRotationTest, NextRecordGoesToTheFileThePathNames) {
    startDaemon();
    capture();
    ASSERT_EQ(std::rename(audit().c_str(), (audit() + ".renamed").c_str()), 0);
    std::this_thread::sleep_for(kPastPathCheck);
    capture();
    const std::vector<long long> first = capturesIn(audit() + ".renamed");
    const std::vector<long long> second = capturesIn(audit());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(readAudit(audit() + ".renamed").size(), kRecordsPerCapture);

    ASSERT_EQ(unlink(audit().c_str()), 0);
    std::this_thread::sleep_for(kPastPathCheck);
    capture();
    ASSERT_EQ(capturesIn(audit()).size(), 1u) << "no new file after the old one was deleted";

    const std::string config = folder() + "/logrotate.conf";
    std::ofstream(config) << audit() << " {\n"
                          << "    rotate 3\n    create 0600\n    missingok\n"
                          << "    postrotate\n        kill -HUP " << mDaemon->pid() << "\n"
                          << "    endscript\n}\n";
    const std::vector<std::string> logrotate = {"/usr/sbin/logrotate", "-f", "-s",
                                                folder() + "/logrotate.state", config};
    const std::vector<long long> beforeRotation = capturesIn(audit());
    // At once after each rotation: the SIGHUP, not the look-up of the path, moves the records.
    for (int rotation = 1; rotation <= 2; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        Child::Options quiet{uid_t(-1), mDir.file("logrotate.out"), mDir.file("logrotate.err")};
        Child run(logrotate, quiet);
        ASSERT_EQ(run.wait(30s), 0) << run.err();
        EXPECT_TRUE(readAudit(audit()).empty()) << "logrotate left no empty file in its place";
        // The daemon says so once the framework has let go of the file.
        ASSERT_TRUE(waitUntil(
                [&] {
                    const std::string log = mDaemon->log();
                    size_t count = 0;
                    for (size_t at = 0; (at = log.find("on SIGHUP", at)) != std::string::npos;
                         ++at) {
                        ++count;
                    }
                    return count == size_t(rotation);
                },
                10s))
                << mDaemon->log();
        capture();
        EXPECT_EQ(capturesIn(audit()).size(), 1u);
    }
    // The oldest rotated file holds what was at the path before logrotate first ran.
    EXPECT_EQ(capturesIn(audit() + ".2"), beforeRotation);
    EXPECT_EQ(capturesIn(audit() + ".1").size(), 1u);
    ASSERT_EQ(mDaemon->stop(), 0) << mDaemon->log();
}

}  // namespace
}  // namespace rds::e2e
