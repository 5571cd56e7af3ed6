/*
 * Keeps one temporary audit file per process and reads back the records appended to it. Clearing
 * only moves a start offset to the file's current end, and reading begins there. The offset has no
 * lock, so clearing and reading belong on one thread.
 */
#include "JavaRecordBook.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

namespace android::test {

namespace {

// A writable array, because mkstemp replaces the X's in place.
char gAuditFile[] = "/tmp/rds-test-audit-XXXXXX";
// Where the records of the current test start in the file.
std::streamoff gClearedUpTo = 0;

void removeAuditFile() {
    unlink(gAuditFile);
}

}  // namespace

const char* auditFile() {
    static const bool created = [] {
        const android::base::unique_fd fd(mkstemp(gAuditFile));
        if (!fd.ok()) {
            std::perror("mkstemp");
            std::abort();
        }
        std::atexit(removeAuditFile);
        return true;
    }();
    (void)created;
    return gAuditFile;
}

std::vector<std::string> javaRecords() {
    std::vector<std::string> records;
    std::ifstream file(auditFile());
    if (!file) {
        ADD_FAILURE() << "cannot read the audit file " << auditFile();
        return records;
    }
    file.seekg(gClearedUpTo);
    // Drops the time, which differs between runs: {"time":12,"a":1} becomes {"a":1}.
    static const std::regex kLine("\\{\"time\":[0-9]+,(.*\\})");
    std::smatch match;
    for (std::string line; std::getline(file, line);) {
        // getline reaches the end of the file only when the last line lacks its newline.
        if (file.eof()) {
            ADD_FAILURE() << "the audit file ends in a partial line: " << line;
        } else if (!std::regex_match(line, match, kLine)) {
            ADD_FAILURE() << "not an audit record: " << line;
        } else {
            records.push_back("{" + match[1].str());
        }
    }
    return records;
}

void clearJavaRecords() {
    std::ifstream file(auditFile(), std::ios::ate);
    gClearedUpTo = file ? std::streamoff(file.tellg()) : 0;
}

}  // namespace android::test
