// A connection's objects on both sides, and how parcels name them on the wire: the objects of
// this process that the peer was handed (exported, by handle), and the proxies of the peer's
// objects (imported). Not locked itself: its connection's lock guards it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <binder/BinderTransport.h>
#include <binder/BpBinder.h>
#include <binder/Parcel.h>

#include "FrameInput.h"
#include "Wire.h"

namespace android {

class HandleTable {
  public:
    // root is what the peer reaches as handle 0: the published object, null on the side that
    // connected. It stays exported for the life of the connection, whatever the peer releases.
    explicit HandleTable(const sp<IBinder>& root);

    // Writes parcel's object table for the wire and collects its descriptors; every object of
    // this process is exported on the way.
    void writeObjects(const Parcel& parcel, const BinderTransport* self, socketwire::Writer& w,
                      std::vector<int>* fds);
    // Rebuilds the parcel that a frame carries (its sizes, objects and bytes, from r), taking
    // its descriptors from fds. False with *failure set when the parcel does not hold together:
    // out is then left as it was, every descriptor of the frame is closed, and the objects made
    // go into *dropped, for the caller to drop after the lock.
    bool readParcel(socketwire::Reader& r, FdList& fds, const sp<BinderTransport>& self,
                    Parcel* out, std::vector<Parcel::Object>* dropped, std::string* failure);

    // The exported object behind handle, or null.
    sp<IBinder> exported(uint64_t handle) const;
    // The peer let go of count references to handle; the object, if this was its last, goes
    // into *released (to be dropped after the lock).
    bool release(uint64_t handle, uint64_t count, sp<IBinder>* released, std::string* failure);
    // The proxy of the peer's handle, made on demand; each call counts one reference received.
    sp<IBinder> proxy(uint64_t handle, const sp<BinderTransport>& self, bool counted);
    // The last proxy of handle went: the count of references to give back, 0 for none. A newer
    // proxy that already stands for the handle keeps it; it comes back in *newer, to be dropped
    // after the lock (it may be the last reference).
    uint64_t forgetProxy(uint64_t handle, sp<BpBinder>* newer);

    // Nothing is exported and no proxy stands for the peer's objects: on the side that
    // connected, nobody can use the connection any more.
    bool unused() const { return mExported.empty() && mImported.empty(); }

    // The end of the connection: the live proxies (to be told of the death) and the exported
    // objects (to be let go after the lock).
    void clear(std::vector<sp<BpBinder>>* proxies, std::vector<sp<IBinder>>* objects);

  private:
    struct Exported {
        sp<IBinder> object;
        uint64_t sent = 0;  // how often its handle went into frames, less what was released
    };
    struct Imported {
        wp<BpBinder> proxy;
        uint64_t received = 0;  // how often the handle came in since the last release
    };

    uint64_t exportObject(const sp<IBinder>& object);

    std::map<uint64_t, Exported> mExported;
    std::map<IBinder*, uint64_t> mExportedHandles;
    uint64_t mNextHandle = 1;
    std::map<uint64_t, Imported> mImported;
};

}  // namespace android
