// A text as a JSON string literal, quotes included: for the one-line JSON objects the tools
// write (the bridge's status, its recordings' index).
#pragma once

#include <string>

namespace rds {

std::string jsonString(const std::string& text);

}  // namespace rds
