#include "front/LogThrottle.h"

namespace rds {

std::vector<std::string> LogThrottle::admit(const void* kind, const std::string& line,
                                            Clock::time_point now) {
    std::vector<std::string> out;
    Window& w = mKinds[kind];
    if (w.shown == 0 || now - w.start >= mWindow) {
        if (w.held > 0) out.push_back(summary(w));
        w = Window{now, 0, 0, {}};
    }
    if (w.shown < mBurst) {
        ++w.shown;
        out.push_back(line);
    } else {
        ++w.held;
        w.last = line;
    }
    return out;
}

std::vector<std::string> LogThrottle::flush(Clock::time_point now, Clock::time_point* next) {
    std::vector<std::string> out;
    *next = Clock::time_point::max();
    for (auto it = mKinds.begin(); it != mKinds.end();) {
        Window& w = it->second;
        if (now - w.start < mWindow) {
            if (w.held > 0) *next = std::min(*next, w.start + mWindow);
            ++it;
            continue;
        }
        if (w.held > 0) out.push_back(summary(w));
        it = mKinds.erase(it);
    }
    return out;
}

std::string LogThrottle::summary(Window& w) const {
    // The line shown is one of those held; the count is of the others.
    std::string line = std::move(w.last);
    if (w.held > 1) {
        line += " (" + std::to_string(w.held - 1) + " more like this in the last " +
                std::to_string(mWindow.count()) + " s)";
    }
    w.held = 0;
    return line;
}

}  // namespace rds
