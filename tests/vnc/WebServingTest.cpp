// The bridge's port as a web server: what it hands a browser, and what it refuses to.
#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

// Sends request and reads until the bridge closes (each answer ends the connection).
std::string talk(int port, const std::string& request) {
    // Each call opens its own connection, and unique_fd closes it on every way out.
    const android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL makes a send on a connection the bridge has already closed fail with EPIPE; a
    // SIGPIPE would kill the whole test process. When connect or send fails, answer stays empty.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        // The ten seconds bound each wait for more data, not the whole answer; when they run out,
        // whatever has arrived so far is returned.
        while (poll(&p, 1, 10000) > 0) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // 0 is the bridge's orderly close and -1 an error such as a reset; both end the answer
            // and keep the bytes already gathered.
            if (got <= 0) break;
            answer.append(buffer, size_t(got));
        }
    }
    return answer;
}

// The target goes into the request line exactly as given, with no escaping or tidying of the path.
// The empty line ends the headers, and no body follows.
std::string get(int port, const std::string& target, const std::string& method = "GET") {
    return talk(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

class WebServingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No daemon behind it: the page and the status are served all the same.
        mBridge = std::make_unique<VncBridge>(mDir, mDir.file("nobody.sock"));
        ASSERT_TRUE(mBridge->waitReady());
    }
    // Declared before mBridge so that it is destroyed after it: the bridge is stopped while its
    // runtime directory still exists.
    RuntimeDir mDir;
    std::unique_ptr<VncBridge> mBridge;
};

TEST_F(WebServingTest, ServesThePageNoVncAndTheStatus) {
    struct Case {
        const char* target;
        const char* type;
        const char* holds;
    };
    // The type is matched as the start of the header's value, so a charset after it does no harm.
    // The text in holds proves that the right content came, not just some page with status 200.
    // The query in "/viewer.js?v=1" must not keep the file from being found, and the state is
    // "unreachable" because no daemon listens on nobody.sock.
    const Case cases[] = {
            {"/", "text/html", "<main id=\"screen\">"},
            {"/viewer.js?v=1", "text/javascript", "import {WebRtcView} from"},
            {"/novnc/core/rfb.js", "text/javascript", "export default class RFB"},
            {"/status", "application/json", "\"state\":\"unreachable\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string answer = get(mBridge->port(), c.target);
        // 15 is the length of "HTTP/1.1 200 OK"; a shorter or empty answer compares unequal and
        // fails here.
        EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer.substr(0, 200);
        EXPECT_NE(answer.find("Content-Type: " + std::string(c.type)), std::string::npos);
        EXPECT_NE(answer.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
        EXPECT_NE(answer.find(c.holds), std::string::npos) << answer.substr(0, 400);
    }
    const std::string head = get(mBridge->port(), "/", "HEAD");
    EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    // The 4 steps over the two line ends that close the headers, so what remains is the body.
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD has no body";
}

// Nothing outside the two folders, nothing hidden, no other method.
TEST_F(WebServingTest, RefusesWhatIsNotThePages) {
    struct Case {
        std::string request;
        const char* status;  // nullptr: the connection is closed without an answer
    };
    // These are whole raw requests, so the dots and the doubled slash reach the bridge untouched.
    // The LICENSE.txt row is the counterpart to the refusals: it shows that noVNC's folder is
    // being served.
    const Case cases[] = {
            {"GET /../package.json HTTP/1.1\r\n\r\n", "404"},
            {"GET /novnc/../../package-lock.json HTTP/1.1\r\n\r\n", "404"},
            {"GET /%2e%2e/package.json HTTP/1.1\r\n\r\n", "404"},
            {"GET /.hidden HTTP/1.1\r\n\r\n", "404"},
            {"GET /novnc/ HTTP/1.1\r\n\r\n", "404"},
            {"GET //etc/passwd HTTP/1.1\r\n\r\n", "404"},
            {"GET /etc/passwd HTTP/1.1\r\n\r\n", "404"},
            {"GET /novnc/LICENSE.txt HTTP/1.1\r\n\r\n", "200"},
            {"DELETE / HTTP/1.1\r\n\r\n", nullptr},
            {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", nullptr},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters to keep the 9000-byte header out of the failure message.
        SCOPED_TRACE(c.request.substr(0, 60));
        const std::string answer = talk(mBridge->port(), c.request);
        if (c.status == nullptr) {
            EXPECT_EQ(answer, "");
        } else {
            // "HTTP/1.1 404" is 12 characters, so the reason phrase after the code is not
            // compared.
            EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
                    << answer.substr(0, 200);
        }
    }
    // A bridge that crashed on a request would also close without an answer, so it must still be
    // alive after the last one.
    EXPECT_TRUE(mBridge->child().running()) << mBridge->log();
}

// A web folder laid out as a packager might: noVNC's folder a link to where the modules are
// installed, links inside the page's folder, and links and a FIFO that lead elsewhere.
TEST(WebFolderTest, ServesNothingThatALinkTakesOutOfTheFolders) {
    RuntimeDir dir;
    const std::string web = dir.file("web");
    // Parents come before their children, since mkdir makes only one level at a time.
    for (const std::string& folder :
         {web, web + "/page", web + "/page/inner", web + "/node_modules",
          web + "/node_modules/@novnc", dir.file("outside")}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    }
    std::ofstream(web + "/page/index.html") << "<p>the page</p>";
    std::ofstream(web + "/page/inner/real.js") << "inside();";
    // This text is the marker looked for in every answer below.
    std::ofstream(dir.file("outside/secret.txt")) << "outside the folder";
    // This link leads out of the web folder to the installed modules, and its files must still be
    // served, unlike those behind links inside the page's folder that lead out.
    ASSERT_EQ(symlink(RDS_WEB_DIR "/node_modules/@novnc/novnc",
                      (web + "/node_modules/@novnc/novnc").c_str()),
              0);
    ASSERT_EQ(symlink("inner", (web + "/page/alias").c_str()), 0);
    ASSERT_EQ(symlink("inner/real.js", (web + "/page/linked.js").c_str()), 0);
    // A relative link resolves from the folder that holds it: from web/page, "../../outside" is
    // the folder beside web.
    ASSERT_EQ(symlink("../../outside", (web + "/page/out").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("outside").c_str(), (web + "/page/absolute").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/secret.txt", (web + "/page/secret.txt").c_str()), 0);
    // Climbs from inner only to page, so /inner/up/index.html is page/index.html again and must be
    // served.
    ASSERT_EQ(symlink("..", (web + "/page/inner/up").c_str()), 0);
    // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here; a
    // bridge stuck on it would give no 404 within talk's wait.
    ASSERT_EQ(mkfifo((web + "/page/fifo.js").c_str(), 0644), 0);

    VncBridge bridge(dir, dir.file("nobody.sock"), {"--web", web});
    ASSERT_TRUE(bridge.waitReady()) << bridge.log();
    struct Case {
        const char* target;
        const char* status;
        const char* holds;
    };
    const Case cases[] = {
            {"/", "200", "the page"},
            {"/novnc/core/rfb.js", "200", "export default class RFB"},
            {"/alias/real.js", "200", "inside();"},
            {"/linked.js", "200", "inside();"},
            {"/inner/up/index.html", "200", "the page"},
            {"/out/secret.txt", "404", nullptr},
            {"/absolute/secret.txt", "404", nullptr},
            {"/secret.txt", "404", nullptr},
            {"/fifo.js", "404", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string answer = get(bridge.port(), c.target);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
                << answer.substr(0, 200);
        // Checked whatever the status, so that outside content in the body of an error answer
        // would fail too.
        EXPECT_EQ(answer.find("outside the folder"), std::string::npos);
        if (c.holds != nullptr) {
            EXPECT_NE(answer.find(c.holds), std::string::npos) << answer.substr(0, 400);
        }
    }
    EXPECT_TRUE(bridge.child().running()) << bridge.log();
}

}  // namespace
}  // namespace rds::e2e
