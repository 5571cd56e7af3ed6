// The daemon's own log: logcat's threadtime lines, and a level below which nothing is written.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "Processes.h"

namespace rds::e2e {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DaemonLogTest, LinesAreLogcatThreadtime) {
    RuntimeDir dir;
    Client client(dir);
    Daemon daemon(dir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    ASSERT_EQ(client.run({"--socket", daemon.socket(), "info"}).exitCode, 0);
    ASSERT_EQ(daemon.stop(), 0) << daemon.log();
    // "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text", the pid the daemon's own.
    const std::regex started("[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} +" +
                             std::to_string(daemon.pid()) +
                             " +[0-9]+ I RemoteDesktopService: RemoteDesktopService started "
                             "\\(pid=" +
                             std::to_string(daemon.pid()) + "\\)");
    bool found = false;
    for (const std::string& line : linesOf(daemon.log())) found |= std::regex_match(line, started);
    EXPECT_TRUE(found) << daemon.log();
}

TEST(DaemonLogTest, LevelDropsWhatIsBelowItAndLogGoesToItsFile) {
    RuntimeDir dir;
    Client client(dir);
    const std::string logPath = dir.file("daemon.log");
    Daemon daemon(dir, {"--log", logPath, "--log-level", "warn"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    ASSERT_EQ(
            client.run({"--socket", daemon.socket(), "capture", "-o", dir.file("a.png")}).exitCode,
            0);
    // A stop with no session is refused by the gate with an ERROR line, which warn keeps.
    ASSERT_EQ(client.run({"--socket", daemon.socket(), "stop"}).exitCode, 4);
    ASSERT_EQ(daemon.stop(), 0) << daemon.log();
    const std::string log = readFile(logPath);
    const std::regex line("[0-9-]{5} [0-9:]{8}\\.[0-9]{3} +[0-9]+ +[0-9]+ ([VDIWEF]) .*");
    size_t kept = 0;
    for (const std::string& text : linesOf(log)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_TRUE(match[1] == "W" || match[1] == "E" || match[1] == "F") << text;
        ++kept;
    }
    EXPECT_GT(kept, 0u) << "the refused stop's ERROR line is missing";
    EXPECT_EQ(daemon.log().find(" I RemoteDesktopService: "), std::string::npos) << daemon.log();
}

}  // namespace
}  // namespace rds::e2e
