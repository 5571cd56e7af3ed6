#include "SecretCoturn.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "Loopback.h"
#include "Namespaces.h"

namespace rds::e2e {

namespace {

constexpr const char* kSecret = "relay-shared-secret";

}  // namespace

SecretCoturn::SecretCoturn(const RuntimeDir& dir, const std::vector<std::string>& wrapper,
                           const std::string& address, int port)
    : mDir(dir), mAddress(address), mPort(port == 0 ? unusedPort() : port) {
    std::ofstream(secretFile()) << kSecret << "\n";
    // The example, as it is but for the port, the secret and where it relays and logs.
    std::string conf = readFile(RDS_SOURCE_DIR "/doc/coturn/turnserver.conf");
    conf = std::regex_replace(conf, std::regex("\nlistening-port=3478\n"),
                              "\nlistening-port=" + std::to_string(mPort) + "\n");
    conf = std::regex_replace(conf, std::regex("\nstatic-auth-secret=[^\n]*"),
                              std::string("\nstatic-auth-secret=") + kSecret);
    conf += "listening-ip=" + address + "\nrelay-ip=" + address +
            "\nlog-file=" + dir.file("turn.log") + "\npidfile=" + dir.file("turn.pid") +
            "\nuserdb=" + dir.file("turndb") + "\n";
    // On loopback both ends' relayed addresses are loopback ones.
    if (address.rfind("127.", 0) == 0) conf += "allow-loopback-peers\n";
    std::ofstream(dir.file("turnserver.conf")) << conf;
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {"/usr/bin/turnserver", "-c", dir.file("turnserver.conf")});
    mChild = Child(argv, outputs(dir, "coturn"));
}

SecretCoturn::~SecretCoturn() {
    if (!mChild.running()) return;
    mChild.signal(SIGTERM);
    mChild.wait(10s);
}

bool SecretCoturn::waitReady() {
    return waitUntil(
                   [&] {
                       return readFile(mDir.file("turn.log")).find("initialization done") !=
                                      std::string::npos ||
                              !mChild.running();
                   },
                   20s) &&
           mChild.running();
}

std::string SecretCoturn::url() const {
    return "turn:" + mAddress + ":" + std::to_string(mPort) + "?transport=tcp";
}

std::string SecretCoturn::log() const {
    return mChild.out() + mChild.err() + readFile(mDir.file("turn.log"));
}

}  // namespace rds::e2e
