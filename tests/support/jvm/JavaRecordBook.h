// The records that the framework stand-in (com.moravel.android.vesk.internal.EDMRecords) wrote
// to this test process's audit file. The stand-in keeps nothing in memory, so the tests read
// what it wrote: the Java VM of a test process starts with edm.audit.file naming auditFile().
// Each record is one flat JSON object, as the file holds it less its leading "time" field.
#pragma once

#include <string>
#include <vector>

namespace android::test {

// A file of this process's own, created on first use and removed when the process exits.
const char* auditFile();

// The records appended to auditFile() since the last clearJavaRecords(), oldest first. A line
// that is not a whole record fails the test.
std::vector<std::string> javaRecords();
// Forgets the records written so far: the file keeps them, javaRecords() starts after them.
void clearJavaRecords();

}  // namespace android::test
