// The daemon's own log: logcat's threadtime lines, a level below which nothing is written, and
// logcat's filter specs per tag.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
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

// A stream socket, and sock's address for it to bind or connect to.
android::base::unique_fd socketFor(const std::string& sock, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    std::strncpy(address->sun_path, sock.c_str(), sizeof address->sun_path - 1);
    return android::base::unique_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// A connection at sock that sends a frame header promising more than any frame may hold.
void sendOversizedFrame(const std::string& sock) {
    sockaddr_un address;
    const android::base::unique_fd fd = socketFor(sock, &address);
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uint8_t header[] = {0xff, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(send(fd, header, sizeof header, MSG_NOSIGNAL), ssize_t(sizeof header));
    char byte;
    // The daemon shuts the connection down once it has logged why.
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
}

// A socket file that nothing listens on, as a killed daemon leaves it.
void leaveStaleSocket(const std::string& sock) {
    sockaddr_un address;
    const android::base::unique_fd fd = socketFor(sock, &address);
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

// The service's routine ERROR lines (a capture's steps, the gate's refusals) go with its tag's
// filter, while the other tags keep --log-level's warnings and errors.
TEST(DaemonLogTest, FilterSilencesTheServiceTagAlone) {
    const char* const filters[] = {nullptr, "RemoteDesktopService:F", "*:W RemoteDesktopService:S"};
    for (const char* filter : filters) {
        SCOPED_TRACE(filter != nullptr ? filter : "no filter");
        RuntimeDir dir;
        Client client(dir);
        leaveStaleSocket(dir.file("rds.sock"));
        std::vector<std::string> args = {"--log-level", "warn"};
        if (filter != nullptr) args.insert(args.end(), {"--log-filter", filter});
        Daemon daemon(dir, args);
        ASSERT_TRUE(daemon.waitReady()) << daemon.log();
        ASSERT_EQ(client.run({"--socket", daemon.socket(), "capture", "-o", dir.file("a.png")})
                          .exitCode,
                  0);
        ASSERT_EQ(client.run({"--socket", daemon.socket(), "stop"}).exitCode, 4);
        sendOversizedFrame(daemon.socket());
        ASSERT_EQ(daemon.stop(), 0) << daemon.log();

        const std::string log = daemon.log();
        EXPECT_NE(log.find(" W remotedesktopd: removed the stale socket"), std::string::npos)
                << log;
        EXPECT_NE(log.find(" E binder: closing the connection"), std::string::npos) << log;
        const bool service = log.find(" E RemoteDesktopService: ") != std::string::npos;
        EXPECT_EQ(service, filter == nullptr) << log;
        EXPECT_EQ(log.find(" I "), std::string::npos) << log;
    }
}

// logrotate's way: the log renamed away, then SIGHUP. The lines before it stay in the renamed
// file, those after it go to a new file at the path, and none is split between the two.
TEST(DaemonLogTest, HangupReopensTheLogAtItsPath) {
    RuntimeDir dir;
    Client client(dir);
    const std::string logPath = dir.file("daemon.log");
    const std::string rotated = logPath + ".1";
    Daemon daemon(dir, {"--log", logPath});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    ASSERT_EQ(std::rename(logPath.c_str(), rotated.c_str()), 0);
    daemon.child().signal(SIGHUP);
    // The daemon's answer to the signal is its first line in the new file.
    bool reopened = false;
    for (int i = 0; i < 500 && !reopened; ++i) {
        reopened = readFile(logPath).find("on SIGHUP") != std::string::npos;
        if (!reopened) usleep(10 * 1000);
    }
    ASSERT_TRUE(reopened) << readFile(rotated);
    ASSERT_EQ(client.run({"--socket", daemon.socket(), "info"}).exitCode, 0);
    ASSERT_EQ(daemon.stop(), 0);

    const std::string before = readFile(rotated);
    const std::string after = readFile(logPath);
    EXPECT_NE(before.find("RemoteDesktopService started"), std::string::npos) << before;
    EXPECT_EQ(before.find("on SIGHUP"), std::string::npos) << before;
    EXPECT_NE(after.find("stopped"), std::string::npos) << after;
    const std::regex line("[0-9-]{5} [0-9:]{8}\\.[0-9]{3} +[0-9]+ +[0-9]+ [VDIWEF] [^:]+: .*");
    for (const std::string* text : {&before, &after}) {
        for (const std::string& l : linesOf(*text)) EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
}

}  // namespace
}  // namespace rds::e2e
