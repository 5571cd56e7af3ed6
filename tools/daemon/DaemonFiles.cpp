/*
 * Builds paths at run time: the jars and the preloaded library from the program's folder, the
 * crash log from the folder of the log file or of stderr.
 */
#include "daemon/DaemonFiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/ProgramFolder.h"

namespace rds {

namespace {

constexpr const char* kCrashLogName = "remotedesktopd-jvm-%p.log";

std::string linkTarget(const char* link) {
    char target[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives "".
    const ssize_t length = readlink(link, target, sizeof(target) - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// The folder part of path with its slash, "" for a bare name.
std::string folderOf(const std::string& path) {
    // /var/log/d.log gives /var/log/, ready for a file name to be appended.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string defaultFrameworkClassPath() {
    const std::string dataFolder = programFolder() + RDS_FRAMEWORK_DIR_FROM_BIN + "/";
    std::istringstream jars(RDS_FRAMEWORK_JARS);
    std::string classPath;
    // Each name gets the folder in front: a.jar:b.jar becomes DIR/a.jar:DIR/b.jar.
    for (std::string jar; std::getline(jars, jar, ':');) {
        classPath += (classPath.empty() ? "" : ":") + dataFolder + jar;
    }
    return classPath;
}

std::string simulatedFramebufferLibrary() {
    return programFolder() + RDS_SIMULATED_FB0_FROM_BIN;
}

std::string jvmCrashLogPattern(const std::string& logPath) {
    if (!logPath.empty()) return folderOf(logPath) + kCrashLogName;
    struct stat status;
    // A terminal or pipe has no folder to write beside, so anything but a regular file falls
    // through to the bare name.
    if (fstat(STDERR_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        const std::string stderrPath = linkTarget("/proc/self/fd/2");
        if (!stderrPath.empty() && stderrPath[0] == '/')
            return folderOf(stderrPath) + kCrashLogName;
    }
    return kCrashLogName;
}

}  // namespace rds
