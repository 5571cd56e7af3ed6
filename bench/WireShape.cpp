/*
 * Adds up fixed sizes, object entries and data bytes, separately per direction.
 */
#include "WireShape.h"

#include "Wire.h"

namespace rds::bench {

using namespace android::socketwire;

// Each object adds kObjectSize on top of dataSize().
size_t requestBytes(const android::Parcel& data) {
    return kHeaderSize + kTransactionFixedSize + kParcelFixedSize +
           kObjectSize * data.objects().size() + data.dataSize();
}

// An empty reply still counts its three fixed sizes.
size_t replyBytes(const android::Parcel& reply) {
    return kHeaderSize + kReplyFixedSize + kParcelFixedSize + kObjectSize * reply.objects().size() +
           reply.dataSize();
}

}  // namespace rds::bench
