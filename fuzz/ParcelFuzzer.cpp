// Parcel reads over arbitrary bytes and an object table: every read either yields a value or
// fails cleanly, whatever the bytes, the objects and their places.
//
// Input: a byte with the number of objects, for each its place (a byte, times 4) and kind (a
// byte: binder, descriptor); a byte with the number of reads and a byte for each read; the
// rest is the parcel's data.
#include <fcntl.h>
#include <unistd.h>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <remotedesktop/IRemoteDesktopService.h>
#include <ui/Region.h>

#include "FuzzInput.h"
#include "GateRequest.h"
#include "OpenDescriptors.h"

using namespace android;

namespace {

enum Read : uint8_t {
    INT32,
    UINT32,
    INT64,
    BOOL,
    BYTE_ARRAY,
    STRING16,
    BINDER,
    FD,
    TOKEN,
    REGION,
    REWIND,
    COUNT
};

int gNull = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rds::fuzz::writeSeedsIfAsked();
    gNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return 0;
}

namespace {

// One input: the parcel it makes and every read over it.
void readParcel(const uint8_t* bytes, size_t size) {
    rds::fuzz::FuzzInput in(bytes, size);
    struct Placed {
        size_t offset;
        bool fd;
    };
    std::vector<Placed> placed(in.byte() % 8);
    for (Placed& p : placed) {
        p.offset = size_t(in.byte()) * 4;
        p.fd = in.byte() % 2 == 1;
    }
    std::vector<uint8_t> reads = in.bytes(in.byte() % 32);
    std::vector<uint8_t> data = in.rest();

    // The object table as a transport builds it: each object's tag and index stand in the
    // bytes where the table says; objects that do not fit, or overlap, are left out.
    std::vector<Parcel::Object> objects;
    std::vector<base::unique_fd> copies;
    size_t end = 0;
    for (const Placed& p : placed) {
        if (p.offset < end || p.offset + Parcel::kObjectSize > data.size()) continue;
        Parcel::Object object;
        object.offset = p.offset;
        object.tag = p.fd ? Parcel::kTagFd : Parcel::kTagBinder;
        if (p.fd) {
            copies.emplace_back(fcntl(gNull, F_DUPFD_CLOEXEC, 0));
            object.fd = copies.back().get();
        } else {
            object.binder = new BBinder();
        }
        const uint32_t index = uint32_t(objects.size());
        std::memcpy(data.data() + p.offset, &object.tag, 4);
        std::memcpy(data.data() + p.offset + 4, &index, 4);
        objects.push_back(std::move(object));
        end = p.offset + Parcel::kObjectSize;
    }
    Parcel parcel;
    parcel.setDataAndObjects(data.data(), data.size(), std::move(objects), std::move(copies));

    for (uint8_t r : reads) {
        switch (r % COUNT) {
            case INT32: {
                int32_t v;
                parcel.readInt32(&v);
                break;
            }
            case UINT32: {
                uint32_t v;
                parcel.readUint32(&v);
                break;
            }
            case INT64: {
                int64_t v;
                parcel.readInt64(&v);
                break;
            }
            case BOOL: {
                bool v;
                parcel.readBool(&v);
                break;
            }
            case BYTE_ARRAY: {
                std::vector<uint8_t> v;
                const size_t at = parcel.dataPosition();
                // A failed read gives an empty array and leaves the position where it was.
                if (parcel.readByteArray(&v) != OK && (!v.empty() || parcel.dataPosition() != at)) {
                    __builtin_trap();
                }
                break;
            }
            case STRING16: {
                String16 v;
                parcel.readString16(&v);
                break;
            }
            case BINDER: {
                sp<IBinder> v;
                parcel.readStrongBinder(&v);
                break;
            }
            case FD: {
                int fd = -1;
                // A descriptor comes only from the object table.
                if (parcel.readFileDescriptor(&fd) == OK && fcntl(fd, F_GETFD) < 0) {
                    __builtin_trap();
                }
                break;
            }
            case TOKEN:
                parcel.enforceInterface(IRemoteDesktopService::descriptor);
                break;
            case REGION: {
                Region region;
                region.readFromParcel(parcel);
                break;
            }
            case REWIND:
                parcel.setDataPosition(r / COUNT * 4);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const int descriptorsBefore = rds::fuzz::openDescriptorCount();
    readParcel(bytes, size);
    // Whatever the input made, it let go of on its way out.
    rds::fuzz::expectDescriptorsBack(descriptorsBefore);
    return 0;
}

namespace rds::fuzz {

// Each request of the service as its stub reads it: the token, then the arguments.
std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t code = IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO;
         code <= IRemoteDesktopService::STOP_REMOTE_SCREEN; ++code) {
        Parcel request;
        test::writeGateRequest(code, &request);
        std::vector<uint8_t> seed = {0,     8,     TOKEN, INT32,  INT32,
                                     INT32, INT32, INT32, REGION, BINDER};
        seed.insert(seed.end(), request.data(), request.data() + request.dataSize());
        out.push_back(std::move(seed));
    }
    // An array, a string, a binder and a descriptor in a row.
    out.push_back({2, 4, 0, 6, 1, 6, BYTE_ARRAY, STRING16, BINDER, FD,  REWIND, BINDER, 4, 0, 0,
                   0, 1, 2, 3, 4, 1, 0,          0,        0,      'a', 0,      0,      0, 0, 0,
                   0, 0, 0, 0, 0, 0, 0,          0,        0,      0,   0,      0,      0, 0});
    return out;
}

}  // namespace rds::fuzz
