// What a viewer may say to LibVNCServer once its security step is over (its init message, then
// the normal messages), checked before the library
// reads a byte of it. The library trusts what it is sent: a pixel format of 0 bits per pixel
// after a scale request divides by zero on its sending thread and kills the process, and its
// less common messages (file transfer, text chat, Xvp, colour maps, fences) have had crashes of
// their own. So only the messages that real viewers send pass, each whole and checked:
//
//   SetPixelFormat            true colour, 8, 16 or 32 bits, each colour's maximum 2^n - 1 and
//                             its shift within the pixel
//   SetEncodings              at most kMaxEncodings
//   FramebufferUpdateRequest, KeyEvent, PointerEvent, QEMU's extended key event
//   SetScale, PalmVNC's SetScaleFactor   a factor of 1 to kMaxScale that leaves a pixel
//   SetDesktopSize            1 to kMaxScreens screens (the library refuses the resize)
//   ClientCutText             at most kMaxCutText bytes, either sign (the extended clipboard's
//                             are negative); never passed on, as the bridge takes no input
//
// Anything else ends the viewer: the filter says why, once, and takes nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rds {

class RfbClientFilter {
  public:
    static constexpr size_t kMaxEncodings = 256;
    static constexpr int kMaxScale = 8;
    static constexpr int kMaxScreens = 16;
    static constexpr uint32_t kMaxCutText = 1 << 20;

    // The frame's size, which a scale factor must leave a pixel of.
    RfbClientFilter(int width, int height) : mWidth(width), mHeight(height) {}

    // Takes the next bytes of the viewer's stream: appends the whole messages that pass to
    // *forward and keeps a message's start until the rest comes. False with *error at the first
    // message that does not pass.
    bool take(const char* data, size_t size, std::string* forward, std::string* error);

  private:
    enum class Verdict { kIncomplete, kForward, kSkip, kRefuse };
    // The message at the start of bytes: how long it is (*length, once known) and what to do.
    Verdict judge(const uint8_t* bytes, size_t size, size_t* length, std::string* error) const;
    bool scaleFits(int factor) const;

    const int mWidth;
    const int mHeight;
    bool mInitialised = false;  // the viewer's init message has passed
    std::string mPartial;       // a message's start, shorter than the longest message that passes
    uint64_t mSkip = 0;         // cut text still to come
};

}  // namespace rds
