// The browser's side of the bridge's port: the page and noVNC's modules, read from two
// folders, and the bridge's status as JSON. One request a connection, GET or HEAD only; a path
// names a regular file inside one of the folders or nothing: a link in the path is followed
// only while it stays inside the folder.
//
//   /               the page's index.html
//   /status         the bridge's status (JSON, never cached)
//   /novnc/PATH     noVNC's package folder
//   /PATH           the page's folder
#pragma once

#include <string>

namespace rds {

class WebFiles {
  public:
    WebFiles(std::string pageDir, std::string noVncDir);

    // Whether both folders hold what the page needs.
    bool complete(std::string* missing) const;

    // Answers the request whose head (through its blank line, still unread in fd) is head.
    void answer(int fd, const std::string& head, const std::string& statusJson) const;
    // With TLS on, a plain request: sent to the same place over HTTPS (a WebSocket's, which a
    // browser would not follow, refused).
    void sendToHttps(int fd, const std::string& head, bool webSocket) const;

  private:
    const std::string mPageDir;
    const std::string mNoVncDir;
};

}  // namespace rds
