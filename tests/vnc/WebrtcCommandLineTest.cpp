// What rdsvnc refuses to start with on the WebRTC path: a relay over UDP (libnice 0.1.21 aborts
// the process on UDP relay pairs), ICE servers without WebRTC, a TURN password or secret file
// that is not a small regular file, and a secret that cannot mint what the relay takes.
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
            // A secret shared with the relay mints each session's credentials in place of a
            // password, never beside one, and names no identity the relay would misread.
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-secret-file", turn,
              "--turn-password-file", turn},
             "give one"},
            {{"--webrtc", "--turn-secret-file", turn}, "--turn-secret-file needs --turn"},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-secret-file", turn,
              "--turn-user", "a:b"},
             "has no ':'"},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-user", "rds",
              "--turn-password-file", turn, "--turn-ttl", "60"},
             "--turn-ttl is for"},
            {{"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-secret-file",
              "/dev/zero"},
             "it is a character device"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const VncCommandLine parsed = parse(c.args);
        if (c.says == nullptr) {
            EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kRun) << parsed.error;
            EXPECT_EQ(parsed.bridge.webrtc.turnPassword, "secret");
        } else {
            EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kError);
            EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
        }
    }
}

TEST_F(WebrtcCommandLineTest, TakesASecretSharedWithTheRelay) {
    const std::string turn = mDir + "/turn";
    const VncCommandLine minted = parse({"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp",
                                         "--turn-secret-file", turn});
    ASSERT_EQ(minted.outcome, OptionParser::Outcome::kRun) << minted.error;
    EXPECT_EQ(minted.bridge.webrtc.turnSecret, "secret");
    EXPECT_TRUE(minted.bridge.webrtc.turnPassword.empty());
    EXPECT_EQ(minted.bridge.webrtc.turnUser, "rdsvnc");
    EXPECT_EQ(minted.bridge.webrtc.turnTtlSeconds, 330);

    const VncCommandLine named =
            parse({"--webrtc", "--turn", "turn:192.0.2.1:3478?transport=tcp", "--turn-secret-file",
                   turn, "--turn-user", "dev-1", "--turn-ttl", "5"});
    ASSERT_EQ(named.outcome, OptionParser::Outcome::kRun) << named.error;
    EXPECT_EQ(named.bridge.webrtc.turnUser, "dev-1");
    EXPECT_EQ(named.bridge.webrtc.turnTtlSeconds, 5);
}

// The empty list still carries the program name that parse adds, so this is rdsvnc run with no
// arguments.
TEST_F(WebrtcCommandLineTest, IsOffUnlessAskedFor) {
    EXPECT_FALSE(parse({}).bridge.webrtc.enabled);
    EXPECT_TRUE(parse({"--webrtc"}).bridge.webrtc.enabled);
}

}  // namespace
}  // namespace rds
