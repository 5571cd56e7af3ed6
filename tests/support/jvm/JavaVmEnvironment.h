// The one Java VM of a test process. JNI allows a single VM per process and no second creation,
// so a test executable that needs one starts it here, before its first test, from its own main:
//
//     int main(int argc, char** argv) {
//         return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
//     }
//
// The CMake function rds_add_jvm_test() (tests/support/jvm/CMakeLists.txt) links this library,
// defines RDS_TEST_CLASSPATH and registers the ctest test with the JVM's sanitizer options and
// the -Xcheck:jni failure patterns.
//
// The VM runs with -Xcheck:jni, without perf data, with its crash files under /tmp and the
// framework stand-in's audit file named by auditFile() (JavaRecordBook.h); it becomes
// AndroidRuntime::mJavaVM and has the binder identity natives registered. The main thread,
// which runs the tests, stays attached to it. The time JNI_CreateJavaVM took is printed.
#pragma once

namespace android::test {

// Initialises gtest, starts the VM with classPath (a ':'-separated list) and runs all tests.
// A VM that fails to start fails the run.
int runTestsWithJavaVm(int argc, char** argv, const char* classPath);

}  // namespace android::test
