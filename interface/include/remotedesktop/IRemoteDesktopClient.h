// The listener through which the composer tells a remote-screen client about new frames.
//
// Transaction ON_SCREEN_UPDATED (1, one-way):
//   request: interface token "android.remotedesktop.IRemoteDesktopClient", then the Region of
//            the frame that was written (int32 count, count x 4 int32 left/top/right/bottom)
//   reply:   none
// Errors as for the service's requests: BAD_TYPE for a token that does not match or an object
// among the ints, NOT_ENOUGH_DATA for a short request, BAD_VALUE for a count out of range; the
// update is then not delivered.
#pragma once

#include <binder/IInterface.h>
#include <ui/Region.h>

namespace android {

class IRemoteDesktopClient : public IInterface {
  public:
    DECLARE_META_INTERFACE(RemoteDesktopClient)

    // The region of the session's frame channel that now holds new pixels.
    virtual void onScreenUpdated(const Region& region) = 0;

    enum { ON_SCREEN_UPDATED = IBinder::FIRST_CALL_TRANSACTION };
};

class BnRemoteDesktopClient : public BnInterface<IRemoteDesktopClient> {
  public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android
