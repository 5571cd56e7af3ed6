#include "front/Origin.h"

#include <strings.h>

#include "front/HttpHead.h"

namespace rds {

namespace {

bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool originAllowed(const std::string& head, const std::vector<std::string>& allowed) {
    const std::string origin = headerValue(head, "Origin");
    if (origin.empty()) return true;
    const std::string host = headerValue(head, "Host");
    if (!host.empty() && (same(origin, "http://" + host) || same(origin, "https://" + host))) {
        return true;
    }
    for (const std::string& a : allowed) {
        if (same(origin, a)) return true;
    }
    return false;
}

}  // namespace rds
