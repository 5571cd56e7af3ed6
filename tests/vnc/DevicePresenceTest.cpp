// The presence's JSON on its own: what it tells of the panel and its frames in each state the
// bridge can be in, the rotation that follows from them, and the bound on the watchers it names.
#include <gtest/gtest.h>

#include "vnc/broker/DevicePresence.h"

namespace rds {
namespace {

TEST(DevicePresenceTest, PanelFramesAndRotation) {
    const struct {
        const char* what;
        int width, height, frameWidth, frameHeight;
        const char* says;
    } cases[] = {
            {"nothing told yet", 0, 0, 0, 0, R"("service":"reachable","version":)"},
            {"the panel alone", 1080, 1920, 0, 0,
             R"("width":1080,"height":1920,"format":"RGBA_8888","orientation":"portrait","version")"},
            {"upright frames", 1080, 1920, 1080, 1920,
             R"("orientation":"portrait","frameWidth":1080,"frameHeight":1920,"rotation":"0 or 180")"},
            {"a quarter turned", 320, 240, 240, 320,
             R"("orientation":"portrait","frameWidth":240,"frameHeight":320,"rotation":"90 or 270")"},
            // A square panel's frames look the same however it is turned.
            {"square", 600, 600, 600, 600,
             R"("orientation":"landscape","frameWidth":600,"frameHeight":600,"rotation":"0 or 180")"},
            // A session asked for a smaller frame: not a rotation.
            {"scaled frames", 1080, 1920, 540, 960, R"("rotation":"0 or 180")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DevicePresence p;
        p.serviceReachable = true;
        p.width = c.width;
        p.height = c.height;
        p.format = "RGBA_8888";
        p.frameWidth = c.frameWidth;
        p.frameHeight = c.frameHeight;
        p.version = "1.0.0";
        const std::string json = presenceJson(p);
        EXPECT_EQ(json.find(R"({"state":"online",)"), 0u) << json;
        EXPECT_NE(json.find(c.says), std::string::npos) << json;
    }
}

TEST(DevicePresenceTest, WatchersBeyondTheBoundAreCountedNotNamed) {
    DevicePresence p;
    for (size_t i = 0; i < kMaxNamedWatchers + 3; ++i) {
        p.watchers.push_back({"10.0.0." + std::to_string(i), "vnc"});
    }
    p.watchers[0] = {"alice\"@ops", "broker"};
    const std::string json = presenceJson(p);
    EXPECT_NE(json.find(R"("service":"unreachable")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("watching":35,"watchers":[{"who":"alice\"@ops","path":"broker"},)"),
              std::string::npos)
            << json;
    EXPECT_NE(json.find("10.0.0.31"), std::string::npos);
    EXPECT_EQ(json.find("10.0.0.32"), std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 3), "}]}");
}

}  // namespace
}  // namespace rds
