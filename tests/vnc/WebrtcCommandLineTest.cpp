// What rdsvnc refuses to start with on the WebRTC path: a relay over UDP (libnice 0.1.21 aborts
// the process on UDP relay pairs), ICE servers without WebRTC, and a TURN password file that is
// not a small regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vnc/VncOptions.h"

namespace rds {
namespace {

// No bridge is started: the tests call the argument parser in this process. The files are real
// because the parser reads the password file itself.
class WebrtcCommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/rds-webrtc-options-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        // The line end is there on purpose: the accepted case expects the password without it.
        std::ofstream(mDir + "/turn") << "secret\n";
        ASSERT_EQ(mkfifo((mDir + "/fifo").c_str(), 0600), 0);
    }
    // rmdir removes only an empty directory, so both files go first.
    void TearDown() override {
        unlink((mDir + "/turn").c_str());
        unlink((mDir + "/fifo").c_str());
        rmdir(mDir.c_str());
    }
    // args is a copy, so the program name can be put in front, where argv has it, without touching
    // the caller's list.
    VncCommandLine parse(std::vector<std::string> args) {
        args.insert(args.begin(), "rdsvnc");
        return parseVncArguments(args, mDir);
    }
    std::string mDir;
};

TEST_F(WebrtcCommandLineTest, RefusesWhatCannotBeServedSafely) {
    const std::string turn = mDir + "/turn";
    struct Case {
        std::vector<std::string> args;
        const char* says;  // nullptr: accepted
    };
    const Case cases[] = {
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-user", "rds",
              "--turn-password-file", turn},
             nullptr},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478", "--turn-user", "rds",
              "--turn-password-file", turn},
             "a relay over UDP is refused"},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=udp", "--turn-user", "rds",
              "--turn-password-file", turn},
             "a relay over UDP is refused"},
            {{"--stun", "stun:192.0.2.1:3478"}, "give --webrtc too"},
            {{"--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-user", "rds",
              "--turn-password-file", turn},
             "give --webrtc too"},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-user", "rds",
              "--turn-password-file", mDir + "/fifo"},
             "it is a FIFO"},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-user", "rds",
              "--turn-password-file", "/dev/zero"},
             "it is a character device"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const VncCommandLine parsed = parse(c.args);
        if (c.says == nullptr) {
            EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kRun) << parsed.error;
            // Shows that the file was really read, not just accepted.
            EXPECT_EQ(parsed.bridge.webrtc.turnPassword, "secret");
        } else {
            EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kError);
            EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
        }
    }
}

// The empty list still carries the program name that parse adds, so this is rdsvnc run with no
// arguments.
TEST_F(WebrtcCommandLineTest, IsOffUnlessAskedFor) {
    EXPECT_FALSE(parse({}).bridge.webrtc.enabled);
    EXPECT_TRUE(parse({"--webrtc"}).bridge.webrtc.enabled);
}

}  // namespace
}  // namespace rds
