// Where the daemon's log level, log and the Java VM's crash log come from: its command line and
// the folder of its log.
#include <fcntl.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <android/log.h>

#include "common/LogcatLogger.h"
#include "daemon/DaemonFiles.h"
#include "daemon/DaemonOptions.h"

namespace rds {
namespace {

// A level is given by its full name or its first letter. Near misses such as "warning" and the
// bare number "4" are refused, not guessed at.
TEST(DaemonFilesTest, LogLevelsByNameOrLetterInEitherCase) {
    struct Case {
        const char* text;
        bool ok;
        int priority;
    } const cases[] = {
            {"verbose", true, ANDROID_LOG_VERBOSE},
            {"D", true, ANDROID_LOG_DEBUG},
            {"info", true, ANDROID_LOG_INFO},
            {"Warn", true, ANDROID_LOG_WARN},
            {"e", true, ANDROID_LOG_ERROR},
            {"FATAL", true, ANDROID_LOG_FATAL},
            {"silent", true, ANDROID_LOG_SILENT},
            {"", false, 0},
            {"warning", false, 0},
            {"4", false, 0},
            {"x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value that no case expects, so a parser that accepts the word but sets
        // nothing is caught.
        int priority = -1;
        EXPECT_EQ(parseLogPriority(c.text, &priority), c.ok);
        if (c.ok) {
            EXPECT_EQ(priority, c.priority);
        }
    }
}

// With no arguments the level is INFO and the log path empty; an unknown level fails the whole
// command line.
TEST(DaemonFilesTest, DaemonLogsAtInfoUnlessTold) {
    DaemonOptions o;
    std::string error;
    ASSERT_TRUE(parseDaemonArguments({"remotedesktopd"}, &o, &error)) << error;
    EXPECT_EQ(o.logPriority, ANDROID_LOG_INFO);
    EXPECT_EQ(o.logPath, "");
    ASSERT_TRUE(parseDaemonArguments(
            {"remotedesktopd", "--log-level", "warn", "--log", "/var/log/rds.log"}, &o, &error))
            << error;
    EXPECT_EQ(o.logPriority, ANDROID_LOG_WARN);
    EXPECT_EQ(o.logPath, "/var/log/rds.log");
    EXPECT_FALSE(parseDaemonArguments({"remotedesktopd", "--log-level", "loud"}, &o, &error));
}

// The crash log takes the folder of the daemon's log, or no folder when the log's path has none.
// The JVM itself replaces %p with its process id.
TEST(DaemonFilesTest, CrashLogGoesBesideTheDaemonsLog) {
    EXPECT_EQ(jvmCrashLogPattern("/var/log/rds/daemon.log"),
              "/var/log/rds/remotedesktopd-jvm-%p.log");
    EXPECT_EQ(jvmCrashLogPattern("daemon.log"), "remotedesktopd-jvm-%p.log");

    // With no log file, beside the file that stderr goes to.
    char dir[] = "/tmp/rds-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/daemon.log";
    android::base::unique_fd saved(dup(STDERR_FILENO));
    android::base::unique_fd file(open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // Checked before standard error is redirected, so leaving the test here disturbs nothing.
    ASSERT_GE(file.get(), 0);
    dup2(file, STDERR_FILENO);
    // Must run while descriptor 2 still points at the file, since an empty log path makes the
    // function look there.
    const std::string besideStderr = jvmCrashLogPattern("");
    // Standard error is restored before the expectation, so later output does not go to a deleted
    // file.
    dup2(saved, STDERR_FILENO);
    saved.reset();
    file.reset();
    // The file goes first, because rmdir removes only an empty folder.
    unlink(log.c_str());
    rmdir(dir);
    EXPECT_EQ(besideStderr, std::string(dir) + "/remotedesktopd-jvm-%p.log");
}

}  // namespace
}  // namespace rds
