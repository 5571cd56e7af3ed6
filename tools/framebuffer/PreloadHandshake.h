// What the daemon and its preloaded device library agree on. The daemon names the device in
// the environment of the process it re-executes; the library, loaded before the daemon's own
// code runs, sets the device up and answers through one exported function.
#pragma once

namespace rds {

// "WxH:LAYOUT" (FramebufferGeometry::text). The library takes it out of the environment, and its
// own path out of LD_PRELOAD, so that processes the daemon starts do not simulate a device.
constexpr const char* kFramebufferGeometryVariable = "RDS_SIMULATED_FRAMEBUFFER";

// const char* rds_simulated_framebuffer(void): the "WxH:LAYOUT" of the device the library serves,
// or "" when it could not set one up (it said why on standard error).
constexpr const char* kFramebufferProbeSymbol = "rds_simulated_framebuffer";
using FramebufferProbe = const char* (*)();

}  // namespace rds
