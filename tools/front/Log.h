// rdsvnc's messages: one line each on standard error, "rdsvnc: " first.
#pragma once

namespace rds {

__attribute__((format(printf, 1, 2))) void vncLog(const char* format, ...);

}  // namespace rds
