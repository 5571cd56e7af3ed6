#include "OpenFds.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace android::test {

namespace {

std::string linkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::string text;
    std::getline(in, text);
    return text;
}

// What each entry of a process's descriptor folder points to, "pipe:[N]" for a pipe.
template <typename F>
bool forEachFd(pid_t pid, F f) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (pid == getpid() && std::atoi(entry->d_name) == own) continue;
        f(linkTarget(folder + "/" + entry->d_name));
    }
    closedir(dir);
    return true;
}

// The pipes on which the children of pid named like a symbolizer read and answer: their standard
// input and output (their standard error is pid's own). A child that has not yet replaced its
// program counts as one: the sanitizer's child closes every other descriptor first, which takes
// a while, and pid holds the pipes' other ends all along.
std::set<std::string> symbolizerPipes(pid_t pid) {
    std::set<std::string> pipes;
    const std::string program = linkTarget("/proc/" + std::to_string(pid) + "/exe");
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pipes;
    while (dirent* entry = readdir(proc)) {
        const pid_t child = pid_t(std::atoi(entry->d_name));
        if (child <= 0) continue;
        // "pid (comm) state ppid ...": comm may hold blanks, the last ')' ends it.
        const std::string stat = procFile(child, "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.size() < close + 4) continue;
        if (std::atoi(stat.c_str() + close + 4) != pid) continue;
        if (procFile(child, "comm").find("symbolizer") == std::string::npos &&
            linkTarget("/proc/" + std::to_string(child) + "/exe") != program) {
            continue;
        }
        for (const char* fd : {"/fd/0", "/fd/1"}) {
            const std::string target = linkTarget("/proc/" + std::to_string(child) + fd);
            if (target.rfind("pipe:", 0) == 0) pipes.insert(target);
        }
    }
    closedir(proc);
    return pipes;
}

}  // namespace

int openFdCount() {
    return openFdCount(getpid());
}

int openFdCount(pid_t pid) {
    const std::set<std::string> skipped = symbolizerPipes(pid);
    int count = 0;
    const bool read = forEachFd(pid, [&](const std::string& target) {
        if (skipped.count(target) == 0) ++count;
    });
    return read ? count : -1;
}

}  // namespace android::test
