/*
 * Starts the bridge, the native viewer and the page in a browser as child processes, and turns
 * what they print or save into values and pictures for the tests. A bridge is built first, then
 * waitReady reads its port from its output, and viewers connect to that port. Each child writes to
 * files of its own in the test's directory, which is where exit messages, JSON fields and failure
 * texts come from. The picture checks report through gtest rather than by a return value. Two
 * readers of /proc at the end tell what a process holds open and how much memory it occupies.
 */
#include "VncProcesses.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "VideoFile.h"
#include "imaging/Png.h"

namespace rds::e2e {

namespace {

std::atomic<int> gRuns{0};

// The number keeps a second run of the same program from writing over the first one's output: two
// viewers get, say, viewer-2.out and viewer-3.out.
Child::Options outputs(const RuntimeDir& dir, const std::string& name) {
    const std::string base = dir.file(name + "-" + std::to_string(++gRuns));
    Child::Options options;
    options.stdoutPath = base + ".out";
    options.stderrPath = base + ".err";
    return options;
}

}  // namespace

// Port 0 lets the system pick a free port, so tests can run side by side; the number is known only
// once waitReady has returned true.
VncBridge::VncBridge(const RuntimeDir& dir, const std::string& daemonSocket,
                     std::vector<std::string> extraArgs) {
    std::vector<std::string> argv = {RDS_VNC_PATH, "--socket", daemonSocket, "--port", "0"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    mChild = Child(argv, outputs(dir, "rdsvnc"));
}

// A bridge still running at the end of a test must stop with status 0 or the test fails. One that
// has already ended is left alone, its status unchecked here.
VncBridge::~VncBridge() {
    if (!mChild.running()) return;
    const int status = stop();
    if (status != 0) ADD_FAILURE() << "rdsvnc stopped with status " << status << "\n" << log();
}

bool VncBridge::waitReady(std::chrono::milliseconds timeout) {
    static const std::regex kReady("rdsvnc ready on \\S+ port ([0-9]+)");
    std::smatch match;
    waitUntil(
            [&] {
                const std::string out = mChild.out();
                // An early exit ends the wait too, so a bridge that refuses its arguments fails at
                // once instead of using up the timeout.
                return std::regex_search(out, match, kReady) || !mChild.running();
            },
            timeout);
    // Searched again because match points into the string it was found in, and the lambda's copy
    // is gone by now; this one lives until the port is read.
    const std::string out = mChild.out();
    if (!std::regex_search(out, match, kReady)) {
        ADD_FAILURE() << "rdsvnc did not get ready:\n" << out << log();
        return false;
    }
    mPort = std::atoi(match[1].str().c_str());
    return true;
}

int VncBridge::stop(std::chrono::milliseconds timeout) {
    mChild.signal(SIGTERM);
    return mChild.wait(timeout);
}

Child spawnViewer(const RuntimeDir& dir, int port, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {RDS_VNC_VIEWER_PATH, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, outputs(dir, "viewer"));
}

Result runViewer(const RuntimeDir& dir, int port, const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout) {
    Child child = spawnViewer(dir, port, args);
    const int code = child.wait(timeout);
    return {code, child.out(), child.err()};
}

// The value comes back as it stands in the JSON, escapes included: a\"b keeps its backslash. A
// missing field and an empty one both give an empty string.
std::string PageView::field(const std::string& name) const {
    const std::regex pattern("\"" + name + "\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::smatch match;
    return std::regex_search(json, match, pattern) ? match[1].str() : std::string();
}

// Gives -1 when the field is missing or is not a bare number right after the colon.
double PageView::number(const std::string& name) const {
    const std::regex pattern("\"" + name + "\":(-?[0-9.]+)");
    std::smatch match;
    return std::regex_search(json, match, pattern) ? std::stod(match[1].str()) : -1;
}

PageView loadPage(const RuntimeDir& dir, const std::string& url, const std::string& png,
                  const std::string& wait, const std::string& password,
                  const std::vector<std::string>& env) {
    static std::atomic<int> sRuns{0};
    const std::string base = dir.file("browser-" + std::to_string(++sRuns));
    Child::Options options;
    options.stdoutPath = base + ".out";
    options.stderrPath = base + ".err";
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    // The env entries stand between env and the program, where env takes NAME=value words as
    // settings for the child alone.
    argv.insert(argv.end(),
                {RDS_NODE_PATH, RDS_BROWSER_SCRIPT, url, png, base + ".profile", wait, "60", "1"});
    if (!password.empty()) argv.push_back(password);
    Child browser(argv, options);
    PageView view;
    view.exitCode = browser.wait(120s);
    view.json = browser.out();
    view.err = browser.err();
    return view;
}

// Cuts the canvas out of the page's screenshot. The position is rounded and the size cut down: x
// 10.6 becomes 11, width 300.7 becomes 300. A failed check returns early with canvas untouched, so
// callers must look for a fatal failure before using it.
void pageCanvas(const PageView& view, const std::string& png, Image* canvas) {
    Image shot;
    std::string error;
    ASSERT_TRUE(readPng(png, &shot, &error)) << error;
    const int x = int(view.number("x") + 0.5);
    const int y = int(view.number("y") + 0.5);
    const int width = int(view.number("width"));
    const int height = int(view.number("height"));
    ASSERT_GT(width, 100) << view.json;
    ASSERT_LE(x + width, shot.width());
    ASSERT_LE(y + height, shot.height());
    *canvas = Image(width, height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) canvas->at(col, row) = shot.at(x + col, y + row);
    }
}

void expectTestCard(const Image& picture, int tolerance, const std::string& what) {
    // Each mismatch is a failure of its own and none stops the test, so one run shows all the
    // wrong probes.
    for (const std::string& wrong : test::cardMismatches(picture, tolerance)) {
        ADD_FAILURE() << what << ": " << wrong;
    }
}

void expectViewersSeeTestCard(const RuntimeDir& dir, VncBridge& bridge, int width, int height,
                              const std::string& serverFormat) {
    for (const char* native : {"1", "0"}) {
        const std::string png = dir.file(std::string("viewer-native") + native + ".png");
        // A few frames in, so that the picture is a whole frame of the running session.
        const Result r =
                runViewer(dir, bridge.port(), {"--native", native, "--frames", "3", "--out", png});
        ASSERT_EQ(r.exitCode, 0) << r.err << bridge.log();
        EXPECT_NE(r.out.find("server " + std::to_string(width) + "x" + std::to_string(height) +
                             " " + serverFormat),
                  std::string::npos)
                << r.out;
        Image picture;
        std::string error;
        ASSERT_TRUE(readPng(png, &picture, &error)) << error;
        ASSERT_EQ(picture.width(), width);
        ASSERT_EQ(picture.height(), height);
        expectTestCard(picture, 0, std::string("native ") + native);
    }
}

}  // namespace rds::e2e

namespace rds::e2e {

std::vector<std::string> openDescriptors(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> open;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return open;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        // readlink adds no terminator: the byte held back stays zero and ends the string. Targets
        // longer than 255 bytes are cut, and a descriptor closed since it was listed shows as "?".
        const ssize_t n = readlink((path + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        open.push_back(std::string(entry->d_name) + " -> " + (n > 0 ? target : "?"));
    }
    closedir(dir);
    return open;
}

long residentKib(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    // Skips the six characters of "VmRSS:"; atol passes over the blanks and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120.
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

}  // namespace rds::e2e
