// The viewer matrix: the common VNC viewers, each with every encoding it offers, against the real
// bridge and daemon, each cell checking the test card's colours in what the viewer shows.
//
// Every cell runs on an RGBA 8888 and an RGB 565 session, whose server formats (32-bit with
// 3-byte compact pixels, 16-bit) are what the encoders differ on. The turned panel and the
// framebuffer device (BGRA 8888) change the frame, not the encoding: there each viewer runs its
// own default. The bridge's log (-v) tells which encoding the server chose, so a cell cannot
// pass on a fallback it did not name.
//
// Known failures are the viewers' own faults; those cells assert the wrong result they give
// today, so that a change on either side (ours or theirs) shows as a failure:
// - gvnccapture hands gtk-vnc's framebuffer its two formats swapped (the server's as the
//   picture's), so the picture is written in the server's layout. When that is RGBA 8888, its
//   own, gtk-vnc copies the pixels as they come and the PNG's alpha is their unused byte, which
//   ZRLE's 3-byte compact pixels leave 0: solid tiles come out transparent (white in an image
//   viewer), though their colours are right. BGRA 8888 is converted, opaque, and right. With
//   RGB 565 each pixel gets two bytes of a four-byte RGBA pixel: half the width, garbled, the
//   right half left as it was allocated (transparent black).
// - vncsnapshot asks for the LastRect pseudo-encoding whenever Tight is named but does not
//   know it: it takes the end marker for a zero-size rectangle ("Zero size rect - ignoring") and
//   waits for the rest of the 65535 rectangles the update's count promised.
#include <gtest/gtest.h>

#include <functional>

#include "VideoFile.h"
#include "VncProcesses.h"
#include "XDisplay.h"
#include "composer/TestCard.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

enum class Layout { Rgba8888, Bgra8888, Rgb565 };

struct SessionKind {
    const char* name;
    std::vector<std::string> daemonArgs;
    std::vector<std::string> bridgeArgs;
    int width;
    int height;
    Layout layout;
};

const SessionKind kRgba8888{"Rgba8888", {}, {}, 1080, 1920, Layout::Rgba8888};
const SessionKind kRgb565{"Rgb565", {"--format", "rgb565"}, {}, 1080, 1920, Layout::Rgb565};
const SessionKind kTurned{"Turned90", {"--orientation", "90"}, {}, 1920, 1080, Layout::Rgba8888};
// The device is larger than the panel, so that a picture of the panel's size would show which
// channel served it.
const SessionKind kFramebuffer{"FramebufferBgra8888",
                               {"--panel", "90x160", "--framebuffer", "480x800:bgra8888"},
                               {"--prefer-fb0"},
                               480,
                               800,
                               Layout::Bgra8888};

enum class Viewer { LibVncClient, Gvnccapture, Gvncviewer, Vncsnapshot, TigerVnc, NoVnc };

const char* viewerName(Viewer v) {
    switch (v) {
        case Viewer::LibVncClient:
            return "LibVncClient";
        case Viewer::Gvnccapture:
            return "Gvnccapture";
        case Viewer::Gvncviewer:
            return "Gvncviewer";
        case Viewer::Vncsnapshot:
            return "Vncsnapshot";
        case Viewer::TigerVnc:
            return "TigerVnc";
        case Viewer::NoVnc:
            return "NoVnc";
    }
    return "?";
}

enum class Known { None, TransparentSolidTiles, HalfWidth, LastRectHang };

struct Cell {
    Viewer viewer;
    const char* encoding;     // as the viewer's option spells it ("" for a viewer without one)
    const char* label;        // in the test's name
    bool jpeg;                // the viewer asks for JPEG (a quality level)
    const char* serverSends;  // the bridge's log line for the encoding the server chose
    bool everySession;        // the viewer's default: the turned and framebuffer sessions too
};

const char kRaw[] = "Using raw encoding";
const char kFallback[] = "Defaulting to raw encoding";  // the server has none of those offered

const Cell kCells[] = {
        {Viewer::LibVncClient, "raw", "Raw", false, kRaw, false},
        {Viewer::LibVncClient, "copyrect", "CopyRect", false, kFallback, false},
        {Viewer::LibVncClient, "rre", "Rre", false, "Using RRE encoding", false},
        {Viewer::LibVncClient, "corre", "CoRre", false, "Using CoRRE encoding", false},
        {Viewer::LibVncClient, "hextile", "Hextile", false, "Using hextile encoding", false},
        {Viewer::LibVncClient, "zlib", "Zlib", false, "Using zlib encoding", false},
        {Viewer::LibVncClient, "zlibhex", "ZlibHex", false, kFallback, false},
        {Viewer::LibVncClient, "tight", "Tight", false, "Using tight encoding", false},
        {Viewer::LibVncClient, "tight", "TightJpeg", true, "Using tight encoding", false},
        {Viewer::LibVncClient, "zrle", "Zrle", false, "Using ZRLE encoding", false},
        {Viewer::LibVncClient, "zywrle", "Zywrle", true, "Using ZYWRLE encoding", false},
        {Viewer::LibVncClient, "ultra", "Ultra", false, "Using ultra encoding", false},
        {Viewer::LibVncClient, "trle", "Trle", false, kFallback, false},
        {Viewer::LibVncClient, "tight zrle raw", "Default", false, "Using tight encoding", true},
        {Viewer::Gvnccapture, "", "Zrle", false, "Using ZRLE encoding", true},
        {Viewer::Gvncviewer, "", "TightJpeg", true, "Using tight encoding", true},
        {Viewer::Vncsnapshot, "raw", "Raw", false, kRaw, true},
        {Viewer::Vncsnapshot, "copyrect", "CopyRect", false, kFallback, false},
        {Viewer::Vncsnapshot, "rre", "Rre", false, "Using RRE encoding", false},
        {Viewer::Vncsnapshot, "corre", "CoRre", false, "Using CoRRE encoding", false},
        {Viewer::Vncsnapshot, "hextile", "Hextile", false, "Using hextile encoding", false},
        {Viewer::Vncsnapshot, "zlib", "Zlib", false, "Using zlib encoding", false},
        {Viewer::Vncsnapshot, "tight", "Tight", false, "Using tight encoding", false},
        {Viewer::Vncsnapshot, "tight", "TightJpeg", true, "Using tight encoding", false},
        {Viewer::Vncsnapshot, "zrle", "Zrle", false, "Using ZRLE encoding", false},
        {Viewer::TigerVnc, "Raw", "Raw", false, kRaw, false},
        {Viewer::TigerVnc, "Hextile", "Hextile", false, "Using hextile encoding", false},
        {Viewer::TigerVnc, "Tight", "Tight", false, "Using tight encoding", false},
        {Viewer::TigerVnc, "Tight", "TightJpeg", true, "Using tight encoding", true},
        {Viewer::TigerVnc, "ZRLE", "Zrle", false, "Using ZRLE encoding", false},
        {Viewer::NoVnc, "raw", "Raw", false, kRaw, false},
        {Viewer::NoVnc, "copyrect", "CopyRect", false, kFallback, false},
        {Viewer::NoVnc, "rre", "Rre", false, "Using RRE encoding", false},
        {Viewer::NoVnc, "hextile", "Hextile", false, "Using hextile encoding", false},
        {Viewer::NoVnc, "zlib", "Zlib", false, "Using zlib encoding", false},
        {Viewer::NoVnc, "tight", "Tight", false, "Using tight encoding", false},
        {Viewer::NoVnc, "tight", "TightJpeg", true, "Using tight encoding", true},
        // Debian's LibVNCServer is built without TightPNG.
        {Viewer::NoVnc, "tightpng", "TightPng", true, kFallback, false},
        {Viewer::NoVnc, "zrle", "Zrle", false, "Using ZRLE encoding", false},
};

struct MatrixCase {
    Cell cell;
    SessionKind session;

    std::string name() const {
        return std::string(viewerName(cell.viewer)) + "_" + cell.label + "_" + session.name;
    }
    Known known() const {
        if (cell.viewer == Viewer::Gvnccapture && session.layout != Layout::Bgra8888) {
            return session.layout == Layout::Rgb565 ? Known::HalfWidth
                                                    : Known::TransparentSolidTiles;
        }
        if (cell.viewer == Viewer::Vncsnapshot && std::string(cell.encoding) == "tight") {
            return Known::LastRectHang;
        }
        return Known::None;
    }
    // How far a probe may be off: the viewer's own loss, nothing of the server's.
    int tolerance() const {
        switch (cell.viewer) {
            case Viewer::Vncsnapshot:
                return 6;  // it writes JPEG only (at quality 100)
            case Viewer::NoVnc:
                return 24;  // scaled to the window, and its JPEG
            default:
                return cell.jpeg ? 24 : 0;
        }
    }
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name();
}

// One viewer's row of the matrix.
std::vector<MatrixCase> matrix(Viewer viewer) {
    std::vector<MatrixCase> cases;
    for (const Cell& cell : kCells) {
        if (cell.viewer != viewer) continue;
        for (const SessionKind* s : {&kRgba8888, &kRgb565, &kTurned, &kFramebuffer}) {
            if (cell.everySession || s == &kRgba8888 || s == &kRgb565) {
                cases.push_back({cell, *s});
            }
        }
    }
    return cases;
}

// What a viewer showed: its picture, or why there is none.
struct Shown {
    Image picture;
    std::string error;  // empty when picture holds what the viewer showed
    bool hung = false;  // still waiting, well after its last message
};

class ViewerMatrixTest : public ::testing::TestWithParam<MatrixCase> {
  protected:
    Child::Options outputs(const std::string& name) {
        Child::Options options;
        options.stdoutPath = mDir.file(name + ".out");
        options.stderrPath = mDir.file(name + ".err");
        return options;
    }

    Shown libVncClient(int port) {
        const MatrixCase& c = GetParam();
        Shown shown;
        const std::string png = mDir.file("libvncclient.png");
        // The server's own format, so that its 16-bit pixels are what the encoders send.
        const Result r =
                runViewer(mDir, port,
                          {"--native", "1", "--frames", "3", "--encodings", c.cell.encoding,
                           "--jpeg", c.cell.jpeg ? "1" : "0", "--out", png});
        if (r.exitCode != 0) {
            shown.error = "rds_vnc_viewer ended with " + std::to_string(r.exitCode) + ": " + r.err;
        } else {
            readPng(png, &shown.picture, &shown.error);
        }
        return shown;
    }

    Shown gvnccapture(int port) {
        Shown shown;
        const std::string png = mDir.file("gvnccapture.png");
        // It takes a display number only, 5900 below the port, which may be negative.
        Child capture({"/usr/bin/gvnccapture", "127.0.0.1:" + std::to_string(port - 5900), png},
                      outputs("gvnccapture"));
        const int code = capture.wait(60s);
        if (code != 0) {
            shown.error = "gvnccapture ended with " + std::to_string(code) + ": " + capture.out() +
                          capture.err();
        } else {
            readPng(png, &shown.picture, &shown.error);
        }
        return shown;
    }

    Shown vncsnapshot(int port) {
        const MatrixCase& c = GetParam();
        Shown shown;
        const std::string jpeg = mDir.file("vncsnapshot.jpg");
        Child snapshot(
                {"/usr/bin/vncsnapshot", "-quality", "100", "-encodings", c.cell.encoding,
                 c.cell.jpeg ? "-jpeg" : "-nojpeg", "127.0.0.1::" + std::to_string(port), jpeg},
                outputs("vncsnapshot"));
        int code;
        if (c.known() == Known::LastRectHang) {
            waitUntil([&] { return snapshot.err().find("Zero size rect") != std::string::npos; },
                      30s);
            code = snapshot.wait(5s);
            shown.hung = code == -1;
        } else {
            code = snapshot.wait(60s);
        }
        if (code != 0) {
            shown.error = "vncsnapshot ended with " + std::to_string(code) + ": " + snapshot.err();
        } else {
            readJpeg(jpeg, &shown.picture, &shown.error);
        }
        return shown;
    }

    // A desktop viewer's window on a display of the test's own, grabbed until it shows the test
    // card or a while has passed; area picks the framebuffer's part of the window.
    Shown desktopViewer(XDisplay& display, Child& viewer, const std::string& title,
                        const std::function<bool(const Image&, Image*)>& area) {
        const MatrixCase& c = GetParam();
        Shown shown;
        shown.error = "no picture";
        waitUntil(
                [&] {
                    Image window;
                    if (!display.grab(title, &window, &shown.error)) return !viewer.running();
                    if (!area(window, &shown.picture)) {
                        shown.error = "the window is " + std::to_string(window.width()) + "x" +
                                      std::to_string(window.height());
                        return false;
                    }
                    shown.error.clear();
                    return test::cardMismatches(shown.picture, c.tolerance()).empty();
                },
                30s);
        if (!viewer.running()) shown.error += "; the viewer ended: " + viewer.err();
        viewer.signal(SIGTERM);
        viewer.wait(10s);
        return shown;
    }

    Shown tigerVnc(int port) {
        const MatrixCase& c = GetParam();
        XDisplay display(mDir);
        if (display.name().empty()) return {Image(), "Xvfb did not start: " + display.log()};
        // Its own HOME, for the settings it keeps.
        Child viewer({"/usr/bin/env", "HOME=" + mDir.path(), "/usr/bin/xtigervncviewer", "-display",
                      display.name(), "-Shared", "-ViewOnly", "-AutoSelect=0",
                      std::string("-PreferredEncoding=") + c.cell.encoding, "-FullColor",
                      c.cell.jpeg ? "-NoJPEG=0" : "-NoJPEG", "-QualityLevel=9", "-geometry", "+0+0",
                      "127.0.0.1::" + std::to_string(port)},
                     outputs("tigervnc"));
        // The window is the framebuffer, nothing around it.
        return desktopViewer(display, viewer, " - TigerVNC", [&](const Image& w, Image* p) {
            if (w.width() != c.session.width || w.height() != c.session.height) return false;
            *p = w;
            return true;
        });
    }

    Shown gvncviewer(int port) {
        const MatrixCase& c = GetParam();
        XDisplay display(mDir);
        if (display.name().empty()) return {Image(), "Xvfb did not start: " + display.log()};
        Child viewer({"/usr/bin/env", "HOME=" + mDir.path(), "DISPLAY=" + display.name(),
                      "/usr/bin/gvncviewer", "127.0.0.1:" + std::to_string(port - 5900)},
                     outputs("gvncviewer"));
        // A menu bar above the framebuffer, which fills the rest of the window.
        return desktopViewer(display, viewer, " - GVncViewer", [&](const Image& w, Image* p) {
            const int top = w.height() - c.session.height;
            if (w.width() != c.session.width || top < 0) return false;
            Image framebuffer(c.session.width, c.session.height);
            for (int y = 0; y < c.session.height; ++y) {
                for (int x = 0; x < c.session.width; ++x) framebuffer.at(x, y) = w.at(x, top + y);
            }
            *p = framebuffer;
            return true;
        });
    }

    Shown noVnc(int port) {
        const MatrixCase& c = GetParam();
        Shown shown;
        const std::string png = mDir.file("page.png");
        std::vector<std::string> argv = {RDS_NODE_PATH,
                                         RDS_BROWSER_SCRIPT,
                                         std::string("--encodings=") + c.cell.encoding,
                                         "http://127.0.0.1:" + std::to_string(port) + "/?mode=vnc",
                                         png,
                                         mDir.file("profile"),
                                         "frame",
                                         "60"};
        if (!c.cell.jpeg) argv.insert(argv.begin() + 2, "--no-jpeg");
        Child browser(argv, outputs("browser"));
        const int code = browser.wait(120s);
        const std::string json = browser.out();
        if (code != 0) {
            shown.error = "the page did not show a frame: " + json + browser.err();
            return shown;
        }
        Image page;
        if (!readPng(png, &page, &shown.error)) return shown;
        // The canvas's place in the page, as the script measured it.
        auto number = [&](const std::string& field) {
            const size_t at = json.find("\"" + field + "\":");
            return at == std::string::npos ? -1.0 : std::atof(json.c_str() + at + field.size() + 3);
        };
        const int x = int(number("x") + 0.5);
        const int y = int(number("y") + 0.5);
        const int width = int(number("width"));
        const int height = int(number("height"));
        if (width < 50 || x + width > page.width() || y + height > page.height()) {
            shown.error = "no canvas in the page: " + json;
            return shown;
        }
        shown.picture = Image(width, height);
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                shown.picture.at(col, row) = page.at(x + col, y + row);
            }
        }
        return shown;
    }

    // A desktop viewer that could not open the display of its own that the test started (seen
    // now and then with several Xvfb servers starting side by side) is given a new one, once: what
    // is tested is the viewer's picture, not the X server.
    static Shown onItsOwnDisplay(const std::function<Shown()>& run) {
        Shown shown = run();
        if (shown.error.find("Can't open display") == std::string::npos &&
            shown.error.find("cannot open display") == std::string::npos) {
            return shown;
        }
        return run();
    }

    Shown show(int port) {
        switch (GetParam().cell.viewer) {
            case Viewer::LibVncClient:
                return libVncClient(port);
            case Viewer::Gvnccapture:
                return gvnccapture(port);
            case Viewer::Gvncviewer:
                return onItsOwnDisplay([&] { return gvncviewer(port); });
            case Viewer::Vncsnapshot:
                return vncsnapshot(port);
            case Viewer::TigerVnc:
                return onItsOwnDisplay([&] { return tigerVnc(port); });
            case Viewer::NoVnc:
                return noVnc(port);
        }
        return {};
    }

    RuntimeDir mDir;
};

TEST_P(ViewerMatrixTest, ViewerShowsTheTestCard) {
    const MatrixCase& c = GetParam();
    Daemon daemon(mDir, c.session.daemonArgs);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    std::vector<std::string> bridgeArgs = c.session.bridgeArgs;
    bridgeArgs.push_back("--verbose");
    VncBridge bridge(mDir, daemon.socket(), bridgeArgs);
    ASSERT_TRUE(bridge.waitReady());

    const Shown shown = show(bridge.port());
    const std::string log = bridge.log();
    if (c.known() == Known::LastRectHang) {
        EXPECT_NE(log.find("Enabling LastRect protocol extension"), std::string::npos) << log;
        EXPECT_TRUE(shown.hung) << "vncsnapshot no longer hangs on Tight's LastRect marker: make "
                                   "this cell a plain one. "
                                << shown.error;
        return;
    }
    ASSERT_TRUE(shown.error.empty()) << shown.error << "\n" << log;
    EXPECT_NE(log.find(c.cell.serverSends), std::string::npos)
            << "the server did not say \"" << c.cell.serverSends << "\":\n"
            << log;
    EXPECT_EQ(log.find("Using image quality level") != std::string::npos, c.cell.jpeg) << log;
    if (c.cell.viewer == Viewer::NoVnc) {
        // The page scales the screen to the window, keeping its shape.
        EXPECT_NEAR(double(shown.picture.width()) / shown.picture.height(),
                    double(c.session.width) / c.session.height, 0.01);
    } else {
        ASSERT_EQ(shown.picture.width(), c.session.width);
        ASSERT_EQ(shown.picture.height(), c.session.height);
    }

    switch (c.known()) {
        case Known::None:
            expectTestCard(shown.picture, c.tolerance(), c.name());
            break;
        case Known::TransparentSolidTiles: {
            // The colours are all there, under an alpha that only the PNG carries.
            expectTestCard(shown.picture, 0, c.name());
            int transparent = 0;
            for (const TestCard::Probe& p : TestCard::probes()) {
                const Rgba got =
                        shown.picture.at(int(p.x * c.session.width), int(p.y * c.session.height));
                transparent += got.a == 0;
            }
            EXPECT_GT(transparent, 0) << "gvnccapture now writes opaque pixels: make this cell "
                                         "a plain one";
            break;
        }
        case Known::HalfWidth: {
            EXPECT_FALSE(test::cardMismatches(shown.picture, c.tolerance()).empty())
                    << "gvnccapture now shows an RGB 565 session right: make this cell a plain one";
            // Each 16-bit pixel fills half an RGBA pixel: the right half is never written.
            int untouched = 0;
            for (int y = 0; y < c.session.height; y += 97) {
                const Rgba got = shown.picture.at(c.session.width * 3 / 4, y);
                untouched += got == Rgba{0, 0, 0, 0};
            }
            EXPECT_EQ(untouched, (c.session.height + 96) / 97);
            break;
        }
        case Known::LastRectHang:
            break;
    }
}

std::string caseName(const ::testing::TestParamInfo<MatrixCase>& info) {
    return std::string(info.param.cell.label) + "_" + info.param.session.name;
}

// A suite a viewer, each a test of its own that runs beside the others.
INSTANTIATE_TEST_SUITE_P(LibVncClient, ViewerMatrixTest,
                         ::testing::ValuesIn(matrix(Viewer::LibVncClient)), caseName);
INSTANTIATE_TEST_SUITE_P(Gvnccapture, ViewerMatrixTest,
                         ::testing::ValuesIn(matrix(Viewer::Gvnccapture)), caseName);
INSTANTIATE_TEST_SUITE_P(Gvncviewer, ViewerMatrixTest,
                         ::testing::ValuesIn(matrix(Viewer::Gvncviewer)), caseName);
INSTANTIATE_TEST_SUITE_P(Vncsnapshot, ViewerMatrixTest,
                         ::testing::ValuesIn(matrix(Viewer::Vncsnapshot)), caseName);
INSTANTIATE_TEST_SUITE_P(TigerVnc, ViewerMatrixTest, ::testing::ValuesIn(matrix(Viewer::TigerVnc)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(NoVnc, ViewerMatrixTest, ::testing::ValuesIn(matrix(Viewer::NoVnc)),
                         caseName);

}  // namespace
}  // namespace rds::e2e
