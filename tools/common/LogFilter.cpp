/*
 * Turns filter specs into a list of tag rules and one optional rule for the rest, then answers
 * from which priority a tag is written. The specs of one call are parsed into a local list and
 * merged only afterwards, so a bad one leaves the filter unchanged. For '*:S binder:W', binder is
 * written from W up, other tags only at S, and the lowest priority is W.
 */
#include "common/LogFilter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <android/log.h>

namespace rds {

namespace {

bool parsePriorityLetter(const std::string& text, int* priority) {
    static constexpr char kLetters[] = "VDIWEFS";
    if (text.size() != 1) return false;
    const char* at = std::strchr(kLetters, std::toupper(static_cast<unsigned char>(text[0])));
    // strchr also finds the terminating NUL of kLetters, so a text of one NUL character has to be
    // turned away here.
    if (at == nullptr || *at == 0) return false;
    *priority = ANDROID_LOG_VERBOSE + int(at - kLetters);
    return true;
}

}  // namespace

bool LogFilter::add(const std::string& text, std::string* why) {
    std::vector<std::pair<std::string, int>> specs;
    size_t at = 0;
    while (at < text.size()) {
        // When no separator follows, end is the text's size, and at then lands past it, which ends
        // the loop.
        const size_t end = std::min(text.find_first_of(" \t\n,", at), text.size());
        const std::string spec = text.substr(at, end - at);
        at = end + 1;
        if (spec.empty()) continue;
        // The last colon splits the spec, so 'a:b:W' is the tag 'a:b' at W. Without a colon,
        // substr takes the whole spec as the tag.
        const size_t colon = spec.rfind(':');
        const std::string tag = spec.substr(0, colon);
        int priority = tag == "*" ? ANDROID_LOG_DEBUG : ANDROID_LOG_VERBOSE;
        if (tag.empty() || (colon != std::string::npos &&
                            !parsePriorityLetter(spec.substr(colon + 1), &priority))) {
            *why = "'" + spec + "' is not TAG:PRIORITY with PRIORITY one of V D I W E F S";
            return false;
        }
        specs.emplace_back(tag, priority);
    }
    if (specs.empty()) {
        *why = "no filter spec given";
        return false;
    }
    for (auto& [tag, priority] : specs) {
        if (tag == "*") {
            mOthers = priority;
            continue;
        }
        auto same = std::find_if(mTags.begin(), mTags.end(),
                                 [&tag = tag](const auto& rule) { return rule.first == tag; });
        if (same != mTags.end()) {
            same->second = priority;
        } else {
            mTags.emplace_back(std::move(tag), priority);
        }
    }
    return true;
}

int LogFilter::priorityFor(const char* tag, int defaultPriority) const {
    for (const auto& [name, priority] : mTags) {
        // A null tag matches no rule and falls through to the general priority.
        if (tag != nullptr && name == tag) return priority;
    }
    return mOthers.value_or(defaultPriority);
}

int LogFilter::lowestPriority(int defaultPriority) const {
    int lowest = mOthers.value_or(defaultPriority);
    for (const auto& rule : mTags) lowest = std::min(lowest, rule.second);
    return lowest;
}

OptionSpec logFilterOption(LogFilter* filter) {
    // The option keeps the pointer, so the filter must outlive it.
    return {"log-filter", 0, "SPECS",
            "logcat's filter specs, TAG:PRIORITY with PRIORITY one of V D I W E F S, blank- or "
            "comma-separated: each tag named is logged from its PRIORITY up, '*:PRIORITY' sets "
            "every other tag's, else --log-level holds; e.g. 'RemoteDesktopService:F' or "
            "'*:S binder:W'",
            [filter](const std::string& v, std::string* why) { return filter->add(v, why); }};
}

}  // namespace rds
