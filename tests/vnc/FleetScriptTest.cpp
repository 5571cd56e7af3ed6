// scripts/fleet.sh as an operator runs it, to a first frame in headless Chromium through the
// broker and the relay (the page kept to the relay with ?ice=relay), and the fleet page's
// behaviour on the way: the device-password form hidden while a stream plays, a lost stream
// opened again by itself, a stream that the device ended closed with Close, and one retried
// with Retry. Then Ctrl-C (SIGINT) stops the script, and nothing that it started is left.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include <dirent.h>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "Loopback.h"
#include "Namespaces.h"
#include "VncProcesses.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

bool canBind(int port, int type) {
    const android::base::unique_fd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The first of four free loopback ports in a row, as --ports takes them (the third, the
// relay's, over UDP too); 0 when none came in twenty tries.
int fourFreePorts() {
    for (int tries = 0; tries < 20; ++tries) {
        const int base = unusedPort();
        if (base == 0 || base > 65532) continue;
        bool free = canBind(base + 2, SOCK_DGRAM);
        for (int p = base; free && p < base + 4; ++p) free = canBind(p, SOCK_STREAM);
        if (free) return base;
    }
    return 0;
}

std::string match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// The processes of session sid (the script's, which setsid made), read from /proc.
std::vector<std::string> sessionMembers(pid_t sid) {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent, group, session;
        fields >> state >> parent >> group >> session;
        if (session == std::to_string(sid) && state != "Z") {
            found.push_back(name + " " + readFile("/proc/" + name + "/comm"));
        }
    }
    closedir(proc);
    return found;
}

class FleetScriptTest : public ::testing::Test {
  protected:
    RuntimeDir mDir;
};

TEST_F(FleetScriptTest, OneCommandToAFleetWhosePageShowsADeviceThroughTheRelayAndBehaves) {
    const int base = fourFreePorts();
    ASSERT_NE(base, 0);
    // The run's folder inside the test's.
    setenv("TMPDIR", mDir.path().c_str(), 1);
    const std::string bin =
            std::string(RDS_VNC_PATH).substr(0, std::string(RDS_VNC_PATH).rfind('/'));
    Child fleet({"/usr/bin/setsid", "/bin/bash", RDS_SOURCE_DIR "/scripts/fleet.sh", "--ports",
                 std::to_string(base), "--no-browser", "--bin", bin},
                outputs(mDir, "fleet"));
    unsetenv("TMPDIR");
    ASSERT_TRUE(waitUntil(
            [&] {
                return fleet.out().find("Logs are in") != std::string::npos || !fleet.running();
            },
            120s));
    const std::string said = fleet.out();
    ASSERT_NE(said.find("Logs are in"), std::string::npos) << said << fleet.err();
    const std::string url = match(said, "fleet page +(http\\S+)");
    const std::string alice = match(said, "alice@ops +password (\\S+)");
    const std::string guarded = match(said, "dev-2 \\(device password (\\S+)\\)");
    const std::string spki = match(said, "--ignore-certificate-errors-spki-list=(\\S+)");
    ASSERT_FALSE(url.empty() || alice.empty() || guarded.empty() || spki.empty()) << said;

    setenv("RDS_FLEET_SPKI", spki.c_str(), 1);
    setenv("RDS_GUARDED", ("dev-2:" + guarded).c_str(), 1);
    Child page({RDS_NODE_PATH, RDS_FLEET_SCRIPT, url + "&ice=relay", mDir.file("alice"),
                mDir.file("alice.profile"), "alice@ops", alice, "dev-1,dev-2", "behave", "dev-1",
                "150"},
               outputs(mDir, "page"));
    unsetenv("RDS_GUARDED");
    const int status = page.wait(170s);
    const std::string events = page.out();
    const std::string logs = match(said, "Logs are in (\\S+) ");
    EXPECT_EQ(status, 0) << events << page.err() << readFile(logs + "/dev-1/rdsvnc.log");

    EXPECT_TRUE(std::regex_search(events, std::regex("\"(local|remote)\":\"relay\""))) << events;
    EXPECT_TRUE(std::regex_search(events, std::regex("\"framesDecoded\":[1-9]"))) << events;
    EXPECT_NE(events.find(R"("form":"none")"), std::string::npos)
            << "the device-password form shows while the stream plays: " << events;
    EXPECT_NE(events.find(R"("event":"reopened")"), std::string::npos)
            << "a lost stream was not opened again: " << events;
    EXPECT_NE(events.find(R"({"event":"closed","viewer":"hidden"})"), std::string::npos)
            << "Close left an ended stream on the screen: " << events;
    EXPECT_NE(events.find(R"("event":"retried")"), std::string::npos)
            << "Retry did not bring an ended stream back: " << events << page.err();
    Image picture;
    std::string error;
    if (readPng(mDir.file("alice.png"), &picture, &error)) {
        expectTestCard(picture, 40, "the fleet page's video");
    } else {
        ADD_FAILURE() << error;
    }
    std::printf("fleet.sh's page, open to first frame through the broker and relay: %s ms\n",
                match(events, "\"openToFirstFrameMs\":([0-9.]+)").c_str());

    // Ctrl-C: the script stops what it started, with bounded waits, and exits 0.
    fleet.signal(SIGINT);
    EXPECT_EQ(fleet.wait(60s), 0) << fleet.out() << fleet.err();
    std::vector<std::string> left;
    waitUntil(
            [&] {
                left = sessionMembers(fleet.pid());
                return left.empty();
            },
            5s);
    for (const std::string& p : left) ADD_FAILURE() << "left running: " << p;
    // Its secrets go with it; the logs stay.
    EXPECT_NE(access((logs + "/mosquitto.log").c_str(), F_OK), -1) << logs;
    EXPECT_EQ(access((logs + "/turn-secret").c_str(), F_OK), -1);
    EXPECT_EQ(access((logs + "/ca.key").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace rds::e2e
