// What the service told the Java framework, read back from the framework stand-in's record book
// (com.moravel.android.vesk.internal.EDMRecords) through JNI on the calling thread, which must be
// attached to the VM.
#pragma once

#include <string>
#include <vector>

namespace android::test {

// One line per report, oldest first: "dimensions W H UID" for a dimension report and
// "audit MESSAGE" for a capture audit record.
std::vector<std::string> javaReports();
void clearJavaReports();

inline std::string dimensions(int width, int height, int uid) {
    return "dimensions " + std::to_string(width) + " " + std::to_string(height) + " " +
           std::to_string(uid);
}
inline std::string auditSuccess() {
    return "audit Capturing screenshot success";
}
inline std::string auditFailure() {
    return "audit Capturing screenshot failure";
}

}  // namespace android::test
