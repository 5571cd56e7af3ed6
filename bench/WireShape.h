// The bytes that the socket transport moves for a two-way call, so that a raw baseline moves
// exactly as many.
#pragma once

#include <cstddef>

#include <binder/Parcel.h>

#include "RawEcho.h"

namespace rds::bench {

size_t requestBytes(const android::Parcel& data);
size_t replyBytes(const android::Parcel& reply);

inline Shape callShape(const android::Parcel& data, const android::Parcel& reply) {
    return {requestBytes(data), replyBytes(reply)};
}

}  // namespace rds::bench
