/*
 * Runs the tests through runTestsWithJavaVm, whose result becomes the exit status.
 */
#include <JavaVmEnvironment.h>

int main(int argc, char** argv) {
    return android::test::runTestsWithJavaVm(argc, argv, RDS_TEST_CLASSPATH);
}
