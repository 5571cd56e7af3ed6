// String16 compared by length and content. libutils' own comparison stops at an embedded NUL,
// so "name" and "name\0junk" compare equal, and its order is no strict weak order: a name that
// arrives from a peer must be neither taken for another nor used as such a key.
#pragma once

#include <string_view>

#include <utils/String16.h>

namespace android {

inline std::u16string_view viewOf(const String16& s) {
    return std::u16string_view(s.string(), s.size());
}

inline bool sameString16(const String16& a, const String16& b) {
    return viewOf(a) == viewOf(b);
}

struct String16Less {
    bool operator()(const String16& a, const String16& b) const { return viewOf(a) < viewOf(b); }
};

}  // namespace android
