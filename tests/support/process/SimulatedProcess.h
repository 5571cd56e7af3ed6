// An in-process stand-in for another process on the binder: it has a pid and a uid of its own,
// its calls reach the objects of the hosting process marshalled in parcels and served under its
// identity, the objects it hands over are seen by the host as proxies, and ending it kills them.
//
// Both directions run on the calling thread, with the served side's IPCThreadState reporting
// the sender, as a nested binder call does.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>

#include <binder/BpBinder.h>

namespace android {

class SimulatedProcess : public virtual RefBase {
  public:
    static sp<SimulatedProcess> create(pid_t pid, uid_t uid);

    pid_t pid() const { return mPid; }
    uid_t uid() const { return mUid; }
    bool isAlive() const;

    // What this process holds when it is given the host's object: a proxy to it.
    sp<IBinder> importBinder(const sp<IBinder>& hostObject);
    // What the host holds when this process hands it obj: a proxy to it.
    sp<IBinder> exportBinder(const sp<IBinder>& obj);

    // Ends the process: the host's proxies of its objects die and tell their recipients, the
    // proxies it holds fail with DEAD_OBJECT, and the objects of both sides are released.
    void kill();

    ~SimulatedProcess() override;

  private:
    class Link;
    SimulatedProcess(pid_t pid, uid_t uid);

    const pid_t mPid;
    const uid_t mUid;
    // host -> this process (this process's objects), and this process -> host.
    sp<Link> mToProcess;
    sp<Link> mToHost;
};

}  // namespace android
