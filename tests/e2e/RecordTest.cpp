// rdsctl record against the real daemon, its files read back by ffprobe and ffmpeg: each
// container, a recorder that is killed or stopped, a session that ends under it, and a disk
// that fills up or a file size limit that is reached while the daemon goes on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "Processes.h"
#include "VideoFile.h"

namespace rds::e2e {
namespace {

class RecordTest : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        if (!mMount.empty()) umount2(mMount.c_str(), MNT_DETACH);
    }
    void start(std::vector<std::string> extra) {
        mDaemon.reset();
        extra.insert(extra.begin(), {"--panel", "320x240"});
        mDaemon = std::make_unique<Daemon>(mDir, extra);
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }
    std::vector<std::string> args(std::vector<std::string> a) {
        a.insert(a.begin(), {"--socket", mDaemon->socket()});
        return a;
    }
    Result client(const std::vector<std::string>& a) { return mClient.run(args(a)); }
    // Whether the daemon serves a new session: what it must still do after a recorder's end.
    bool daemonServes() {
        return waitUntil(
                [&] {
                    return client({"capture", "-o", mDir.file("after.png")}).exitCode == 0;
                },
                20s);
    }
    // The recorder, once it has said that it records.
    Child spawnRecorder(const std::vector<std::string>& a) {
        Child c = mClient.spawn(args(a));
        EXPECT_TRUE(waitUntil([&] { return c.out().find("recording ") != std::string::npos; }, 30s))
                << c.err();
        return c;
    }
    void expectCard(const std::string& path) {
        Image first;
        std::string error;
        ASSERT_TRUE(test::firstPicture(path, &first, &error)) << error;
        ASSERT_EQ(first.width(), 320);
        ASSERT_EQ(first.height(), 240);
        for (const std::string& wrong : test::cardMismatches(first, 40)) {
            ADD_FAILURE() << path << ": " << wrong;
        }
    }

    RuntimeDir mDir;
    Client mClient{mDir};
    std::unique_ptr<Daemon> mDaemon;
    std::string mMount;
};

// --seconds 2 at 10 fps is 20 frames in every container, decoded whole, the test card first.
TEST_F(RecordTest, RecordsTheSessionToEachContainer) {
    const struct {
        const char* file;
        const char* codec;
    } cases[] = {{"card.mkv", "h264"}, {"card.mp4", "h264"}, {"card.webm", "vp8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mDir.file(c.file);
        const Result r = client({"record", "-o", path, "--seconds", "2", "--fps", "10"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("recorded " + path + ": 20 frames of 320x240"), std::string::npos)
                << r.out;
        const test::VideoFacts facts = test::probeVideo(path);
        EXPECT_TRUE(facts.decoded) << facts.errors;
        EXPECT_EQ(facts.errors, "");
        EXPECT_EQ(facts.codec, c.codec);
        EXPECT_EQ(facts.width, 320);
        EXPECT_EQ(facts.height, 240);
        EXPECT_EQ(facts.frames, 20);
        expectCard(path);
    }
}

// A recorder killed mid-recording leaves a file that decodes up to its last second; one that
// is told to stop ends its file whole and says how many frames it holds.
TEST_F(RecordTest, AKilledOrStoppedRecorderLeavesAFileThatDecodes) {
    const struct {
        const char* file;
        int signo;
    } cases[] = {{"killed.mkv", SIGKILL},
                 {"killed.mp4", SIGKILL},
                 {"killed.webm", SIGKILL},
                 {"interrupted.mp4", SIGINT},
                 {"terminated.mkv", SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mDir.file(c.file);
        Child recorder = spawnRecorder({"record", "-o", path, "--fps", "10"});
        // Three seconds in: 30 frames made, the last second's maybe not yet written.
        sleep(3);
        recorder.signal(c.signo);
        const int status = recorder.wait(30s);
        const test::VideoFacts facts = test::probeVideo(path);
        EXPECT_TRUE(facts.decoded) << facts.errors;
        EXPECT_EQ(facts.width, 320);
        EXPECT_EQ(facts.height, 240);
        if (c.signo == SIGKILL) {
            EXPECT_EQ(status, 128 + SIGKILL);
            EXPECT_GE(facts.frames, 15);
        } else {
            ASSERT_EQ(status, 0) << recorder.err();
            EXPECT_EQ(facts.errors, "");
            EXPECT_NE(recorder.out().find(": " + std::to_string(facts.frames) + " frames of"),
                      std::string::npos)
                    << recorder.out() << facts.frames;
            EXPECT_GE(facts.frames, 25);
        }
        expectCard(path);
        // The daemon saw the recorder go and its session with it.
        EXPECT_TRUE(daemonServes()) << mDaemon->log();
    }
}

// Stopped by its owner from elsewhere, the session ends the recording whole, with the watched
// session's exit status.
TEST_F(RecordTest, TheSessionsEndEndsTheRecording) {
    const std::string path = mDir.file("ended.mkv");
    Child recorder = spawnRecorder({"record", "-o", path, "--fps", "10"});
    sleep(1);
    const Result stop = client({"stop"});
    ASSERT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(recorder.wait(30s), 8) << recorder.err();
    EXPECT_NE(recorder.err().find("the session ended"), std::string::npos) << recorder.err();
    const test::VideoFacts facts = test::probeVideo(path);
    EXPECT_TRUE(facts.decoded) << facts.errors;
    EXPECT_EQ(facts.errors, "");
    EXPECT_GE(facts.frames, 5);
}

// A full disk (a small tmpfs; as root) and a file size limit each end the recording with the
// system's reason for it, the file decodes as far as it got, and the daemon goes on serving.
TEST_F(RecordTest, AFullDiskOrAFileSizeLimitEndsTheRecordingClearly) {
    // Every pixel changes on every frame: the bytes come fast.
    start({"--scene", "gradient"});
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> wrapper;
        std::string folder;
        const char* reason;
    };
    std::vector<Case> cases = {{"size limit",
                                "limit.mkv",
                                {"/usr/bin/prlimit", "--fsize=200000", "--"},
                                mDir.path(),
                                "File too large"}};
    if (geteuid() == 0) {
        mMount = mDir.file("small");
        ASSERT_EQ(mkdir(mMount.c_str(), 0755), 0);
        ASSERT_EQ(mount("rds-record-test", mMount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        "size=256k"),
                  0)
                << std::strerror(errno);
        cases.push_back({"full disk", "full.mkv", {}, mMount, "No space left on device"});
    } else {
        std::printf("not root: the full tmpfs is left out, the file size limit stays\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.folder + "/" + c.file;
        std::vector<std::string> argv = c.wrapper;
        argv.push_back(RDS_CLIENT_PATH);
        for (const std::string& a :
             args({"record", "-o", path, "--fps", "30", "--seconds", "60"})) {
            argv.push_back(a);
        }
        Child::Options options;
        options.stdoutPath = mDir.file(std::string(c.name) + ".out");
        options.stderrPath = mDir.file(std::string(c.name) + ".err");
        Child recorder(argv, options);
        EXPECT_EQ(recorder.wait(50s), 7) << recorder.err();
        EXPECT_NE(recorder.err().find("cannot write " + path + ": " + c.reason), std::string::npos)
                << recorder.err();
        EXPECT_NE(recorder.err().find("the recording ends after"), std::string::npos)
                << recorder.err();
        const test::VideoFacts facts = test::probeVideo(path);
        EXPECT_GT(facts.frames, 0) << facts.errors;
        EXPECT_TRUE(daemonServes()) << mDaemon->log();
    }
}

TEST_F(RecordTest, NeverReplacesAFile) {
    const std::string path = mDir.file("earlier.mkv");
    ASSERT_EQ(client({"record", "-o", path, "--seconds", "1"}).exitCode, 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string link = mDir.file("planted.mkv");
    ASSERT_EQ(symlink(mDir.file("elsewhere.mkv").c_str(), link.c_str()), 0);
    for (const std::string& target : {path, link}) {
        const Result r = client({"record", "-o", target, "--seconds", "1"});
        EXPECT_EQ(r.exitCode, 7) << r.err;
        EXPECT_NE(r.err.find("a recording never replaces a file"), std::string::npos) << r.err;
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_NE(access(mDir.file("elsewhere.mkv").c_str(), F_OK), 0);
}

// record runs the recorder beside rdsctl's own copy, and only record does: a copy without one
// still checks record's command line and runs every other command without loading GStreamer,
// and names the recorder that it could not run with a shell's 127 (missing) or 126 (not
// runnable).
TEST_F(RecordTest, OnlyRecordRunsTheRecorderFromRdsctlsOwnFolder) {
    namespace fs = std::filesystem;
    const fs::path prefix = mDir.file("moved");
    const fs::path copy = prefix / "bin" / "rdsctl";
    const fs::path recorder = prefix / "lib" / "remotedesktopservice" / "rdsctl-record";
    fs::create_directories(copy.parent_path());
    fs::create_directories(recorder.parent_path());
    fs::copy_file(RDS_CLIENT_PATH, copy);
    const auto run = [&](const std::string& name, std::vector<std::string> argv) {
        Child::Options options;
        options.stdoutPath = mDir.file(name + ".out");
        options.stderrPath = mDir.file(name + ".err");
        Child child(argv, options);
        const int code = child.wait(30s);
        return Result{code, child.out(), child.err()};
    };
    std::vector<std::string> record = {copy.string()};
    for (const std::string& a : args({"record", "-o", mDir.file("moved.mkv"), "--seconds", "1"})) {
        record.push_back(a);
    }

    const Result loads = run("loads", {"/usr/bin/env", "LD_DEBUG=libs", copy.string(), "--socket",
                                       mDaemon->socket(), "info"});
    EXPECT_EQ(loads.exitCode, 0) << loads.err;
    EXPECT_NE(loads.err.find("libandroid_platform"), std::string::npos) << loads.err;
    EXPECT_EQ(loads.err.find("libgst"), std::string::npos) << loads.err;

    const Result usage = run(
            "usage", {copy.string(), "record", "-o", mDir.file("moved.mp4"), "--encoder", "vp8"});
    EXPECT_EQ(usage.exitCode, 2) << usage.err;
    EXPECT_NE(usage.err.find("cannot hold VP8"), std::string::npos) << usage.err;

    const Result missing = run("missing", record);
    EXPECT_EQ(missing.exitCode, 127) << missing.err;
    EXPECT_NE(missing.err.find("rdsctl: record: cannot run the recorder " +
                               copy.parent_path().string() +
                               "/../lib/remotedesktopservice/rdsctl-record: No such file"),
              std::string::npos)
            << missing.err;

    fs::copy_file(fs::path(RDS_CLIENT_PATH).parent_path() / ".." / "lib" / "remotedesktopservice" /
                          "rdsctl-record",
                  recorder);
    fs::permissions(recorder, fs::perms::owner_read | fs::perms::owner_write);
    const Result notRunnable = run("not-runnable", record);
    // Without any execute bit, not even root may run it.
    EXPECT_EQ(notRunnable.exitCode, 126) << notRunnable.err;
    EXPECT_NE(notRunnable.err.find("Permission denied"), std::string::npos) << notRunnable.err;
    EXPECT_NE(access(mDir.file("moved.mkv").c_str(), F_OK), 0);

    fs::permissions(recorder, fs::perms::owner_all);
    const Result recorded = run("recorded", record);
    EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
    EXPECT_GT(test::probeVideo(mDir.file("moved.mkv")).frames, 0);
}

}  // namespace
}  // namespace rds::e2e
