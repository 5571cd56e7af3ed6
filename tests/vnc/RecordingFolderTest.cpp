// The recordings' folder on its own: names made from what a peer controls stay plain names in
// the folder, a name taken twice gets a number, the index read again knows what it named, and
// the count of recordings and the index's size have bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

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
    std::unique_ptr<RecordingFolder> folder = RecordingFolder::open(mDir, 1 << 20, 1000, &error);
    ASSERT_NE(folder, nullptr) << error;
    const auto start =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(1766683812345));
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
    const std::string longAddress(500, '1');
    std::string name;
    ASSERT_TRUE(folder->create({longAddress, "vnc", "none"}, start, &name, &error).ok());
    EXPECT_LE(name.size(), 160u);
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
        std::unique_ptr<RecordingFolder> folder =
                RecordingFolder::open(mDir, 1 << 20, 1000, &error);
        ASSERT_NE(folder, nullptr) << error;
        for (int i = 0; i < 3; ++i) {
            std::string name;
            android::base::unique_fd fd = folder->create(
                    {"10.0.0." + std::to_string(i), "webrtc", "password"}, now, &name, &error);
            ASSERT_TRUE(fd.ok()) << error;
            const std::string bytes(400 * 1024, 'x');
            ASSERT_EQ(write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
            RecordingEnd end;
            end.file = name;
            end.viewer = {"10.0.0." + std::to_string(i), "webrtc", "password"};
            end.start = end.end = now;
            end.bytes = bytes.size();
            ASSERT_TRUE(folder->ended(end, &error)) << error;
            names.push_back(name);
        }
    }
    std::unique_ptr<RecordingFolder> again = RecordingFolder::open(mDir, 1 << 20, 1000, &error);
    ASSERT_NE(again, nullptr) << error;
    RecordingFolder::Trimmed removed;
    EXPECT_TRUE(again->trim(0, 0, &removed, &error)) << error;
    // 1200 KiB against 1 MiB: the oldest goes, the two others fit.
    EXPECT_EQ(removed.forBytes, 1);
    EXPECT_NE(access((mDir + "/" + names[0]).c_str(), F_OK), 0);
    EXPECT_EQ(access((mDir + "/" + names[1]).c_str(), F_OK), 0);
    // Live bytes that fill the bound alone take every older recording, and do not fit.
    EXPECT_FALSE(again->trim(2 << 20, 1, &removed, &error));
    EXPECT_EQ(removed.forBytes, 2);
    EXPECT_EQ(error, "");
    std::ifstream index(mDir + "/index.jsonl");
    std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"viewer\":\"10.0.0.2\",\"path\":\"webrtc\",\"auth\":\"password\""),
              std::string::npos)
            << text;
    EXPECT_NE(text.find("{\"removed\":\"" + names[0] + "\""), std::string::npos) << text;
}

// A recording of the folder, made and ended as ViewerRecordings does.
std::string record(RecordingFolder& folder, const std::string& address, size_t bytes) {
    std::string error;
    std::string name;
    const auto now = std::chrono::system_clock::now();
    android::base::unique_fd fd = folder.create({address, "vnc", "none"}, now, &name, &error);
    EXPECT_TRUE(fd.ok()) << error;
    const std::string content(bytes, 'x');
    EXPECT_EQ(write(fd.get(), content.data(), content.size()), ssize_t(content.size()));
    RecordingEnd end;
    end.file = name;
    end.viewer = {address, "vnc", "none"};
    end.start = end.end = now;
    end.bytes = bytes;
    EXPECT_TRUE(folder.ended(end, &error)) << error;
    return name;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        out.push_back(text.substr(at, end - at));
    }
    // A last line without its newline is kept as it is, so that a test sees it.
    if (at < text.size()) out.push_back(text.substr(at) + "<cut>");
    return out;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Small recordings by the thousand stay within --record-max-files, those being written
// counting toward it, and the index, written anew from time to time, within its own bound:
// each of its lines whole, naming only recordings that are still there or their removal.
TEST_F(RecordingFolderTest, ManySmallRecordingsKeepTheCountAndTheIndexBounded) {
    std::string error;
    std::unique_ptr<RecordingFolder> folder = RecordingFolder::open(mDir, 1 << 20, 5, &error);
    ASSERT_NE(folder, nullptr) << error;
    std::vector<std::string> names;
    uint64_t largestIndex = 0;
    for (int i = 0; i < 1045; ++i) {
        names.push_back(record(*folder, "10.0.0." + std::to_string(i % 250), 173));
        RecordingFolder::Trimmed removed;
        ASSERT_TRUE(folder->trim(0, 0, &removed, &error)) << error;
        EXPECT_EQ(removed.forBytes, 0);
        EXPECT_EQ(removed.forFiles, i < 5 ? 0 : 1);
        largestIndex = std::max<uint64_t>(largestIndex, folder->indexBytes());
    }
    // 1045 lines of recordings and 1040 of removals, some 350 KB, had it never been trimmed.
    EXPECT_LE(largestIndex, RecordingFolder::kIndexSlack + 4096);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(exists(mDir + "/" + names[i]), i >= names.size() - 5) << names[i];
    }
    // Since it was last written anew: the lines of recordings, each either still there or
    // removed by a line after it.
    std::vector<std::string> named;
    std::set<std::string> removals;
    for (const std::string& line : lines(mDir + "/" + RecordingFolder::kIndex)) {
        ASSERT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << line;
        const size_t from = line.find(":\"") + 2;
        const std::string name = line.substr(from, line.find('"', from) - from);
        ASSERT_TRUE(RecordingFolder::isRecordingName(name)) << line;
        if (line.rfind("{\"removed\":", 0) == 0) {
            removals.insert(name);
        } else {
            named.push_back(name);
        }
    }
    EXPECT_LT(named.size(), 300u);
    for (const std::string& name : named) {
        EXPECT_NE(exists(mDir + "/" + name), removals.count(name) == 1) << name;
    }
    EXPECT_FALSE(exists(mDir + "/" + RecordingFolder::kNewIndex));

    // Reopened, it knows the same five; one being written leaves room for four.
    std::unique_ptr<RecordingFolder> again = RecordingFolder::open(mDir, 1 << 20, 5, &error);
    ASSERT_NE(again, nullptr) << error;
    RecordingFolder::Trimmed removed;
    ASSERT_TRUE(again->trim(0, 1, &removed, &error)) << error;
    EXPECT_EQ(removed.forFiles, 1);
    EXPECT_FALSE(exists(mDir + "/" + names[names.size() - 5]));
    EXPECT_TRUE(exists(mDir + "/" + names[names.size() - 4]));
}

// A crash in the middle of an index line leaves it cut short; the next recording's line is one
// of its own all the same, so that both are known, and trimmed, after the next start.
TEST_F(RecordingFolderTest, ALineCutShortDoesNotSwallowTheNext) {
    const std::string cut = "20200101T000000.000Z_10.0.0.1_vnc-none.mkv";
    std::ofstream(mDir + "/" + cut) << std::string(173, 'x');
    std::ofstream(mDir + "/" + RecordingFolder::kIndex)
            << "{\"file\":\"" << cut << "\",\"start\":\"2020-01-01T00:00:00.000Z\",\"fra";
    std::string error;
    std::string next;
    {
        std::unique_ptr<RecordingFolder> folder =
                RecordingFolder::open(mDir, 1 << 20, 1000, &error);
        ASSERT_NE(folder, nullptr) << error;
        next = record(*folder, "10.0.0.2", 173);
    }
    const std::vector<std::string> index = lines(mDir + "/" + RecordingFolder::kIndex);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0], "{\"file\":\"" + cut + "\",\"error\":\"its index line was cut short\"}");
    EXPECT_EQ(index[1].rfind("{\"file\":\"" + next + "\"", 0), 0u) << index[1];

    std::unique_ptr<RecordingFolder> again = RecordingFolder::open(mDir, 1 << 20, 1, &error);
    ASSERT_NE(again, nullptr) << error;
    RecordingFolder::Trimmed removed;
    ASSERT_TRUE(again->trim(0, 0, &removed, &error)) << error;
    EXPECT_EQ(removed.forFiles, 1);
    EXPECT_FALSE(exists(mDir + "/" + cut));
    EXPECT_TRUE(exists(mDir + "/" + next));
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

TEST(RecordOptionsTest, TakesABoundOnTheCountOfRecordings) {
    const struct {
        const char* value;
        size_t files;  // 0: refused
    } cases[] = {{"1", 1},  {"20", 20},    {"100000", 100000}, {"0", 0},
                 {"-3", 0}, {"100001", 0}, {"1K", 0},          {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const VncCommandLine parsed = parseVncArguments(
                {"rdsvnc", "--record-dir", "/recordings", "--record-max-files", c.value}, "/web");
        if (c.files == 0) {
            EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kError);
        } else {
            ASSERT_EQ(parsed.outcome, OptionParser::Outcome::kRun) << parsed.error;
            EXPECT_EQ(parsed.bridge.record.maxFiles, c.files);
        }
    }
    EXPECT_EQ(parseVncArguments({"rdsvnc"}, "/web").bridge.record.maxFiles, 1000u);
}

}  // namespace
}  // namespace rds
