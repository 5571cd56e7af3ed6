// VNC viewers of a framebuffer session: the bridge reads the frames through the device's
// descriptor, in the layout the service's reply gives, and a 24-bit device reaches the viewers
// widened to 32 bits, since RFB has no 24-bit pixels.
#include <gtest/gtest.h>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

struct DeviceCase {
    const char* layout;
    const char* serverFormat;  // as the viewer prints what the server declares
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.layout;
}

class FramebufferViewerTest : public ::testing::TestWithParam<DeviceCase> {
  protected:
    RuntimeDir mDir;
};

// The device is larger than the panel: the picture's size tells which channel served it.
TEST_P(FramebufferViewerTest, ViewerSeesTheDevicesTestCard) {
    const DeviceCase& c = GetParam();
    Daemon daemon(mDir, {"--panel", "90x160", "--framebuffer", std::string("120x200:") + c.layout});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--prefer-fb0"});
    ASSERT_TRUE(bridge.waitReady());
    ASSERT_NO_FATAL_FAILURE(expectViewersSeeTestCard(mDir, bridge, 120, 200, c.serverFormat));
    EXPECT_NE(bridge.log().find("session from the framebuffer device"), std::string::npos)
            << bridge.log();
    EXPECT_NE(daemon.log().find("RemoteDesktopService : FB0 Selected to capture screens"),
              std::string::npos)
            << daemon.log();
}

INSTANTIATE_TEST_SUITE_P(
        Devices, FramebufferViewerTest,
        ::testing::Values(
                DeviceCase{"rgba8888", "bpp 32 depth 24 red 255<<0 green 255<<8 blue 255<<16"},
                DeviceCase{"bgra8888", "bpp 32 depth 24 red 255<<16 green 255<<8 blue 255<<0"},
                DeviceCase{"rgb565", "bpp 16 depth 16 red 31<<11 green 63<<5 blue 31<<0"},
                DeviceCase{"rgb888", "bpp 32 depth 24 red 255<<0 green 255<<8 blue 255<<16"}),
        [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.layout; });

}  // namespace
}  // namespace rds::e2e
