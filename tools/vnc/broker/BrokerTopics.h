// The topics of the dial-out path, under one root per device; the broker's ACL gives each
// device its own subtree and each operator the devices it may see.
//
//   rds/DEVICE/presence                               device, retained: presenceJson's, and
//                                                     its last will {"state":"offline"}
//   rds/DEVICE/session/OPERATOR/SESSION/to-device     an operator's signaling for one session
//   rds/DEVICE/session/OPERATOR/SESSION/to-operator   the device's answers
//
// OPERATOR is the operator's broker user name, which the ACL lets only that user write under,
// so the device knows who asks; SESSION is a random id the page picks for each stream it opens.
// The messages are the WebSocket path's JSON, with three of the page's own on to-device:
// {"type":"open"} starts a session, {"type":"ping"} keeps it, {"type":"bye"} (also the page's
// last will) ends it; {"type":"history"} on a session that is not open asks for the session
// history, which the device answers there.
#pragma once

#include <string>

namespace rds {

// Device ids: 1 to 64 of [A-Za-z0-9._-], so never a wildcard, a level separator, or an
// operator's name (which holds an '@').
constexpr size_t kMaxDeviceId = 64;
bool validDeviceId(const std::string& id);

std::string presenceTopic(const std::string& device);
// What the device subscribes to: every operator's every session.
std::string sessionsFilter(const std::string& device);
std::string toOperatorTopic(const std::string& device, const std::string& op,
                            const std::string& session);

// Splits a to-device topic of device into its operator and session; false for any other topic
// or for parts that are not printable, short ASCII.
bool parseToDeviceTopic(const std::string& device, const std::string& topic, std::string* op,
                        std::string* session);

}  // namespace rds
