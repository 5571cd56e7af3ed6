// --connect's HOST[:PORT]: every form a user writes, IPv6 in brackets, and the mistakes that must
// not dial somewhere else.
#include <gtest/gtest.h>

#include "vnc/ReverseConnector.h"

namespace rds {
namespace {

TEST(ReverseTargetTest, ParsesEachForm) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
            {"127.0.0.1", true, "127.0.0.1", 5500, true},
            {"127.0.0.1:5600", true, "127.0.0.1", 5600, true},
            {"localhost:1", true, "localhost", 1, true},
            {"viewer.example.net", true, "viewer.example.net", 5500, false},
            {"192.0.2.7:65535", true, "192.0.2.7", 65535, false},
            {"[::1]:5501", true, "::1", 5501, true},
            {"[::1]", true, "::1", 5500, true},
            // A bare IPv6 address has no port: its last group is not one.
            {"2001:db8::7", true, "2001:db8::7", 5500, false},
            {"::1", true, "::1", 5500, true},
            // 127.0.0.1.example.net is a name like any other.
            {"127.0.0.1.example.net", true, "127.0.0.1.example.net", 5500, false},
            {"", false, "", 0, false},
            {":5500", false, "", 0, false},
            {"host:", false, "", 0, false},
            {"host:0", false, "", 0, false},
            {"host:65536", false, "", 0, false},
            {"host:55x", false, "", 0, false},
            {"[::1", false, "", 0, false},
            {"[::1]5500", false, "", 0, false},
            {"[]:5500", false, "", 0, false},
            {"[::1]:", false, "", 0, false},
    };
    for (const Case& c : cases) {
        ReverseTarget target;
        std::string error;
        EXPECT_EQ(parseReverseTarget(c.text, &target, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(target.host, c.host) << c.text;
        EXPECT_EQ(target.port, c.port) << c.text;
        EXPECT_EQ(isLoopbackTarget(target), c.loopback) << c.text;
    }
}

}  // namespace
}  // namespace rds
