// Lines of one kind held to a few a window, so that a peer that misbehaves in a loop costs the
// log a few lines, not one each time: past the window's first lines of a kind the rest are
// counted, and once the window is over the last of them is shown with how many more there were.
// A kind is a format string, of which there are only as many as the program has: a peer
// cannot make new ones.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace rds {

class LogThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    LogThrottle(int burst, std::chrono::seconds window) : mBurst(burst), mWindow(window) {}

    // The lines to show now for a line of kind: none when it is held back, else the window
    // that ended's summary, if it held any, and the line.
    std::vector<std::string> admit(const void* kind, const std::string& line,
                                   Clock::time_point now);
    // The summaries of the windows that have ended by now; *next is when the next one ends
    // that holds lines back (Clock::time_point::max() when none does).
    std::vector<std::string> flush(Clock::time_point now, Clock::time_point* next);

  private:
    struct Window {
        Clock::time_point start;
        int shown = 0;
        int held = 0;
        std::string last;  // held back
    };
    std::string summary(Window& w) const;

    const int mBurst;
    const std::chrono::seconds mWindow;
    std::map<const void*, Window> mKinds;
};

}  // namespace rds
