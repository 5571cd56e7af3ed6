// What the tools say, and with which exit status, when they cannot do their job.
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "Processes.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

TEST(ToolErrorsTest, ClientWithoutDaemonNamesTheSocket) {
    RuntimeDir dir;
    Client client(dir);
    const std::string socket = dir.file("nobody.sock");
    for (const char* command : {"info", "capture", "watch", "stop"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"--socket", socket, command};
        // Without -o, capture would be refused as a bad command line with status 2 and never get
        // as far as the socket.
        if (std::string(command) == "capture") args.insert(args.end(), {"-o", dir.file("x.png")});
        const Result r = client.run(args);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("cannot reach the remote-desktop daemon at " + socket),
                  std::string::npos)
                << r.err;
    }
}

TEST(ToolErrorsTest, BadOptionsAreRefusedBeforeAnythingRuns) {
    RuntimeDir dir;
    Client client(dir);
    // In turn: no command, an unknown one, capture without its -o, a size that is not a number
    // pair, an option that info does not take, and a negative duration. No daemon has been started
    // yet, so status 2 instead of 3 shows that the arguments are judged before any connection is
    // tried.
    const std::vector<std::vector<std::string>> clientCases = {
            {},
            {"paint"},
            {"capture"},
            {"capture", "-o", "x.png", "--size", "big"},
            {"info", "--region", "0,0,1,1"},
            {"watch", "--seconds", "-3"},
    };
    for (const auto& args : clientCases) {
        const Result r = client.run(args);
        // The first case is an empty list, where args[0] would be undefined behaviour.
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
        EXPECT_NE(r.err.find("rdsctl --help"), std::string::npos) << r.err;
    }
    const Result help = client.run({"capture", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--prefer-fb0"), std::string::npos) << help.out;

    // The first element spells out its type because a nested braced list gives the loop nothing to
    // deduce from; the other two convert to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--orientation", "45"}, {"--grant", "root"}, {"--what"}}) {
        Daemon daemon(dir, args);
        EXPECT_EQ(daemon.child().wait(30s), 2) << daemon.log();
        EXPECT_NE(daemon.log().find("remotedesktopd --help"), std::string::npos) << daemon.log();
    }
    // A well-formed command line that names a missing file ends with 1, not with the 2 of a bad
    // option.
    Daemon missingImage(dir, {"--image", dir.file("absent.png")});
    EXPECT_EQ(missingImage.child().wait(30s), 1) << missingImage.log();
    EXPECT_NE(missingImage.log().find("absent.png"), std::string::npos) << missingImage.log();
}

// A picture to show is read only from a regular file, and only as large as a panel may be: a
// FIFO would hold the daemon before it listens, and a header may claim any size.
TEST(ToolErrorsTest, ShownPictureMustBeARegularFileOfAPanelsSize) {
    RuntimeDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    std::string error;
    // One pixel over the limit of 16384 in width and a single pixel high, so the picture breaks
    // the rule on sides while holding very few pixels.
    ASSERT_TRUE(writePng(dir.file("wide.png"), Image(16385, 1), &error)) << error;
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
            {dir.file("fifo.png"), "it is not a regular file"},
            {dir.path(), "it is not a regular file"},
            {dir.file("wide.png"), "it is 16385x1 pixels, larger than 16384 a side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Daemon daemon(dir, {"--image", c.path});
        EXPECT_EQ(daemon.child().wait(30s), 1) << daemon.log();
        EXPECT_NE(daemon.log().find("cannot read " + c.path + ": " + c.says), std::string::npos)
                << daemon.log();
    }
}

TEST(ToolErrorsTest, UnwritablePictureIsReportedAndTheSessionStillStops) {
    RuntimeDir dir;
    Daemon daemon(dir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Client client(dir);
    const std::string png = dir.file("missing/dir/out.png");
    // The parent folders do not exist, so the output file cannot be created.
    const Result r = client.run({"--socket", daemon.socket(), "capture", "-o", png});
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_NE(r.err.find(png), std::string::npos) << r.err;
    // The log is read once, without waiting: the session's end must already be recorded when the
    // failed client has exited.
    EXPECT_NE(daemon.log().find("RemoteDesktopService::stopRemoteScreen-end"), std::string::npos)
            << daemon.log();
    // A session left running would turn this second capture away as busy, with status 5.
    const Result next =
            client.run({"--socket", daemon.socket(), "capture", "-o", dir.file("ok.png")});
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

TEST(ToolErrorsTest, ShownPictureReplacesTheTestCard) {
    RuntimeDir dir;
    Client client(dir);
    {
        Daemon card(dir);
        ASSERT_TRUE(card.waitReady()) << card.log();
        ASSERT_EQ(client.run({"--socket", card.socket(), "capture", "-o", dir.file("card.png"),
                              "--size", "108x192"})
                          .exitCode,
                  0);
    }
    // The captured card, shown as a picture on a landscape panel, comes back resampled.
    Daemon picture(dir, {"--image", dir.file("card.png"), "--orientation", "90"});
    ASSERT_TRUE(picture.waitReady()) << picture.log();
    // The request is 100x200 and the reported picture 200x100: with the panel turned by 90 the
    // sides change places.
    const Result r = client.run({"--socket", picture.socket(), "capture", "-o",
                                 dir.file("shown.png"), "--size", "100x200"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("200x100"), std::string::npos) << r.out;
}

// The daemon's policy file is read as rdsvnc's password file is: a regular file of a bounded
// size, else a bad command line that says what the file is; a line it cannot read is one too,
// naming the file and the line.
TEST(ToolErrorsTest, PolicyFileMustBeASmallRegularFile) {
    RuntimeDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    {
        std::ofstream big(dir.file("big"));
        for (int i = 0; i < 100000; ++i) big << "# a comment that makes the file large\n";
    }
    // A uid that is a NUL byte once read as a C string's number: uid 0, granted everything.
    std::ofstream(dir.file("nul")) << std::string("1000 mdm\n\0\n", 11);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
            {dir.file("fifo"), "it is a FIFO"},
            {"/dev/zero", "it is a character device"},
            {dir.path(), "it is a folder"},
            {dir.file("big"), "it holds more than 1048576 bytes"},
            {dir.file("nul"), "line 2: bad uid '\\x00'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Daemon daemon(dir, {"--policy", c.path});
        EXPECT_EQ(daemon.child().wait(30s), 2) << daemon.log();
        EXPECT_NE(daemon.log().find("the policy file " + c.path + ": " + c.says), std::string::npos)
                << daemon.log();
    }
}

// What lies at a socket path that no daemon answers on, said rather than guessed.
TEST(ToolErrorsTest, UnreachableSocketSaysWhatIsThere) {
    RuntimeDir dir;
    Client client(dir);
    std::ofstream(dir.file("plain")) << "not a socket";
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // A socket file that nobody listens on any more, as a daemon that was killed leaves it.
    android::base::unique_fd stale(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stalePath = dir.file("stale.sock");
    // copy() adds no terminator; the zeroed address and the byte held back supply it.
    stalePath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket leaves its file in place, so the path still exists but refuses
    // connections.
    stale.reset();
    // The file name alone has 125 characters, past the 107 that fit whatever the folder's path is.
    const std::string longPath = dir.file(std::string(120, 's') + ".sock");
    struct Case {
        std::string socket;
        std::string says;
    };
    // The absent and the stale path fail differently in connect(), yet both must read as nothing
    // listening.
    const Case cases[] = {
            {dir.file("plain"), "(it is a regular file, not a socket)"},
            {dir.file("folder"), "(it is a folder, not a socket)"},
            {dir.file("absent.sock"), "(nothing listens there)"},
            {stalePath, "(nothing listens there)"},
            {longPath, "(the path is " + std::to_string(longPath.size()) +
                               " bytes long; a Unix-domain socket's path holds at most 107)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.socket);
        const Result r = client.run({"--socket", c.socket, "info"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(
                r.err.find("cannot reach the remote-desktop daemon at " + c.socket + " " + c.says),
                std::string::npos)
                << r.err;
    }
}

// A daemon that dies while the client waits for its frame is reported as gone at once, not
// as a frame that did not come in time.
TEST(ToolErrorsTest, CaptureReportsADaemonThatDiesBeforeTheFrame) {
    RuntimeDir dir;
    Child::Options options;
    options.stdoutPath = dir.file("silent.out");
    options.stderrPath = dir.file("silent.err");
    const std::string socket = dir.file("silent.sock");
    Child service({RDS_SILENT_SERVICE_PATH, socket}, options);
    ASSERT_TRUE(waitUntil([&] { return service.out().find("ready") != std::string::npos; }, 30s))
            << service.err();
    Client client(dir);
    // The client's own limit is 3600000 ms, an hour, so an exit within the 60 s waited below
    // cannot be its timeout.
    Child capture = client.spawn(
            {"--socket", socket, "capture", "-o", dir.file("x.png"), "--timeout", "3600000"});
    // The kill must come after the capture was accepted; earlier, the client could fail at another
    // step with another message.
    ASSERT_TRUE(waitUntil(
            [&] { return service.out().find("capture accepted") != std::string::npos; }, 30s));
    service.signal(SIGKILL);
    EXPECT_EQ(capture.wait(60s), 3) << "the capture waited on for a frame that cannot come";
    EXPECT_NE(capture.err().find("capture: the daemon went away before the frame came"),
              std::string::npos)
            << capture.err();
}

// A value that is not among the choices is answered with the choices.
TEST(ToolErrorsTest, BadFormatListsTheFormats) {
    RuntimeDir dir;
    Client client(dir);
    const Result r = client.run({"capture", "-o", dir.file("x.png"), "--format", "bogus"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // The client also takes a numeric code, which the daemon's list below does not offer; the
    // daemon names rgbx8888 and rgb888 instead.
    EXPECT_NE(r.err.find("bad value 'bogus' for --format FORMAT: use one of rgba8888, bgra8888, "
                         "rgb565, or a format code (a number)"),
              std::string::npos)
            << r.err;
    Daemon daemon(dir, {"--format", "bogus"});
    EXPECT_EQ(daemon.child().wait(30s), 2) << daemon.log();
    EXPECT_NE(daemon.log().find("for --format FORMAT: use one of rgba8888, rgb565, bgra8888, "
                                "rgbx8888, rgb888"),
              std::string::npos)
            << daemon.log();
}

// The service does not say who owns the running session; the client says where that is
// written, and it is written there.
TEST(ToolErrorsTest, BusySessionSaysWhereItsOwnerIsRecorded) {
    RuntimeDir dir;
    Daemon daemon(dir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Client client(dir);
    Child watch = client.spawn({"--socket", daemon.socket(), "watch"});
    // Until the watcher has its session, the capture below could win the session itself and
    // succeed.
    ASSERT_TRUE(waitUntil([&] { return watch.out().find("watching") != std::string::npos; }, 30s))
            << watch.err();
    const Result r = client.run({"--socket", daemon.socket(), "capture", "-o", dir.file("x.png")});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("another session is already running"), std::string::npos) << r.err;
    const std::string event = "updateRemoteScreenDimensionsAndCallerUid";
    EXPECT_NE(r.err.find("names the owner's uid in its latest " + event + " record"),
              std::string::npos)
            << r.err;
    const std::vector<AuditRecord> records = recordsOf(readAudit(daemon.auditPath()), event);
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    // The watcher was started without another uid, so the newest record must carry this process's
    // own.
    EXPECT_EQ(records.back().number("uid"), (long long)(getuid()));
    // An interrupt is the ordinary way to end a watch, hence status 0.
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(30s), 0) << watch.err();
}

}  // namespace
}  // namespace rds::e2e
