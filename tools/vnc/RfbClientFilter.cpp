#include "vnc/RfbClientFilter.h"

#include <rfb/rfbproto.h>

#include <algorithm>

namespace rds {

namespace {

constexpr uint8_t kQemuExtendedKey = 0;

uint16_t be16(const uint8_t* b) {
    return uint16_t(b[0] << 8 | b[1]);
}

uint32_t be32(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

int bits(unsigned max) {
    int n = 0;
    for (; max != 0; max >>= 1) ++n;
    return n;
}

// Why a pixel format is one the library cannot be trusted with; empty when it may have it.
std::string formatFault(const uint8_t* f) {
    const int bpp = f[0];
    const int depth = f[1];
    if (bpp != 8 && bpp != 16 && bpp != 32) {
        return "a pixel format of " + std::to_string(bpp) + " bits per pixel";
    }
    if (depth == 0 || depth > bpp) return "a pixel format of depth " + std::to_string(depth);
    // Flags are true when not zero (LibVNCClient sends 255).
    if (f[3] == 0) return "a pixel format with a colour map";
    for (int c = 0; c < 3; ++c) {
        const unsigned max = be16(f + 4 + 2 * c);
        const int shift = f[10 + c];
        if (max == 0 || (max & (max + 1)) != 0 || bits(max) + shift > bpp) {
            return "a pixel format whose colour " + std::to_string(c) + " has maximum " +
                   std::to_string(max) + " at shift " + std::to_string(shift);
        }
    }
    return {};
}

}  // namespace

bool RfbClientFilter::take(const char* data, size_t size, std::string* forward,
                           std::string* error) {
    // Bytes go straight from the caller's buffer unless a message's start waits from before.
    if (!mPartial.empty()) {
        mPartial.append(data, size);
        data = mPartial.data();
        size = mPartial.size();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    size_t at = 0;
    if (!mInitialised && size > 0) {
        // The init message, one byte: whether to share the screen, which it always is.
        forward->append(data, 1);
        mInitialised = true;
        at = 1;
    }
    bool ok = true;
    while (at < size) {
        if (mSkip > 0) {
            const size_t n = size_t(std::min<uint64_t>(mSkip, size - at));
            at += n;
            mSkip -= n;
            continue;
        }
        size_t length = 0;
        const Verdict verdict = judge(bytes + at, size - at, &length, error);
        if (verdict == Verdict::kIncomplete) break;
        if (verdict == Verdict::kRefuse) {
            ok = false;
            break;
        }
        if (verdict == Verdict::kForward) {
            forward->append(data + at, length);
            at += length;
        } else {
            // A cut text's header goes; its text is skipped as it comes.
            mSkip = length - sz_rfbClientCutTextMsg;
            at += sz_rfbClientCutTextMsg;
        }
    }
    if (!ok) {
        mPartial.clear();
        return false;
    }
    std::string rest(data + at, size - at);
    mPartial = std::move(rest);
    return true;
}

RfbClientFilter::Verdict RfbClientFilter::judge(const uint8_t* b, size_t size, size_t* length,
                                                std::string* error) const {
    // Whether the message's first need bytes are there, once its length depends on them.
    auto have = [size](size_t need) { return size >= need; };
    switch (b[0]) {
        case rfbSetPixelFormat: {
            *length = sz_rfbSetPixelFormatMsg;
            if (!have(*length)) return Verdict::kIncomplete;
            *error = formatFault(b + 4);
            return error->empty() ? Verdict::kForward : Verdict::kRefuse;
        }
        case rfbSetEncodings: {
            if (!have(sz_rfbSetEncodingsMsg)) return Verdict::kIncomplete;
            const size_t count = be16(b + 2);
            if (count > kMaxEncodings) {
                *error = "SetEncodings with " + std::to_string(count) + " encodings (at most " +
                         std::to_string(kMaxEncodings) + ")";
                return Verdict::kRefuse;
            }
            *length = sz_rfbSetEncodingsMsg + 4 * count;
            return have(*length) ? Verdict::kForward : Verdict::kIncomplete;
        }
        case rfbFramebufferUpdateRequest:
            *length = sz_rfbFramebufferUpdateRequestMsg;
            return have(*length) ? Verdict::kForward : Verdict::kIncomplete;
        case rfbKeyEvent:
            *length = sz_rfbKeyEventMsg;
            return have(*length) ? Verdict::kForward : Verdict::kIncomplete;
        case rfbPointerEvent:
            *length = sz_rfbPointerEventMsg;
            return have(*length) ? Verdict::kForward : Verdict::kIncomplete;
        case rfbClientCutText: {
            if (!have(sz_rfbClientCutTextMsg)) return Verdict::kIncomplete;
            const int32_t signedLength = int32_t(be32(b + 4));
            const uint64_t text =
                    signedLength < 0 ? uint64_t(-int64_t(signedLength)) : uint64_t(signedLength);
            if (text > kMaxCutText) {
                *error = "a cut text of " + std::to_string(text) + " bytes (at most " +
                         std::to_string(kMaxCutText) + ")";
                return Verdict::kRefuse;
            }
            *length = sz_rfbClientCutTextMsg + size_t(text);
            return Verdict::kSkip;
        }
        case rfbSetScale:
        case rfbPalmVNCSetScaleFactor: {
            *length = sz_rfbSetScaleMsg;
            if (!have(*length)) return Verdict::kIncomplete;
            if (!scaleFits(b[1])) {
                *error = "a scale factor of " + std::to_string(b[1]);
                return Verdict::kRefuse;
            }
            return Verdict::kForward;
        }
        case rfbSetDesktopSize: {
            if (!have(sz_rfbSetDesktopSizeMsg)) return Verdict::kIncomplete;
            const int screens = b[6];
            if (screens < 1 || screens > kMaxScreens) {
                *error = "SetDesktopSize with " + std::to_string(screens) + " screens";
                return Verdict::kRefuse;
            }
            *length = sz_rfbSetDesktopSizeMsg + size_t(screens) * sz_rfbExtDesktopScreen;
            return have(*length) ? Verdict::kForward : Verdict::kIncomplete;
        }
        case rfbQemuEvent: {
            if (!have(2)) return Verdict::kIncomplete;
            if (b[1] != kQemuExtendedKey) {
                *error = "a QEMU message of subtype " + std::to_string(b[1]);
                return Verdict::kRefuse;
            }
            *length = sz_rfbQemuExtendedKeyEventMsg;
            return have(*length) ? Verdict::kForward : Verdict::kIncomplete;
        }
        default:
            *error = "a message of type " + std::to_string(b[0]);
            return Verdict::kRefuse;
    }
}

bool RfbClientFilter::scaleFits(int factor) const {
    return factor >= 1 && factor <= kMaxScale && mWidth / factor >= 1 && mHeight / factor >= 1;
}

}  // namespace rds
