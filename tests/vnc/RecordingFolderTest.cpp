// The recordings' folder on its own: names made from what a peer controls stay plain names in
// the folder, a name taken twice gets a number, and the index read again knows what it named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "vnc/VncOptions.h"
#include "vnc/record/RecordingFolder.h"

namespace rds {
namespace {

// Gives each test a new, empty folder under /tmp and removes it with all that the test put there,
// so names and index lines cannot carry over from one test to the next.
class RecordingFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/rds-recording-folder.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }
    std::string mDir;
};

TEST_F(RecordingFolderTest, NamesArePlainNamesInTheFolder) {
    std::string error;
    std::unique_ptr<RecordingFolder> folder = RecordingFolder::open(mDir, 1 << 20, &error);
    ASSERT_NE(folder, nullptr) << error;
    // A fixed start makes the names exact: 1766683812345 ms after the epoch is 2025-12-25
    // 17:30:12.345 UTC.
    const auto start =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(1766683812345));
    // Colons, slashes, quotes, backslashes and newlines turn into '-', so "::1" gives "--1". An
    // address that begins with a dot gets an x in front, and an empty one becomes x alone. The
    // order matters: the last case repeats the first address at the same start, finds that name
    // taken and gets "-2".
    const struct {
        const char* address;
        const char* expected;
    } cases[] = {
            {"127.0.0.1", "20251225T173012.345Z_127.0.0.1_vnc-none.mkv"},
            {"::1", "20251225T173012.345Z_--1_vnc-none.mkv"},
            {"../../etc/passwd", "20251225T173012.345Z_x..-..-etc-passwd_vnc-none.mkv"},
            {"", "20251225T173012.345Z_x_vnc-none.mkv"},
            {"a\nb\"c\\", "20251225T173012.345Z_a-b-c-_vnc-none.mkv"},
            {"127.0.0.1", "20251225T173012.345Z_127.0.0.1_vnc-none-2.mkv"},
    };
    for (const auto& c : cases) {
        std::string name;
        android::base::unique_fd fd =
                folder->create({c.address, "vnc", "none"}, start, &name, &error);
        ASSERT_TRUE(fd.ok()) << error;
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(RecordingFolder::isRecordingName(name)) << name;
        struct stat st;
        EXPECT_EQ(stat((mDir + "/" + name).c_str(), &st), 0) << name;
    }
    // An address of 500 characters would pass the 255 bytes that Linux file systems commonly allow
    // for a name, so the name has to be cut for the file to be created at all.
    const std::string longAddress(500, '1');
    std::string name;
    ASSERT_TRUE(folder->create({longAddress, "vnc", "none"}, start, &name, &error).ok());
    EXPECT_LE(name.size(), 160u);
    // Each name breaks a rule of its own: empty, leading dot, slash, a way out of the folder,
    // another extension, a space, and nothing before the extension.
    for (const char* bad : {"", ".hidden.mkv", "a/b.mkv", "../x.mkv", "x.png", "a b.mkv", ".mkv"}) {
        EXPECT_FALSE(RecordingFolder::isRecordingName(bad)) << bad;
    }
}

// Reopened, the folder counts what its index named and did not remove toward the bound.
TEST_F(RecordingFolderTest, TheIndexReadAgainKeepsTheBound) {
    std::string error;
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> names;
    {
        // The folder object goes at the end of this block, so the one opened after it can know
        // these recordings only from what is on disk.
        std::unique_ptr<RecordingFolder> folder = RecordingFolder::open(mDir, 1 << 20, &error);
        ASSERT_NE(folder, nullptr) << error;
        for (int i = 0; i < 3; ++i) {
            std::string name;
            android::base::unique_fd fd = folder->create(
                    {"10.0.0." + std::to_string(i), "webrtc", "password"}, now, &name, &error);
            ASSERT_TRUE(fd.ok()) << error;
            const std::string bytes(400 * 1024, 'x');
            // The file really holds the 409600 bytes that end.bytes reports below, so the index
            // and the disk agree on the size.
            ASSERT_EQ(write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
            RecordingEnd end;
            end.file = name;
            end.viewer = {"10.0.0." + std::to_string(i), "webrtc", "password"};
            // All three share one start, so their times do not tell which is the oldest; names[0]
            // is the one created and ended first.
            end.start = end.end = now;
            end.bytes = bytes.size();
            ASSERT_TRUE(folder->ended(end, &error)) << error;
            names.push_back(name);
        }
    }
    std::unique_ptr<RecordingFolder> again = RecordingFolder::open(mDir, 1 << 20, &error);
    ASSERT_NE(again, nullptr) << error;
    int removed = 0;
    // The first argument is the size of what is still being recorded, here nothing; the second
    // receives how many files this call removed.
    EXPECT_TRUE(again->trim(0, &removed, &error)) << error;
    // 1200 KiB against 1 MiB: the oldest goes, the two others fit.
    EXPECT_EQ(removed, 1);
    EXPECT_NE(access((mDir + "/" + names[0]).c_str(), F_OK), 0);
    EXPECT_EQ(access((mDir + "/" + names[1]).c_str(), F_OK), 0);
    // Live bytes that fill the bound alone take every older recording, and do not fit.
    EXPECT_FALSE(again->trim(2 << 20, &removed, &error));
    // Two and not three: trim sets the count afresh and does not add to that of the call before.
    EXPECT_EQ(removed, 2);
    // Not fitting is told by the false result alone; error stays empty because no operation
    // failed.
    EXPECT_EQ(error, "");
    std::ifstream index(mDir + "/index.jsonl");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"viewer\":\"10.0.0.2\",\"path\":\"webrtc\",\"auth\":\"password\""),
              std::string::npos)
            << text;
    // A removal is written as a line of its own, which lets a later open leave that file out of
    // its sum.
    EXPECT_NE(text.find("{\"removed\":\"" + names[0] + "\""), std::string::npos) << text;
}

// K, M and G are powers of 1024 and the least bound is 1048576 bytes, so 1048575 is refused for
// one byte. A T suffix, a fraction, a sign and a suffix without a number are refused too. The 2G
// case is cast because 2 << 30 does not fit in an int.
TEST(RecordOptionsTest, TakesABoundInBytesOfAtLeastAMebibyte) {
    const struct {
        const char* value;
        uint64_t bytes;  // 0: refused
    } cases[] = {{"1M", 1 << 20},    {"1048576", 1 << 20}, {"2G", uint64_t(2) << 30},
                 {"4096K", 4 << 20}, {"1048575", 0},       {"1K", 0},
                 {"0", 0},           {"-1M", 0},           {"1T", 0},
                 {"M", 0},           {"1.5G", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const VncCommandLine parsed = parseVncArguments(
                {"rdsvnc", "--record-dir", "/recordings", "--record-max-bytes", c.value}, "/web");
        if (c.bytes == 0) {
            EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kError);
        } else {
            ASSERT_EQ(parsed.outcome, OptionParser::Outcome::kRun) << parsed.error;
            EXPECT_EQ(parsed.bridge.record.maxBytes, c.bytes);
            EXPECT_EQ(parsed.bridge.record.dir, "/recordings");
        }
    }
    EXPECT_EQ(parseVncArguments({"rdsvnc"}, "/web").bridge.record.dir, "");
}

}  // namespace
}  // namespace rds
