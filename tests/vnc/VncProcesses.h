// The bridge and the viewers as processes for the VNC tests, beside the daemon of the
// end-to-end helpers: each in the test's runtime directory, with bounded waits.
#pragma once

#include <string>
#include <vector>

#include "JpegFile.h"
#include "Processes.h"
#include "imaging/Image.h"

namespace rds::e2e {

// rdsvnc on a free loopback port, serving the daemon's socket.
class VncBridge {
  public:
    VncBridge(const RuntimeDir& dir, const std::string& daemonSocket,
              std::vector<std::string> extraArgs = {});
    ~VncBridge();  // a bridge still running must stop cleanly

    bool waitReady(std::chrono::milliseconds timeout = 30s);
    int port() const { return mPort; }
    int stop(std::chrono::milliseconds timeout = 30s);
    Child& child() { return mChild; }
    std::string log() const { return mChild.err(); }

  private:
    Child mChild;
    int mPort = 0;
};

// The LibVNCClient viewer; args as rds_vnc_viewer takes them after --port.
Result runViewer(const RuntimeDir& dir, int port, const std::vector<std::string>& args,
                 std::chrono::milliseconds timeout = 60s);
Child spawnViewer(const RuntimeDir& dir, int port, const std::vector<std::string>& args);

// What browser_snapshot.mjs printed of the page it loaded in headless Chromium, as JSON.
struct PageView {
    int exitCode = -1;
    std::string json;
    std::string err;

    std::string field(const std::string& name) const;  // a string; "" when there is none
    double number(const std::string& name) const;      // -1 when there is none
};

// Loads url in Chromium until the page shows wait ("frame", "password", "refused"), saving a
// screenshot to png; password, when given, is typed into the page. env (NAME=VALUE) is added
// to the script's environment.
PageView loadPage(const RuntimeDir& dir, const std::string& url, const std::string& png,
                  const std::string& wait, const std::string& password = "",
                  const std::vector<std::string>& env = {});
// The noVNC canvas where view found it, cut out of its screenshot png; fails the test (use
// ASSERT_NO_FATAL_FAILURE) when the canvas is not there or not inside the screenshot.
void pageCanvas(const PageView& view, const std::string& png, Image* canvas);

// Checks the test card's probe points in picture; tolerance 0 asks for exact colours.
void expectTestCard(const Image& picture, int tolerance, const std::string& what);

// The LibVNCClient viewer, once decoding with the format the server declares (which it must
// print as serverFormat) and once asking for 32-bit RGB, sees the test card exactly in a
// width x height frame a few frames into the session.
void expectViewersSeeTestCard(const RuntimeDir& dir, VncBridge& bridge, int width, int height,
                              const std::string& serverFormat);

}  // namespace rds::e2e

namespace rds::e2e {

// What a process holds, from /proc: its open descriptors ("N -> what") and its resident memory
// in KiB.
std::vector<std::string> openDescriptors(pid_t pid);
long residentKib(pid_t pid);

}  // namespace rds::e2e
