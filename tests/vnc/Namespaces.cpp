/*
 * Runs the shell steps and the relay process that the namespace tests need. A test's steps stop at
 * the first failure, and coturn is then started behind a wrapper command that puts it in the right
 * namespace. Its readiness is read from its log file, not from its port. Its files lie in the
 * RuntimeDir it is given, which it holds by reference, so that directory must outlive it.
 */
#include "Namespaces.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

namespace rds::e2e {

bool sh(const std::string& command) {
    // The redirection is glued to the end of the text, so in "a && b" it covers b alone.
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

bool runSteps(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        if (!sh(step)) {
            // ADD_FAILURE does not leave the function, hence the return; steps already run are not
            // undone.
            ADD_FAILURE() << "could not set up the namespaces: " << step;
            return false;
        }
    }
    return true;
}

Child::Options outputs(const RuntimeDir& dir, const std::string& name) {
    Child::Options o;
    o.stdoutPath = dir.file(name + ".out");
    o.stderrPath = dir.file(name + ".err");
    return o;
}

Coturn::Coturn(const RuntimeDir& dir, const std::vector<std::string>& wrapper,
               const std::string& address)
    : mDir(dir) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // coturn starts. The password must stay the same as the one in --user below.
    std::ofstream(passwordFile()) << "relay-secret\n";
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {"/usr/bin/turnserver",
                             "-n",
                             "--listening-ip",
                             address,
                             "--relay-ip",
                             address,
                             "--listening-port",
                             "3478",
                             "--lt-cred-mech",
                             "--user",
                             "rds:relay-secret",
                             "--realm",
                             "rds.test",
                             "--no-tls",
                             "--no-dtls",
                             "--no-cli",
                             "--simple-log",
                             "--log-file",
                             dir.file("turn.log"),
                             "--userdb",
                             dir.file("turndb"),
                             "--pidfile",
                             dir.file("turn.pid")});
    mChild = Child(argv, outputs(dir, "coturn"));
}

Coturn::~Coturn() {
    if (!mChild.running()) return;
    mChild.signal(SIGTERM);
    mChild.wait(10s);
}

bool Coturn::waitReady() {
    // Reads the whole log again on each poll. --simple-log keeps the file's name exactly as given,
    // without which this path would not match.
    return waitUntil(
            [&] {
                return readFile(mDir.file("turn.log")).find("initialization done") !=
                       std::string::npos;
            },
            20s);
}

std::string Coturn::log() const {
    return mChild.out() + mChild.err() + readFile(mDir.file("turn.log"));
}

}  // namespace rds::e2e
