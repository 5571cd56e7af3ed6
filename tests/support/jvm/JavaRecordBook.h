// The records that the framework stand-in kept (com.moravel.android.vesk.internal.EDMRecords),
// read through JNI on the calling thread, which must be attached to the VM. Each record is one
// flat JSON object, as the stand-in writes it to its audit file.
#pragma once

#include <string>
#include <vector>

namespace android::test {

// Oldest first.
std::vector<std::string> javaRecords();
void clearJavaRecords();

}  // namespace android::test
