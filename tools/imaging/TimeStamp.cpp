/*
 * Draws a time into a picture as black and white cells and reads it back, the two sides being
 * given the same StampPlace and sharing checkBits.
 */
#include "imaging/TimeStamp.h"

#include <algorithm>
#include <chrono>

namespace rds {

namespace {

uint32_t checkBits(uint32_t milliseconds) {
    uint32_t sum = 0;
    for (int nibble = 0; nibble < 7; ++nibble) sum += (milliseconds >> (4 * nibble)) & 15;
    return sum & 15;
}

}  // namespace

StampPlace stampPlace(int width, int height) {
    StampPlace p;
    // A 1080x2400 picture gets min(1080 / 40, 2400 / 16) = 27 pixels a cell, so the row starts at
    // x = (1080 - 864) / 2 = 108.
    p.cell = std::max(2, std::min(width / (kStampCells + 8), height / 16));
    p.x = (width - kStampCells * p.cell) / 2;
    p.y = p.cell;
    return p;
}

uint32_t stampNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return uint32_t(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) %
                    kStampModulus);
}

void drawStamp(Image& picture, const StampPlace& place, uint32_t milliseconds) {
    milliseconds %= kStampModulus;
    const uint32_t word = milliseconds | (checkBits(milliseconds) << 28);
    for (int bit = 0; bit < kStampCells; ++bit) {
        const int x = place.x + bit * place.cell;
        const uint8_t v = (word >> bit) & 1 ? 255 : 0;
        picture.fill(x, place.y, x + place.cell, place.y + place.cell, Rgba{v, v, v, 255});
    }
}

std::optional<uint32_t> readStamp(const StampPlace& place,
                                  const std::function<int(int x, int y)>& brightness) {
    uint32_t word = 0;
    for (int bit = 0; bit < kStampCells; ++bit) {
        // Samples the middle of the cell, where blur from its neighbours is weakest.
        const int x = place.x + bit * place.cell + place.cell / 2;
        if (brightness(x, place.y + place.cell / 2) >= 128) word |= uint32_t(1) << bit;
    }
    const uint32_t milliseconds = word & (kStampModulus - 1);
    if (word >> 28 != checkBits(milliseconds)) return std::nullopt;
    return milliseconds;
}

// Adding the modulus first keeps the unsigned difference from going below zero: a stamp 10 before
// the wrap, read at 5, gives 15.
uint32_t stampAge(uint32_t stamp, uint32_t now) {
    return (now + kStampModulus - stamp) % kStampModulus;
}

}  // namespace rds
