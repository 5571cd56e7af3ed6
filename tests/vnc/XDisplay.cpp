/*
 * Runs an Xvfb server for the life of the object, learns the display number the server chose, and
 * turns windows on that display into images. A grab chains two programs, xwininfo to find a
 * window's id by title and xwd to dump that window to a file, and readXwd then decodes the dump.
 * The programs' output travels through files in the runtime directory, which is held by reference
 * and so must outlive the display. A grab tries once and reports a missing window as an error, so
 * waiting for one to appear is up to the caller.
 */
#include "XDisplay.h"

#include <csignal>
#include <cstdint>
#include <regex>
#include <sstream>

namespace rds::e2e {

namespace {

// The fields of an XWD file's header that a picture needs, in the file's order (all 32-bit,
// most significant byte first).
enum XwdField {
    // Values are indexes of 32-bit words, not byte offsets: kWidth = 4 is read from byte 16.
    // kFieldCount = 25 makes the header at least 100 bytes.
    kHeaderSize = 0,
    kFileVersion = 1,
    kPixmapFormat = 2,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColours = 19,
    kFieldCount = 25,
};

// Assembles the value byte by byte, so neither the host's byte order nor alignment matters. The
// caller must have checked that at + 4 bytes exist.
uint32_t bigEndian32(const std::string& data, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Scales the bits under mask to 0..255, rounding to nearest. With mask 0xF800 the shift is 11 and
// max is 31, so a field of 16 gives (16 * 255 + 15) / 31 = 132. An empty mask returns early
// because the loop below would find no set bit to stop at.
uint8_t channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const uint32_t max = mask >> shift;
    return uint8_t((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

}  // namespace

XDisplay::XDisplay(const RuntimeDir& dir) : mDir(dir) {
    Child::Options options;
    options.stdoutPath = dir.file("xvfb.out");
    options.stderrPath = dir.file("xvfb.err");
    // Xvfb picks a free display number itself and writes it to the descriptor given; no TCP.
    mServer = Child({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                     "2000x2100x24"},
                    options);
    std::string number;
    waitUntil(
            [&] {
                const std::string out = mServer.out();
                // Takes the number only once its newline is there: a read that caught "1" of
                // "12\n" would otherwise name the wrong display.
                if (out.find('\n') != std::string::npos) number = out.substr(0, out.find('\n'));
                // A server that has exited ends the wait at once instead of using up the 30
                // seconds.
                return !number.empty() || !mServer.running();
            },
            30s);
    if (!number.empty()) mName = ":" + number;
}

XDisplay::~XDisplay() {
    if (mServer.running()) {
        mServer.signal(SIGTERM);
        mServer.wait(10s);
    }
}

bool XDisplay::grab(const std::string& titlePart, Image* picture, std::string* error) {
    // The counter gives each grab its own set of files, such as grab-1.tree and grab-1.xwd, so a
    // later grab leaves earlier ones in place.
    const std::string base = mDir.file("grab-" + std::to_string(++mGrabs));
    Child::Options options;
    options.stdoutPath = base + ".tree";
    options.stderrPath = base + ".err";
    Child tree({"/usr/bin/xwininfo", "-display", mName, "-root", "-tree"}, options);
    if (tree.wait(10s) != 0) {
        *error = "xwininfo failed: " + tree.err();
        return false;
    }
    // Lines as `     0x200005 "title": ("class" "Class")  1080x1920+0+0  +0+0`.
    static const std::regex kWindow("^\\s*(0x[0-9a-f]+) \"([^\"]*)\"");
    std::istringstream lines(tree.out());
    std::string line;
    std::string id;
    std::smatch match;
    while (id.empty() && std::getline(lines, line)) {
        // Lines without an id followed by a quoted title, such as untitled windows, do not match
        // and are passed over. The first title containing titlePart wins, in xwininfo's order.
        if (std::regex_search(line, match, kWindow) &&
            match[2].str().find(titlePart) != std::string::npos) {
            id = match[1].str();
        }
    }
    if (id.empty()) {
        *error = "no window titled \"..." + titlePart + "\" yet:\n" + tree.out();
        return false;
    }
    // Only the stdout path changes, so the window tree stays on disk; both programs share the .err
    // path.
    options.stdoutPath = base + ".out";
    Child shot({"/usr/bin/xwd", "-display", mName, "-id", id, "-silent", "-out", base + ".xwd"},
               options);
    if (shot.wait(10s) != 0) {
        *error = "xwd failed: " + shot.err();
        return false;
    }
    return readXwd(base + ".xwd", picture, error);
}

// Every check comes before *picture is assigned, so a failed read leaves the caller's image as it
// was.
bool readXwd(const std::string& path, Image* picture, std::string* error) {
    const std::string data = readFile(path);
    if (data.size() < kFieldCount * 4) {
        *error = path + " is too short for an XWD header";
        return false;
    }
    uint32_t h[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i) h[i] = bigEndian32(data, size_t(i) * 4);
    // Version 7, ZPixmap, 32 bits a pixel: what xwd writes of a 24-bit display.
    if (h[kFileVersion] != 7 || h[kPixmapFormat] != 2 || h[kBitsPerPixel] != 32) {
        *error = path + ": not a 32-bit ZPixmap XWD file";
        return false;
    }
    // Pixels follow the header, whose stated size includes the window's name, and the colour map
    // at 12 bytes an entry: a header of 107 and 256 colours put them at 107 + 3072 = 3179.
    const size_t start = size_t(h[kHeaderSize]) + size_t(h[kColours]) * 12;
    const int width = int(h[kWidth]);
    const int height = int(h[kHeight]);
    const size_t stride = h[kBytesPerLine];
    // A row may be padded beyond its pixels but not be shorter: 1080 pixels need a stride of at
    // least 4320. This check is what keeps the loops below inside data.
    if (stride < size_t(width) * 4 || data.size() < start + stride * size_t(height)) {
        *error = path + ": the pixels are cut short";
        return false;
    }
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data.data() + start + stride * y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + 4 * x;
            // Byte order 0 means least significant byte first: 33 22 11 00 then reads as
            // 0x00112233. The masks apply to this assembled value, not to the file's bytes.
            const uint32_t v = h[kByteOrder] == 0
                                       ? uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                                 uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                       : uint32_t(p[3]) | uint32_t(p[2]) << 8 |
                                                 uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
            // Alpha is set to opaque because no mask is read for the pixel's remaining bits.
            image.at(x, y) = Rgba{channel(v, h[kRedMask]), channel(v, h[kGreenMask]),
                                  channel(v, h[kBlueMask]), 255};
        }
    }
    *picture = image;
    return true;
}

}  // namespace rds::e2e
