#include "SimulatedProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>

namespace android {

// One direction between the host and the simulated process: the objects of the owning side that
// the holding side has been given (by handle), and the holding side's proxies for them. Calls
// through the proxies are served under the identity of the holding side.
class SimulatedProcess::Link : public BinderTransport {
  public:
    Link(pid_t callerPid, uid_t callerUid) : mCallerPid(callerPid), mCallerUid(callerUid) {}

    void setPeer(const sp<Link>& peer) {
        std::lock_guard<std::mutex> lock(mLock);
        mPeer = peer;
    }

    bool isAlive() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mAlive;
    }

    // The holding side's proxy for an object of the owning side.
    sp<IBinder> proxyForObject(const sp<IBinder>& object) {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mAlive) return nullptr;
        uint64_t handle;
        auto known = mHandles.find(object.get());
        if (known != mHandles.end()) {
            handle = known->second;
        } else {
            handle = mNextHandle++;
            mHandles[object.get()] = handle;
            mObjects[handle] = object;
        }
        sp<BpBinder> proxy = mProxies[handle].promote();
        if (proxy == nullptr) {
            proxy = new BpBinder(sp<BinderTransport>(this), handle);
            mProxies[handle] = proxy;
        }
        return proxy;
    }

    // The owning side's object behind one of this link's proxies, or null.
    sp<IBinder> objectOf(IBinder* binder) {
        BpBinder* proxy = binder->remoteBinder();
        if (proxy == nullptr || proxy->transport() != this) return nullptr;
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mObjects.find(proxy->handle());
        return it != mObjects.end() ? it->second : nullptr;
    }

    status_t transact(uint64_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override {
        sp<IBinder> target;
        sp<Link> peer;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mAlive) return DEAD_OBJECT;
            auto it = mObjects.find(handle);
            if (it == mObjects.end()) return DEAD_OBJECT;
            target = it->second;
            peer = mPeer;
        }
        Parcel request;
        status_t status = carry(data, &request, this, peer.get());
        if (status != OK) return status;
        const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
        Parcel answer;
        {
            ScopedCallingIdentity identity(mCallerPid, mCallerUid);
            status = target->transact(code, request, oneway ? nullptr : &answer, flags);
        }
        if (reply != nullptr && !oneway) {
            const status_t carried = carry(answer, reply, peer.get(), this);
            if (status == OK) status = carried;
        }
        return status;
    }

    void releaseHandle(uint64_t handle) override {
        sp<IBinder> released;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto proxy = mProxies.find(handle);
            // A newer proxy may already stand for the handle: only a dead entry goes.
            if (proxy == mProxies.end() || proxy->second.promote() != nullptr) return;
            mProxies.erase(proxy);
            auto object = mObjects.find(handle);
            if (object != mObjects.end()) {
                released = object->second;
                mHandles.erase(released.get());
                mObjects.erase(object);
            }
        }
    }

    // The owning side is gone: proxies die, and the objects are let go.
    void kill() {
        std::vector<sp<BpBinder>> proxies;
        std::map<uint64_t, sp<IBinder>> objects;
        sp<Link> peer;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mAlive) return;
            mAlive = false;
            for (auto& entry : mProxies) {
                sp<BpBinder> proxy = entry.second.promote();
                if (proxy != nullptr) proxies.push_back(proxy);
            }
            objects.swap(mObjects);
            mHandles.clear();
            peer = std::move(mPeer);
        }
        for (const sp<BpBinder>& proxy : proxies) proxy->sendObituary();
    }

  private:
    // Carries a parcel from the side whose proxies belong to `out` to the side whose proxies
    // belong to `back`: the receiver's own objects come home, the sender's become proxies, and
    // descriptors arrive as duplicates that the new parcel owns.
    static status_t carry(const Parcel& from, Parcel* to, Link* out, Link* back) {
        if (back == nullptr) return DEAD_OBJECT;
        std::vector<Parcel::Object> objects = from.objects();
        std::vector<base::unique_fd> copies;
        for (Parcel::Object& object : objects) {
            if (object.tag == Parcel::kTagBinder) {
                sp<IBinder> home = out->objectOf(object.binder.get());
                object.binder = home != nullptr ? home : back->proxyForObject(object.binder);
                if (object.binder == nullptr) return DEAD_OBJECT;
            } else {
                copies.emplace_back(fcntl(object.fd, F_DUPFD_CLOEXEC, 0));
                if (!copies.back().ok()) return -EBADF;
                object.fd = copies.back().get();
            }
        }
        return to->setDataAndObjects(from.data(), from.dataSize(), std::move(objects),
                                     std::move(copies));
    }

    const pid_t mCallerPid;
    const uid_t mCallerUid;
    mutable std::mutex mLock;
    bool mAlive = true;
    sp<Link> mPeer;
    uint64_t mNextHandle = 1;
    std::map<uint64_t, sp<IBinder>> mObjects;
    std::map<IBinder*, uint64_t> mHandles;
    std::map<uint64_t, wp<BpBinder>> mProxies;
};

sp<SimulatedProcess> SimulatedProcess::create(pid_t pid, uid_t uid) {
    return sp<SimulatedProcess>(new SimulatedProcess(pid, uid));
}

SimulatedProcess::SimulatedProcess(pid_t pid, uid_t uid)
    : mPid(pid), mUid(uid), mToProcess(new Link(getpid(), getuid())), mToHost(new Link(pid, uid)) {
    mToProcess->setPeer(mToHost);
    mToHost->setPeer(mToProcess);
}

SimulatedProcess::~SimulatedProcess() {
    kill();
}

bool SimulatedProcess::isAlive() const {
    return mToProcess->isAlive();
}

sp<IBinder> SimulatedProcess::importBinder(const sp<IBinder>& hostObject) {
    return mToHost->proxyForObject(hostObject);
}

sp<IBinder> SimulatedProcess::exportBinder(const sp<IBinder>& obj) {
    return mToProcess->proxyForObject(obj);
}

void SimulatedProcess::kill() {
    mToProcess->kill();
    mToHost->kill();
}

}  // namespace android
