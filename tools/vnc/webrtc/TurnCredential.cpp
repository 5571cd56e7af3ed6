#include "vnc/webrtc/TurnCredential.h"

#include <glib.h>

namespace rds {

std::string hmacSha1Base64(const std::string& key, const std::string& message) {
    GHmac* hmac =
            g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(key.data()), key.size());
    g_hmac_update(hmac, reinterpret_cast<const guchar*>(message.data()), gssize(message.size()));
    guint8 digest[20];
    gsize length = sizeof digest;
    g_hmac_get_digest(hmac, digest, &length);
    g_hmac_unref(hmac);
    gchar* encoded = g_base64_encode(digest, length);
    const std::string out = encoded;
    g_free(encoded);
    return out;
}

TurnCredential mintTurnCredential(const std::string& secret, const std::string& identity,
                                  int64_t expiresAt) {
    TurnCredential c;
    c.user = std::to_string(expiresAt) + ":" + identity;
    c.password = hmacSha1Base64(secret, c.user);
    return c;
}

TurnCredential sessionTurnCredential(const WebrtcOptions& o, int64_t now) {
    if (o.turnSecret.empty()) return {o.turnUser, o.turnPassword};
    return mintTurnCredential(o.turnSecret, o.turnUser, now + o.turnTtlSeconds);
}

}  // namespace rds
