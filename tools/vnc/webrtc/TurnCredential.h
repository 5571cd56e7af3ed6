// Relay credentials that expire, in the shared-secret scheme of TURN's REST API, which coturn
// takes with use-auth-secret and static-auth-secret: the user name is "EXPIRY:IDENTITY" (EXPIRY
// in Unix seconds), the password base64(HMAC-SHA1(secret, user name)). The relay recomputes the
// password from its copy of the secret and refuses a name whose EXPIRY has passed, so a
// credential handed to a browser with an offer is worth nothing once its session is under way.
#pragma once

#include <cstdint>
#include <string>

#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

struct TurnCredential {
    std::string user;
    std::string password;
};

// base64(HMAC-SHA1(key, message)).
std::string hmacSha1Base64(const std::string& key, const std::string& message);

TurnCredential mintTurnCredential(const std::string& secret, const std::string& identity,
                                  int64_t expiresAt);

// What a session opened at now (Unix seconds) gives the relay and its browser: with a secret a
// credential of its own valid for the options' lifetime, else the static user and password.
TurnCredential sessionTurnCredential(const WebrtcOptions& options, int64_t now);

}  // namespace rds
