/*
 * Translates between the objects in parcels and the handles that name them on one connection. On
 * the way out, local objects are exported and each use of a handle is counted; on the way in, the
 * object table is checked against the parcel and turned back into proxies, local objects and
 * descriptors. The counts are settled by release on the owner's side and forgetProxy on the
 * receiver's. mExported and mExportedHandles mirror each other, so an entry must enter and leave
 * both together.
 */
#include "HandleTable.h"

#include <cinttypes>
#include <cstdio>

namespace android {

using namespace socketwire;

namespace {

// The format must hold exactly one 64-bit conversion; text beyond 127 characters is cut off.
std::string describe(const char* format, uint64_t value) {
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

HandleTable::HandleTable(const sp<IBinder>& root) {
    if (root != nullptr) {
        // Listed in both maps, so that a parcel which sends the root later reuses handle 0 instead
        // of exporting it a second time.
        mExported[0].object = root;
        mExportedHandles[root.get()] = 0;
    }
}

void HandleTable::writeObjects(const Parcel& parcel, const BinderTransport* self, Writer& w,
                               std::vector<int>* fds) {
    for (const Parcel::Object& object : parcel.objects()) {
        w.u32(uint32_t(object.offset));
        if (object.tag == Parcel::kTagFd) {
            w.u32(FD);
            // The size before the push is the descriptor's index: 0 for the first, 1 for the next,
            // the order that readParcel insists on.
            w.u64(fds->size());
            fds->push_back(object.fd);
            continue;
        }
        BpBinder* proxy = object.binder->remoteBinder();
        // Only a proxy that belongs to this very connection goes back under the peer's own handle.
        // A proxy from another connection is exported like a local object, as its handle means
        // nothing to this peer.
        if (proxy != nullptr && proxy->transport() == self) {
            w.u32(RECEIVER_BINDER);
            w.u64(proxy->handle());
        } else {
            w.u32(SENDER_BINDER);
            w.u64(exportObject(object.binder));
        }
    }
}

uint64_t HandleTable::exportObject(const sp<IBinder>& object) {
    auto known = mExportedHandles.find(object.get());
    if (known != mExportedHandles.end()) {
        ++mExported[known->second].sent;
        return known->second;
    }
    // Numbers only count up, so an object exported again after its release gets a new handle and
    // an old one never comes to mean another object.
    const uint64_t handle = mNextHandle++;
    mExported[handle] = Exported{object, 1};
    mExportedHandles[object.get()] = handle;
    return handle;
}

bool HandleTable::readParcel(Reader& r, FdList& fds, const sp<BinderTransport>& self, Parcel* out,
                             std::vector<Parcel::Object>* dropped, std::string* failure) {
    const uint32_t dataSize = r.u32();
    const uint32_t count = r.u32();
    // Computed in 64 bits, so a huge count cannot wrap. Two objects and 40 data bytes need exactly
    // 2 * 16 + 40 = 72 bytes left. Passing this also bounds the reserve below by what really
    // arrived.
    if (uint64_t(count) * kObjectSize + dataSize != r.remaining()) {
        *failure = "parcel sizes do not add up";
        return false;
    }
    const uint8_t* table = r.position();
    const uint8_t* data = table + size_t(count) * kObjectSize;
    std::vector<Parcel::Object> objects;
    objects.reserve(count);
    // The descriptors taken so far: the new parcel's, or closed here when it does not hold
    // together.
    std::vector<base::unique_fd> owned;
    size_t nextFd = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        Reader entry(table + size_t(i) * kObjectSize, kObjectSize);
        const uint32_t offset = entry.u32();
        const uint32_t type = entry.u32();
        const uint64_t value = entry.u64();
        if (type < SENDER_BINDER || type > FD) {
            *failure = describe("object of unknown type %" PRIu64, type);
            ok = false;
            break;
        }
        // The parcel itself must record the object there, as its reader will check.
        const uint32_t tag = type == FD ? Parcel::kTagFd : Parcel::kTagBinder;
        // The tag and the index after it take 8 bytes, so with 40 data bytes the last offset
        // accepted is 32. The bounds are tested first, as the loads would otherwise read past the
        // data.
        if (offset % 4 != 0 || uint64_t(offset) + 8 > dataSize || loadU32(data + offset) != tag ||
            loadU32(data + offset + 4) != i) {
            *failure = "object table does not match the parcel";
            ok = false;
            break;
        }
        Parcel::Object object;
        object.tag = tag;
        object.offset = offset;
        if (type == SENDER_BINDER) {
            object.binder = proxy(value, self, true);
        } else if (type == RECEIVER_BINDER) {
            object.binder = exported(value);
            if (object.binder == nullptr) {
                *failure = describe("handle %" PRIu64 " was never handed out", value);
                ok = false;
                break;
            }
        } else {
            // Descriptors must be named in order, each once. Taking one leaves the list's size
            // unchanged, so that size stays the right limit for nextFd.
            if (value != nextFd || nextFd >= fds.size()) {
                *failure = "descriptor objects do not match the descriptors";
                ok = false;
                break;
            }
            owned.push_back(fds.take(nextFd++));
            object.fd = owned.back().get();
        }
        objects.push_back(std::move(object));
    }
    if (ok && nextFd != fds.size()) {
        *failure = "descriptors that no object names";
        ok = false;
    }
    if (!ok) {
        *dropped = std::move(objects);
        return false;
    }
    out->setDataAndObjects(data, dataSize, std::move(objects), std::move(owned));
    return true;
}

sp<IBinder> HandleTable::exported(uint64_t handle) const {
    auto it = mExported.find(handle);
    return it != mExported.end() ? it->second.object : nullptr;
}

bool HandleTable::release(uint64_t handle, uint64_t count, sp<IBinder>* released,
                          std::string* failure) {
    auto it = mExported.find(handle);
    if (it == mExported.end()) {
        *failure = describe("release of unknown handle %" PRIu64, handle);
        return false;
    }
    if (count == 0 || count > it->second.sent) {
        *failure = describe("release of handle %" PRIu64 " beyond what it was handed", handle);
        return false;
    }
    // With 3 sent, a release of 2 leaves 1 and the object stays, as one more use of the handle is
    // still on its way or in the peer's hands. A further release of 1 lets it go.
    it->second.sent -= count;
    if (it->second.sent == 0 && handle != 0) {
        *released = std::move(it->second.object);
        // The entry's own pointer was emptied by the move, so the key comes from *released.
        mExportedHandles.erase(released->get());
        mExported.erase(it);
    }
    return true;
}

sp<IBinder> HandleTable::proxy(uint64_t handle, const sp<BinderTransport>& self, bool counted) {
    // A handle seen for the first time gets an entry here, with a count of 0 and no proxy.
    Imported& entry = mImported[handle];
    if (counted) ++entry.received;
    // Promotion also fails when the old proxy died but forgetProxy has not run for it yet. The
    // entry then keeps its count, and the new proxy takes that over.
    sp<BpBinder> proxy = entry.proxy.promote();
    if (proxy == nullptr) {
        proxy = new BpBinder(self, handle);
        entry.proxy = proxy;
    }
    return proxy;
}

uint64_t HandleTable::forgetProxy(uint64_t handle, sp<BpBinder>* newer) {
    auto it = mImported.find(handle);
    if (it == mImported.end()) return 0;
    // A newer proxy may already stand for the handle: only a dead entry goes.
    *newer = it->second.proxy.promote();
    if (*newer != nullptr) return 0;
    // Covers every counted arrival since the entry was made, including those that reused a live
    // proxy, to match what the owner counted as sent. Without the entry, the next arrival starts
    // again from 0.
    const uint64_t count = it->second.received;
    mImported.erase(it);
    return count;
}

void HandleTable::clear(std::vector<sp<BpBinder>>* proxies, std::vector<sp<IBinder>>* objects) {
    for (auto& entry : mImported) {
        sp<BpBinder> proxy = entry.second.proxy.promote();
        if (proxy != nullptr) proxies->push_back(proxy);
    }
    mImported.clear();
    // Moved out before the maps are cleared, so that no exported object loses its last reference
    // in here, under the connection's lock.
    for (auto& entry : mExported) objects->push_back(std::move(entry.second.object));
    mExported.clear();
    mExportedHandles.clear();
}

}  // namespace android
