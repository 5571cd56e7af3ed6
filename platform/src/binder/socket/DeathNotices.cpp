/*
 * Sends the obituary of every held proxy.
 */
#include "DeathNotices.h"

namespace android {

void DeathNotices::deliver() {
    std::vector<sp<BpBinder>> proxies;
    // Emptied first, so a repeated call sends nothing.
    proxies.swap(mProxies);
    for (const sp<BpBinder>& proxy : proxies) proxy->sendObituary();
}

}  // namespace android
