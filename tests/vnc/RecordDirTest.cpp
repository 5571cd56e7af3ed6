// rdsvnc --record-dir with real viewers: every stay is a file of its own that ffprobe decodes
// to the frames the index says, the test card first; a full disk ends a recording and not the
// viewer; --record-max-bytes and --record-max-files remove the oldest recordings that the index
// names and nothing else in the folder, and a line of the index cut short swallows no other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "VideoFile.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

class RecordDirTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (mMounted) umount2(mRecordings.c_str(), MNT_DETACH);
    }
    void makeFolder() { ASSERT_EQ(mkdir(mRecordings.c_str(), 0750), 0); }
    // The index's lines that name a recording (not a removal).
    std::vector<std::string> recordings() {
        std::vector<std::string> lines;
        std::istringstream index(readFile(mRecordings + "/index.jsonl"));
        std::string line;
        while (std::getline(index, line)) {
            if (line.find("{\"file\":") == 0) lines.push_back(line);
        }
        return lines;
    }
    static std::string field(const std::string& line, const std::string& name) {
        const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|([0-9]+))");
        std::smatch match;
        if (!std::regex_search(line, match, pattern)) return "";
        return match[2].matched ? match[2].str() : match[3].str();
    }
    void writeFile(const std::string& path, size_t bytes) {
        std::ofstream(path) << std::string(bytes, 'x');
    }

    RuntimeDir mDir;
    std::string mRecordings = mDir.file("recordings");
    bool mMounted = false;
};

// Two VNC viewers one after the other and one beside them, with a password: three files, each
// named by its start, address and authentication, each decoding to the frames its index line
// counts, at the session's size, the test card first.
TEST_F(RecordDirTest, RecordsEachViewersStay) {
    makeFolder();
    const std::string password = mDir.file("password");
    std::ofstream(password) << "secret\n";
    Daemon daemon(mDir, {"--panel", "320x240"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(),
                     {"--record-dir", mRecordings, "--password-file", password});
    ASSERT_TRUE(bridge.waitReady());
    Child beside =
            spawnViewer(mDir, bridge.port(), {"--password-file", password, "--seconds", "4"});
    for (int i = 0; i < 2; ++i) {
        const Result r =
                runViewer(mDir, bridge.port(), {"--password-file", password, "--seconds", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err << bridge.log();
    }
    EXPECT_EQ(beside.wait(30s), 0);
    ASSERT_TRUE(waitUntil([&] { return recordings().size() == 3; }, 20s)) << bridge.log();
    const std::regex name(
            "[0-9]{8}T[0-9]{6}\\.[0-9]{3}Z_127\\.0\\.0\\.1_vnc-password(-[0-9]+)?\\.mkv");
    for (const std::string& line : recordings()) {
        SCOPED_TRACE(line);
        const std::string file = field(line, "file");
        EXPECT_TRUE(std::regex_match(file, name)) << file;
        EXPECT_EQ(field(line, "viewer"), "127.0.0.1");
        EXPECT_EQ(field(line, "path"), "vnc");
        EXPECT_EQ(field(line, "auth"), "password");
        EXPECT_EQ(field(line, "dropped"), "0");
        EXPECT_EQ(line.find("\"error\""), std::string::npos);
        EXPECT_LT(field(line, "start"), field(line, "end"));
        const std::string path = mRecordings + "/" + file;
        const test::VideoFacts facts = test::probeVideo(path);
        EXPECT_TRUE(facts.decoded) << facts.errors;
        EXPECT_EQ(facts.errors, "");
        EXPECT_EQ(facts.codec, "h264");
        EXPECT_EQ(facts.width, 320);
        EXPECT_EQ(facts.height, 240);
        EXPECT_EQ(std::to_string(facts.frames), field(line, "frames"));
        EXPECT_GT(facts.frames, 5);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(std::to_string(st.st_size), field(line, "bytes"));
        Image first;
        std::string error;
        ASSERT_TRUE(test::firstPicture(path, &first, &error)) << error;
        for (const std::string& wrong : test::cardMismatches(first, 40)) ADD_FAILURE() << wrong;
    }
}

// A browser's stay over WebRTC is recorded from the same H.264 stream that the browser gets,
// and so is a VNC viewer's beside it: two files, one named webrtc, one vnc.
TEST_F(RecordDirTest, RecordsAWebrtcPeerFromItsOwnStream) {
    makeFolder();
    Daemon daemon(mDir, {"--panel", "320x240"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--record-dir", mRecordings, "--webrtc"});
    ASSERT_TRUE(bridge.waitReady());
    Child viewer = spawnViewer(mDir, bridge.port(), {"--seconds", "3"});
    const std::string prefix = mDir.file("peer");
    Child::Options options;
    options.stdoutPath = prefix + ".out";
    options.stderrPath = prefix + ".err";
    Child browser({RDS_NODE_PATH, RDS_WEBRTC_SCRIPT,
                   "http://127.0.0.1:" + std::to_string(bridge.port()) + "/?mode=webrtc", prefix,
                   prefix + ".profile", "60", "1", "2"},
                  options);
    ASSERT_EQ(browser.wait(120s), 0) << browser.err() << bridge.log();
    EXPECT_EQ(viewer.wait(30s), 0);
    ASSERT_TRUE(waitUntil([&] { return recordings().size() == 2; }, 20s)) << bridge.log();
    std::set<std::string> paths;
    for (const std::string& line : recordings()) {
        SCOPED_TRACE(line);
        paths.insert(field(line, "path"));
        EXPECT_NE(field(line, "file").find("_127.0.0.1_" + field(line, "path") + "-none.mkv"),
                  std::string::npos);
        const std::string path = mRecordings + "/" + field(line, "file");
        const test::VideoFacts facts = test::probeVideo(path);
        EXPECT_TRUE(facts.decoded) << facts.errors;
        EXPECT_EQ(std::to_string(facts.frames), field(line, "frames"));
        EXPECT_GT(facts.frames, 0);
        EXPECT_EQ(facts.width, 320);
        Image first;
        std::string error;
        ASSERT_TRUE(test::firstPicture(path, &first, &error)) << error;
        for (const std::string& wrong : test::cardMismatches(first, 40)) ADD_FAILURE() << wrong;
    }
    EXPECT_EQ(paths, (std::set<std::string>{"vnc", "webrtc"}));
}

// A disk that fills up ends the recording, says why, and the viewer watches on to its end.
TEST_F(RecordDirTest, AFullDiskEndsTheRecordingNotTheViewer) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs that fills up needs root";
    makeFolder();
    ASSERT_EQ(mount("rds-record-dir-test", mRecordings.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k"),
              0)
            << std::strerror(errno);
    mMounted = true;
    // Every pixel changes on every frame: the disk fills within a second or two.
    Daemon daemon(mDir, {"--panel", "640x480", "--scene", "gradient"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--record-dir", mRecordings});
    ASSERT_TRUE(bridge.waitReady());
    const Result r = runViewer(mDir, bridge.port(), {"--seconds", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err << bridge.log();
    // It saw frames to the end, long after the disk was full.
    EXPECT_NE(r.out.find("progress"), std::string::npos) << r.out;
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(r.out, frames, std::regex("frames ([0-9]+) seconds"))) << r.out;
    EXPECT_GT(std::stoi(frames[1].str()), 60) << r.out;
    EXPECT_TRUE(waitUntil(
            [&] { return bridge.log().find("No space left on device") != std::string::npos; }, 20s))
            << bridge.log();
    EXPECT_NE(bridge.log().find("the viewer goes on watching"), std::string::npos) << bridge.log();
    // A second viewer is let in and served as before.
    EXPECT_EQ(runViewer(mDir, bridge.port(), {"--frames", "3"}).exitCode, 0) << bridge.log();
}

// The bound removes the oldest recording the index names, and nothing else: not a file of a
// recording's name that the index does not name, not a link the index names, not a path out
// of the folder. The recording being written ends when it fills the bound alone; its viewer
// watches on.
TEST_F(RecordDirTest, TheBoundRemovesOnlyTheOldestIndexedRecordings) {
    makeFolder();
    const std::string oldest = "20200101T000000.000Z_10.0.0.1_vnc-none.mkv";
    const std::string linked = "20200101T000001.000Z_10.0.0.1_vnc-none.mkv";
    const std::string foreign = "20200101T000002.000Z_10.0.0.1_vnc-none.mkv";
    const std::string outside = mDir.file("outside.mkv");
    writeFile(mRecordings + "/" + oldest, 600 * 1024);
    writeFile(mRecordings + "/" + foreign, 600 * 1024);
    writeFile(outside, 600 * 1024);
    ASSERT_EQ(symlink(outside.c_str(), (mRecordings + "/" + linked).c_str()), 0);
    {
        std::ofstream index(mRecordings + "/index.jsonl");
        for (const std::string& f :
             {oldest, linked, std::string("../outside.mkv"), std::string("x/../../outside.mkv")}) {
            index << "{\"file\":\"" << f << "\",\"frames\":1}\n";
        }
    }
    // Large enough that six seconds of it pass the bound: the stream is at constant quality
    // up to --bitrate, and a small gradient costs less than that.
    Daemon daemon(mDir, {"--panel", "1080x1920", "--scene", "gradient"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(
            mDir, daemon.socket(),
            {"--record-dir", mRecordings, "--record-max-bytes", "1M", "--bitrate", "4000"});
    ASSERT_TRUE(bridge.waitReady());
    const Result r = runViewer(mDir, bridge.port(), {"--seconds", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err << bridge.log();
    ASSERT_TRUE(waitUntil([&] { return recordings().size() == 5; }, 20s)) << bridge.log();

    EXPECT_NE(access((mRecordings + "/" + oldest).c_str(), F_OK), 0);
    EXPECT_NE(readFile(mRecordings + "/index.jsonl").find("{\"removed\":\"" + oldest + "\""),
              std::string::npos);
    EXPECT_EQ(access((mRecordings + "/" + foreign).c_str(), F_OK), 0);
    struct stat st;
    EXPECT_EQ(lstat((mRecordings + "/" + linked).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(access(outside.c_str(), F_OK), 0);

    const std::string line = recordings().back();
    EXPECT_LE(std::stoull(field(line, "bytes")), 1024u * 1024u + 512u * 1024u) << line;
    EXPECT_GT(std::stoull(field(line, "frames")), 0u) << line;
    EXPECT_NE(bridge.log().find("reached --record-max-bytes"), std::string::npos) << bridge.log();
    const test::VideoFacts facts = test::probeVideo(mRecordings + "/" + field(line, "file"));
    EXPECT_TRUE(facts.decoded) << facts.errors;
    EXPECT_EQ(std::to_string(facts.frames), field(line, "frames"));
}

// A folder of many small recordings, its index's last line cut short by a crash. The next
// recording's line is one of its own, and --record-max-files then keeps the newest five of all
// that the index names, that one included; every line of the index is whole.
TEST_F(RecordDirTest, TheCountIsBoundedAndACutLineSwallowsNothing) {
    makeFolder();
    std::vector<std::string> old;
    for (int i = 10; i < 22; ++i) {
        old.push_back("20200101T0000" + std::to_string(i) + ".000Z_10.0.0.1_vnc-none.mkv");
        writeFile(mRecordings + "/" + old.back(), 173);
    }
    {
        std::ofstream index(mRecordings + "/index.jsonl");
        for (size_t i = 0; i + 1 < old.size(); ++i) {
            index << "{\"file\":\"" << old[i] << "\",\"frames\":1,\"bytes\":173}\n";
        }
        index << "{\"file\":\"" << old.back() << "\",\"fra";
    }
    Daemon daemon(mDir, {"--panel", "320x240"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    auto wholeLines = [&] {
        std::vector<std::string> lines;
        std::istringstream index(readFile(mRecordings + "/index.jsonl"));
        for (std::string line; std::getline(index, line);) {
            EXPECT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << line;
            lines.push_back(line);
        }
        return lines;
    };
    std::string fresh;
    {
        VncBridge bridge(mDir, daemon.socket(), {"--record-dir", mRecordings});
        ASSERT_TRUE(bridge.waitReady());
        const Result r = runViewer(mDir, bridge.port(), {"--seconds", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err << bridge.log();
        ASSERT_TRUE(waitUntil([&] { return recordings().size() == 13; }, 20s)) << bridge.log();
        fresh = field(recordings().back(), "file");
        EXPECT_EQ(fresh.find("_127.0.0.1_vnc-none"), 20u) << recordings().back();
        EXPECT_EQ(bridge.stop(), 0) << bridge.log();
    }
    const std::vector<std::string> lines = wholeLines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[11],
              "{\"file\":\"" + old.back() + "\",\"error\":\"its index line was cut short\"}");
    EXPECT_EQ(lines.back().rfind("{\"file\":\"" + fresh + "\"", 0), 0u) << lines.back();

    VncBridge bridge(mDir, daemon.socket(),
                     {"--record-dir", mRecordings, "--record-max-files", "5"});
    ASSERT_TRUE(bridge.waitReady());
    ASSERT_TRUE(waitUntil(
            [&] {
                return bridge.log().find(
                               "removed the 8 oldest recordings to stay under "
                               "--record-max-files 5") != std::string::npos;
            },
            20s))
            << bridge.log();
    for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_EQ(access((mRecordings + "/" + old[i]).c_str(), F_OK) == 0, i >= 8) << old[i];
    }
    EXPECT_EQ(access((mRecordings + "/" + fresh).c_str(), F_OK), 0);
    const std::string index = readFile(mRecordings + "/index.jsonl");
    EXPECT_NE(index.find("{\"removed\":\"" + old[0] + "\""), std::string::npos) << index;
    EXPECT_NE(index.find("\"why\":\"--record-max-files\""), std::string::npos) << index;
    wholeLines();
}

}  // namespace
}  // namespace rds::e2e
