#include "vnc/WebFiles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "front/HttpHead.h"
#include "front/SocketIo.h"
#include "vnc/BeneathOpen.h"

namespace rds {

namespace {

using namespace std::chrono_literals;

constexpr off_t kMaxFile = 8 << 20;

// A path inside a folder: letters, digits and ._-/ only, no empty segment and none that starts
// with a dot, so that nothing climbs out or reaches a hidden file.
bool safeRelative(const std::string& path) {
    if (path.empty()) return false;
    // True at the start and after a slash. core/rfb.js passes; a//b stops at the second slash,
    // ../x at its first dot and a/ at the final test, while dots inside a name, as in a..b, are
    // allowed.
    bool segmentStart = true;
    for (char c : path) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        if (c == '/') {
            if (segmentStart) return false;
            segmentStart = true;
        } else if (c == '.' ? segmentStart : !plain) {
            return false;
        } else {
            segmentStart = false;
        }
    }
    return !segmentStart;
}

const char* contentType(const std::string& path) {
    struct Type {
        const char* suffix;
        const char* type;
    };
    static constexpr Type kTypes[] = {
            {".html", "text/html; charset=utf-8"},
            {".js", "text/javascript; charset=utf-8"},
            {".css", "text/css; charset=utf-8"},
            {".json", "application/json"},
            {".svg", "image/svg+xml"},
            {".png", "image/png"},
            {".ico", "image/x-icon"},
    };
    // Suffixes are matched with their case, so x.JS and x.mjs fall through to
    // application/octet-stream, and as reply sends nosniff, a browser refuses to run them as
    // scripts. A new kind of script needs an entry above.
    for (const Type& t : kTypes) {
        const std::string suffix = t.suffix;
        if (path.size() > suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

// The regular file at relative inside folder: what the path names once every link in it is
// followed, which must not lead out of the folder (the folder itself may be a link, as a
// packager may lay it out).
bool readRegularFile(const std::string& folder, const std::string& relative, std::string* body) {
    const android::base::unique_fd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return false;
    const android::base::unique_fd fd = openBeneath(dir, relative);
    if (!fd.ok()) return false;
    struct stat st;
    // Type and size come from the open descriptor, so they describe the very file read below, and
    // the size is checked before memory is set aside for it.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFile;
    if (ok) {
        body->resize(size_t(st.st_size));
        // An empty file succeeds with 0 == 0; one that shrank since fstat gives a short read and
        // counts as failed.
        ok = pread(fd, body->data(), body->size(), 0) == ssize_t(body->size());
    }
    return ok;
}

// status, type and cache go into the headers unescaped, so pass only the program's own text.
void reply(int fd, bool head, const std::string& status, const char* type, const std::string& body,
           const char* cache) {
    std::string text = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: " + cache +
                       "\r\nX-Content-Type-Options: nosniff"
                       "\r\nContent-Security-Policy: default-src 'self'; img-src 'self' data:"
                       "\r\nConnection: close\r\n\r\n";
    // A HEAD reply keeps the Content-Length that a GET would have.
    if (!head) text += body;
    sendAll(fd, text.data(), text.size(), 10s);
}

// A Host header's value as a browser sends it: a name or address and a port, nothing that could
// end the Location header or point elsewhere.
bool plainHost(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string(".-:[]").find(c) == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

WebFiles::WebFiles(std::string pageDir, std::string noVncDir)
    : mPageDir(std::move(pageDir)), mNoVncDir(std::move(noVncDir)) {}

void WebFiles::sendToHttps(int fd, const std::string& head, bool webSocket) const {
    std::vector<char> discard(head.size());
    if (!receiveExact(fd, discard.data(), discard.size(), 2s)) return;
    const std::string host = headerValue(head, "Host");
    // GET /x?a=1 HTTP/1.1 gives start 4 and the target /x?a=1, query included. With no space in
    // head, npos + 1 wraps to 0.
    const size_t start = head.find(' ') + 1;
    const std::string target = head.substr(start, head.find_first_of(" \r\n", start) - start);
    const bool printable =
            std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; });
    // Browsers do not follow redirects for WebSockets, so those are refused outright. The leading
    // slash matters because the target is put right behind the host: .example.org would lengthen
    // the name.
    if (webSocket || !plainHost(host) || target.empty() || target[0] != '/' || !printable) {
        reply(fd, false, "403 Forbidden", "text/plain", "this port speaks HTTPS and WSS only\n",
              "no-store");
        return;
    }
    // Host brings its port along, so the browser comes back to the same one; no-store keeps it
    // from remembering the permanent redirect.
    const std::string text = "HTTP/1.1 301 Moved Permanently\r\nLocation: https://" + host +
                             target +
                             "\r\nContent-Length: 0\r\nCache-Control: no-store"
                             "\r\nConnection: close\r\n\r\n";
    sendAll(fd, text.data(), text.size(), 10s);
}

// Looks at one entry file in each folder and names the first that cannot be read; the rest of the
// folders is not checked.
bool WebFiles::complete(std::string* missing) const {
    for (const std::string& file : {mPageDir + "/index.html", mNoVncDir + "/core/rfb.js"}) {
        if (access(file.c_str(), R_OK) != 0) {
            *missing = file;
            return false;
        }
    }
    return true;
}

void WebFiles::answer(int fd, const std::string& head, const std::string& statusJson) const {
    // The request is taken off the socket first: closing it with bytes unread would reset the
    // connection and could lose the answer.
    std::vector<char> discard(head.size());
    if (!receiveExact(fd, discard.data(), discard.size(), 2s)) return;

    const size_t methodEnd = head.find(' ');
    const size_t targetEnd = head.find(' ', methodEnd + 1);
    const std::string method = head.substr(0, methodEnd);
    std::string target = head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    // /app.js?v=2 becomes /app.js. Percent escapes are not decoded: safeRelative refuses the %,
    // which ends in a 404.
    target = target.substr(0, target.find_first_of("?#"));
    const bool isHead = method == "HEAD";
    if (method != "GET" && !isHead) {
        reply(fd, false, "405 Method Not Allowed", "text/plain", "GET or HEAD only\n", "no-store");
        return;
    }
    // Tested before the folders, so a page file named status cannot be fetched.
    if (target == "/status") {
        reply(fd, isHead, "200 OK", "application/json", statusJson, "no-store");
        return;
    }
    std::string folder;
    std::string path;
    // /novnc/core/rfb.js becomes core/rfb.js in mNoVncDir. A target that fits no case, such as
    // /novnc/../x, which safeRelative refuses in both branches, leaves path empty and gets the 404
    // below.
    if (target == "/") {
        folder = mPageDir;
        path = "index.html";
    } else if (target.compare(0, 7, "/novnc/") == 0 && safeRelative(target.substr(7))) {
        folder = mNoVncDir;
        path = target.substr(7);
    } else if (target.size() > 1 && target[0] == '/' && safeRelative(target.substr(1))) {
        folder = mPageDir;
        path = target.substr(1);
    }
    std::string body;
    if (path.empty() || !readRegularFile(folder, path, &body)) {
        reply(fd, isHead, "404 Not Found", "text/plain", "not found\n", "no-store");
        return;
    }
    // no-cache lets a browser store the file but makes it ask again before each use, so an updated
    // page is picked up.
    reply(fd, isHead, "200 OK", contentType(path), body, "no-cache");
}

}  // namespace rds
