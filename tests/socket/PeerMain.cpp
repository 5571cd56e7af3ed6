// The entry of the socket tests' binary: gtest, or, with "--peer", one of the scenarios that a
// child process runs against the parent's host.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "GateRequest.h"
#include "Peer.h"
#include "TestObjects.h"

namespace android::test {

namespace {

constexpr const char* kPeerFdText = "bytes from a peer";

sp<IBinder> connectOrReport(const std::string& path) {
    status_t status = OK;
    sp<IBinder> host = ProcessState::self()->connect(path, &status);
    if (host == nullptr) report("connect failed status=%d", status);
    return host;
}

// Calls the service with code, a well-formed request for it; reports the status.
int call(const std::vector<std::string>& args) {
    sp<IBinder> service = connectOrReport(args.at(0));
    if (service == nullptr) return 1;
    const uint32_t code = uint32_t(std::stoul(args.at(1)));
    Parcel data;
    Parcel reply;
    writeGateRequest(code, &data);
    report("status=%d", service->transact(code, data, &reply));
    return 0;
}

// Hands the host a memfd, closes its own copy once the call returned.
int sendFd(const std::vector<std::string>& args) {
    sp<IBinder> host = connectOrReport(args.at(0));
    if (host == nullptr) return 1;
    base::unique_fd fd(memfd_create("peer-fd", MFD_CLOEXEC));
    if (!fd.ok() || write(fd, kPeerFdText, strlen(kPeerFdText)) != ssize_t(strlen(kPeerFdText))) {
        return 1;
    }
    Parcel data;
    Parcel reply;
    data.writeFileDescriptor(fd);
    const status_t status = host->transact(TAKE_FD, data, &reply);
    fd.reset();
    std::vector<uint8_t> echoed;
    reply.readByteArray(&echoed);
    report("status=%d echoed=%s", status, std::string(echoed.begin(), echoed.end()).c_str());
    return 0;
}

// Takes the host's memfd, keeps a duplicate past the reply, and reads it.
int takeFd(const std::vector<std::string>& args) {
    sp<IBinder> host = connectOrReport(args.at(0));
    if (host == nullptr) return 1;
    base::unique_fd kept;
    bool closeOnExec = false;
    {
        Parcel data;
        Parcel reply;
        const status_t status = host->transact(GIVE_FD, data, &reply);
        const int fd = reply.readFileDescriptor();
        if (status != OK || fd < 0) {
            report("status=%d fd=%d", status, fd);
            return 1;
        }
        closeOnExec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        kept.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    }
    char text[128] = {};
    const ssize_t n = pread(kept, text, sizeof text - 1, 0);
    report("text=%s cloexec=%d", n > 0 ? text : "", closeOnExec ? 1 : 0);
    return 0;
}

// Hands the host a listener and takes one of the host's objects, then waits to be killed.
int keeper(const std::vector<std::string>& args) {
    sp<IBinder> host = connectOrReport(args.at(0));
    if (host == nullptr) return 1;
    const sp<IBinder> listener = new Callback;
    Parcel data;
    Parcel reply;
    data.writeStrongBinder(listener);
    const status_t kept = host->transact(KEEP, data, &reply);
    Parcel none;
    Parcel token;
    const status_t given = host->transact(GIVE_TOKEN, none, &token);
    const sp<IBinder> held = token.readStrongBinder();
    report("ready keep=%d token=%d held=%d", kept, given, held != nullptr ? 1 : 0);
    readCommand();
    return 0;
}

// Reports each call it gets.
class Reporter : public BBinder {
  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel*, uint32_t) override {
        report("called code=%u x=%d", code, data.readInt32());
        return OK;
    }
};

// Connects and hands the host a listener with no thread to serve it; starts a pool only when
// told, so that the calls sent meanwhile wait in the socket.
int latePool(const std::vector<std::string>& args) {
    sp<IBinder> host = connectOrReport(args.at(0));
    if (host == nullptr) return 1;
    Parcel data;
    Parcel reply;
    data.writeStrongBinder(new Reporter);
    report("ready keep=%d", host->transact(KEEP, data, &reply));
    if (readCommand() != "start") return 1;
    ProcessState::self()->startThreadPool();
    readCommand();
    return 0;
}

// Publishes a host of its own, for the parent to connect to.
int host(const std::vector<std::string>& args) {
    const status_t status = ProcessState::self()->publish(args.at(0), new TestHost);
    ProcessState::self()->startThreadPool();
    report("ready status=%d", status);
    readCommand();
    return 0;
}

// threads x calls, alternating ECHO and CALL_BACK; with pool set the peer also runs a pool of
// its own, so that replies and callbacks meet pool threads as well as waiting ones.
int hammer(const std::vector<std::string>& args) {
    const int threads = std::stoi(args.at(1));
    const int calls = std::stoi(args.at(2));
    if (std::stoi(args.at(3)) != 0) {
        ProcessState::self()->setThreadPoolMaxThreadCount(2);
        ProcessState::self()->startThreadPool();
    }
    sp<IBinder> host = connectOrReport(args.at(0));
    if (host == nullptr) return 1;
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Half the callbacks call the host again while the host waits on them.
            const sp<IBinder> callback = t % 2 == 0 ? new Callback : new Callback(host);
            for (int i = 0; i < calls; ++i) {
                const int32_t x = t * 100000 + i;
                int32_t value = 0;
                int32_t pid = 0;
                bool right;
                if (i % 2 == 0) {
                    right = echo(host, x, &value, &pid) == OK && value == x + 1 && pid == getpid();
                } else {
                    right = callBack(host, callback, x, &value) == OK && value == 2 * x + 1;
                }
                ++(right ? good : bad);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    report("done good=%d bad=%d", good.load(), bad.load());
    return bad == 0 ? 0 : 1;
}

bool switchUid(int uid) {
    if (uid < 0) return true;
    return setgroups(0, nullptr) == 0 && setresgid(gid_t(uid), gid_t(uid), gid_t(uid)) == 0 &&
           setresuid(uid_t(uid), uid_t(uid), uid_t(uid)) == 0;
}

}  // namespace

int runPeer(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!switchUid(std::atoi(argv[0]))) {
        report("setresuid failed errno=%d", errno);
        return 2;
    }
    const std::string scenario = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (scenario == "call") return call(args);
    if (scenario == "send-fd") return sendFd(args);
    if (scenario == "take-fd") return takeFd(args);
    if (scenario == "keeper") return keeper(args);
    if (scenario == "host") return host(args);
    if (scenario == "late-pool") return latePool(args);
    if (scenario == "hammer") return hammer(args);
    report("unknown scenario %s", scenario.c_str());
    return 2;
}

}  // namespace android::test

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--peer") == 0) {
        // Pool threads may still run: leave without running destructors under them.
        _exit(android::test::runPeer(argc - 2, argv + 2));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
