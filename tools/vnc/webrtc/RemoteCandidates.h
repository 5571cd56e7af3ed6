// The candidates a page has given for its peer connection, as the bridge lets them through to
// the ICE agent. libnice 0.1.21 aborts its process (conncheck.c, "p->state ==
// NICE_CHECK_SUCCEEDED" in priv_conn_check_tick_stream_nominate) when a remote candidate repeats
// the transport, address and port of one it has, whatever their types: a page that gives its
// relay address again as a host candidate does it at will, and Chromium on an address without
// NAT sends a host and a srflx candidate of the same address when it races. Such a repeat is
// dropped here, and a page gets at most kMax candidates (a browser gives a few a network).
#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace rds {

class RemoteCandidates {
  public:
    static constexpr size_t kMax = 32;
    enum class Take { kNew, kRepeated, kTooMany };

    // Whether candidate (an a=candidate line's value, "candidate:..." as a page sends it) is
    // to go to the ICE agent; counted when it is.
    Take take(const std::string& candidate);

  private:
    std::set<std::string> mSeen;
};

}  // namespace rds
