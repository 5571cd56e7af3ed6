/*
 * Converts UTF-8 to UTF-16 and back for the String16 and String8 constructors. Both directions go
 * through a 32-bit code point, which is where surrogate pairs are split or joined. UTF-8 input
 * ends at its first zero byte, and a null pointer gives an empty string; UTF-16 input is walked by
 * its stored size instead.
 */
#include <utils/String16.h>

#include <cstdint>

namespace android {

namespace {

// Decodes UTF-8; a malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(const char* s) {
    std::u16string out;
    if (s == nullptr) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a
            // sequence; only that one byte is skipped.
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            // The terminator fails this test too, so a truncated sequence never reads past the
            // end. The offending byte is not consumed but decoded afresh: C3 41 gives U+FFFD, then
            // 'A'.
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xC0 | 0x29 =
            // U+00E9.
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (!ok || cp > 0x10FFFF) {
            out.push_back(0xFFFD);
        } else if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here: its upper ten bits (0x3D) give D83D, its lower ten
            // (0x200) give DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra increment steps over the low half, which would otherwise be encoded again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace

String16::String16(const char* utf8) : mData(utf8ToUtf16(utf8)) {}

String8::String8(const String16& utf16) : mData(utf16ToUtf8(utf16.u16())) {}

}  // namespace android
