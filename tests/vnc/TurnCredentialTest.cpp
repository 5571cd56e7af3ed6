// The relay credentials minted from a shared secret: the HMAC against RFC 2202's SHA-1 vectors,
// and names in the REST API's layout against `printf %s NAME | openssl dgst -sha1 -hmac SECRET
// -binary | base64`.
#include <gtest/gtest.h>

#include "vnc/webrtc/TurnCredential.h"

namespace rds {
namespace {

TEST(TurnCredentialTest, HmacMatchesRfc2202) {
    // Test case 2, and test case 6, whose key is longer than SHA-1's 64-byte block and is
    // hashed first.
    EXPECT_EQ(hmacSha1Base64("Jefe", "what do ya want for nothing?"),
              "7/zfauXrL6LSdBbV8YTfnCWafHk=");  // effcdf6a...9a7c79
    EXPECT_EQ(hmacSha1Base64(std::string(80, '\xaa'),
                             "Test Using Larger Than Block-Size Key - Hash Key First"),
              "qkrl4VJy0A6VcFY3zoo7Ve1AIRI=");  // aa4ae5e1...402112
}

TEST(TurnCredentialTest, MintsTheRelaysUserNameAndPassword) {
    const TurnCredential minted = mintTurnCredential("north-relay-secret", "rdsvnc", 1798761600);
    EXPECT_EQ(minted.user, "1798761600:rdsvnc");
    EXPECT_EQ(minted.password, "q5P8u3n4VD15RCKqN+mxZtKcnQo=");

    // Each session its own expiry; without a secret the static user and password.
    WebrtcOptions o;
    o.turnUser = "dev-1";
    o.turnSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef-longer";
    o.turnTtlSeconds = 30;
    const TurnCredential session = sessionTurnCredential(o, 12);
    EXPECT_EQ(session.user, "42:dev-1");
    EXPECT_EQ(session.password, "Td9vX3iZfENxNlYamanQTNOPuAc=");
    o.turnSecret.clear();
    o.turnPassword = "static";
    const TurnCredential fixed = sessionTurnCredential(o, 12);
    EXPECT_EQ(fixed.user, "dev-1");
    EXPECT_EQ(fixed.password, "static");
}

}  // namespace
}  // namespace rds
