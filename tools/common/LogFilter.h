// Which log lines a tool writes, as logcat chooses them: filter specs "TAG:PRIORITY", each
// admitting TAG's lines at PRIORITY and above, "*:PRIORITY" for every other tag, and the tool's
// --log-level for the tags that no spec names.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/OptionParser.h"

namespace rds {

class LogFilter {
  public:
    // Adds the specs of text: blank- or comma-separated, as logcat takes them on its command
    // line and in ANDROID_LOG_TAGS. PRIORITY is one of V D I W E F S in either case; a spec
    // without one admits everything of its tag, "*" alone admits D and above. A later spec
    // for the same tag replaces the earlier one. False with *why, adding nothing, for a bad
    // spec.
    bool add(const std::string& text, std::string* why);

    // The lowest priority written for tag, given the tool's default.
    int priorityFor(const char* tag, int defaultPriority) const;
    // The lowest priority that any tag is written at: below it a line needs no look-up.
    int lowestPriority(int defaultPriority) const;

  private:
    std::vector<std::pair<std::string, int>> mTags;
    std::optional<int> mOthers;  // "*:PRIORITY"
};

// The --log-filter option of every tool; repeated, its specs add up.
OptionSpec logFilterOption(LogFilter* filter);

}  // namespace rds
