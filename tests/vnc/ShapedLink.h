// A link with the shape of a real one between two network namespaces made for one test: the
// bridge's side and the viewer's, each with a tap on a VDE switch of its own, the two switches
// joined by a wirefilter that limits the rate, delays and drops packets in each direction, and
// takes new figures while traffic flows (its management socket). The kernel here has no netem.
//
//   bridge ns  10.73.0.1 tap -- vde_switch == wirefilter == vde_switch -- tap 10.73.0.2  viewer ns
#pragma once

#include <string>
#include <vector>

#include "Processes.h"

namespace rds::e2e {

// One direction's figures; zeros leave the link as fast, prompt and whole as the machine is.
struct LinkShape {
    int kbitPerSecond = 0;
    int delayMs = 0;
    double lossPercent = 0;
};

class ShapedLink {
  public:
    static constexpr const char* kBridgeAddress = "10.73.0.1";
    static constexpr const char* kViewerAddress = "10.73.0.2";
    enum class Direction { kToViewer, kToBridge, kBoth };

    explicit ShapedLink(const RuntimeDir& dir);
    // Stops the switches and the filter and removes the namespaces.
    ~ShapedLink();
    ShapedLink(const ShapedLink&) = delete;
    ShapedLink& operator=(const ShapedLink&) = delete;

    // Makes the namespaces and the link, unshaped; false (with a failure added) when a step
    // fails or the link does not come up within 10 s.
    bool build();
    // Gives direction its new figures at once, the queue included; false when the filter
    // does not take them.
    bool shape(Direction direction, const LinkShape& shape);
    // Drops everything both ways (true) or stops dropping (false), the figures kept otherwise.
    bool cut(bool down);

    std::string bridgeNamespace() const { return "rdslinkb" + mSuffix; }
    std::string viewerNamespace() const { return "rdslinkv" + mSuffix; }
    // ip netns exec NS: to prefix a command that runs on that side.
    std::vector<std::string> onBridgeSide() const;
    std::vector<std::string> onViewerSide() const;

  private:
    bool command(const std::string& line);
    std::string file(const std::string& name) const { return mDir.file("link-" + name); }

    const RuntimeDir& mDir;
    const std::string mSuffix;
    LinkShape mShapes[2];
};

}  // namespace rds::e2e
