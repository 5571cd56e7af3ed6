// Requests to the remote-desktop service that its stub accepts, so that a transaction the gate
// admits reaches its operation.
#pragma once

#include <cstdint>

#include <binder/Parcel.h>

namespace android::test {

void writeGateRequest(uint32_t code, Parcel* data);

}  // namespace android::test
