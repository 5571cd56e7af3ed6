/*
 * Keeps an I420 copy of a framebuffer and converts just the rows it is told have changed. update()
 * widens a range to whole 2x2 blocks and hands it to convertRows(), on two threads when it is
 * large. That picks a pixel reader for the layout and runs convert(), which writes one luma value
 * per pixel and one pair of chroma values per block. The shape should have passed converts(),
 * since even sizes and a known layout are taken for granted.
 */
#include "vnc/webrtc/I420Frame.h"

#include <algorithm>
#include <thread>

namespace rds {

namespace {

struct Rgb {
    int r, g, b;
};

// One pixel's 8-bit channels; the offsets are of the little-endian pixel value, so each
// channel is one byte. Known at compile time, they let the compiler vectorise the conversion.
template <int Red, int Green, int Blue>
inline Rgb pixel32(const uint8_t* p, const FrameShape&) {
    return {p[Red / 8], p[Green / 8], p[Blue / 8]};
}

inline Rgb pixel32Any(const uint8_t* p, const FrameShape& s) {
    return {p[s.redOffset / 8], p[s.greenOffset / 8], p[s.blueOffset / 8]};
}

inline Rgb pixel565(const uint8_t* p, const FrameShape& s) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    const int r = int(v >> s.redOffset & 31), g = int(v >> s.greenOffset & 63),
              b = int(v >> s.blueOffset & 31);
    // The top bits are repeated at the bottom so that full scale stays full: red 31 gives 248 | 7
    // = 255, green 63 gives 252 | 3 = 255.
    return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}

inline uint8_t luma(const Rgb& c) {
    // Limited-range luma in fixed point, where 128 rounds. Black gives 16; white gives 56228 >> 8
    // = 219, plus 16 = 235, so the byte cannot overflow.
    return uint8_t(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
}

template <Rgb (*Read)(const uint8_t*, const FrameShape&), int Bpp>
void convert(const FrameShape& s, int top, int bottom, uint8_t* y, uint8_t* u, uint8_t* v) {
    const size_t stride = size_t(s.width) * Bpp;
    const int half = s.width / 2;
    // Rows go in pairs, so top and bottom must be even: an odd range would reach a row past its
    // end.
    for (int row = top; row < bottom; row += 2) {
        const uint8_t* a = s.pixels + size_t(row) * stride;
        const uint8_t* b = a + stride;
        uint8_t* ya = y + size_t(row) * size_t(s.width);
        uint8_t* yb = ya + s.width;
        uint8_t* ur = u + size_t(row / 2) * size_t(half);
        uint8_t* vr = v + size_t(row / 2) * size_t(half);
        for (int x = 0; x < half; ++x) {
            const Rgb p00 = Read(a + 2 * x * Bpp, s), p01 = Read(a + (2 * x + 1) * Bpp, s);
            const Rgb p10 = Read(b + 2 * x * Bpp, s), p11 = Read(b + (2 * x + 1) * Bpp, s);
            ya[2 * x] = luma(p00);
            ya[2 * x + 1] = luma(p01);
            yb[2 * x] = luma(p10);
            yb[2 * x + 1] = luma(p11);
            // The chroma of the four pixels' mean.
            const int r = p00.r + p01.r + p10.r + p11.r;
            const int g = p00.g + p01.g + p10.g + p11.g;
            const int bl = p00.b + p01.b + p10.b + p11.b;
            // The sums hold four pixels, so the shift is 10 where luma's is 8, which also divides
            // by 4. Grey gives 128, as the weights add up to 0; pure blue gives 114752 >> 10 =
            // 112, so U is 240.
            ur[x] = uint8_t(((-38 * r - 74 * g + 112 * bl + 512) >> 10) + 128);
            vr[x] = uint8_t(((112 * r - 94 * g - 18 * bl + 512) >> 10) + 128);
        }
    }
}

bool byteAligned(int offset) {
    return offset % 8 == 0 && offset >= 0 && offset <= 24;
}

}  // namespace

bool I420Frame::converts(const FrameShape& s) {
    if (s.width <= 0 || s.height <= 0 || s.width % 2 != 0 || s.height % 2 != 0) return false;
    if (s.bpp == 4) {
        return byteAligned(s.redOffset) && byteAligned(s.greenOffset) && byteAligned(s.blueOffset);
    }
    // RGB 565 either way round.
    return s.bpp == 2 && s.greenOffset == 5 &&
           ((s.redOffset == 11 && s.blueOffset == 0) || (s.redOffset == 0 && s.blueOffset == 11));
}

I420Frame::I420Frame(const FrameShape& shape)
    : mShape(shape), mPlanes(size_t(shape.width) * size_t(shape.height) * 3 / 2) {
    const size_t luma = size_t(shape.width) * size_t(shape.height);
    // Black until update() converts the rows. A 4 x 2 frame takes 8 bytes of luma and 2 for each
    // chroma plane, 12 in all.
    std::fill(mPlanes.begin(), mPlanes.begin() + luma, uint8_t(16));
    std::fill(mPlanes.begin() + luma, mPlanes.end(), uint8_t(128));
}

void I420Frame::update(int top, int bottom) {
    // Rounded outwards to even rows, so 5 to 7 becomes 4 to 8, and clamped to the frame.
    top = std::max(0, top) & ~1;
    bottom = std::min(mShape.height, (bottom + 1) & ~1);
    if (top >= bottom) return;
    // A large change (a scroll, a video) is converted in two halves at once, so that it
    // delays its frame by half as much.
    if (bottom - top >= kSplitRows) {
        // An even middle keeps the halves from sharing a chroma row, so the threads write separate
        // bytes: 0 to 1078 splits at 538, not 539.
        const int middle = (top + (bottom - top) / 2) & ~1;
        std::thread other([this, middle, bottom] { convertRows(middle, bottom); });
        convertRows(top, middle);
        other.join();
    } else {
        convertRows(top, bottom);
    }
}

void I420Frame::convertRows(int top, int bottom) {
    uint8_t* y = mPlanes.data();
    uint8_t* u = y + size_t(mShape.width) * size_t(mShape.height);
    uint8_t* v = u + size_t(mShape.width / 2) * size_t(mShape.height / 2);
    const FrameShape& s = mShape;
    // These two layouts get readers with fixed offsets. The last branch reads whatever is left as
    // 565, relying on converts() to have refused the rest.
    if (s.bpp == 4 && s.redOffset == 0 && s.greenOffset == 8 && s.blueOffset == 16) {
        convert<pixel32<0, 8, 16>, 4>(s, top, bottom, y, u, v);
    } else if (s.bpp == 4 && s.redOffset == 16 && s.greenOffset == 8 && s.blueOffset == 0) {
        convert<pixel32<16, 8, 0>, 4>(s, top, bottom, y, u, v);
    } else if (s.bpp == 4) {
        convert<pixel32Any, 4>(s, top, bottom, y, u, v);
    } else {
        convert<pixel565, 2>(s, top, bottom, y, u, v);
    }
}

}  // namespace rds
