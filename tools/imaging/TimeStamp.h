// A wall-clock time drawn into a picture, for measuring how long a frame takes from its making
// to a viewer on the same machine: the composer stamps each frame it makes (remotedesktopd
// --stamp), a viewer reads the stamp back off what it received and compares it with its own
// clock. The stamp is a row of kStampCells black or white square cells, large enough to come
// through a lossy codec: bits 0-27 are the time in milliseconds (modulo 2^28, about three days),
// least significant first, and bits 28-31 the sum of those bits' seven nibbles (modulo 16), so
// that a stamp torn by a half-updated picture or blurred by the codec is told from a good one.
// The page's reader (web/page) follows the same layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "imaging/Image.h"

namespace rds {

constexpr int kStampCells = 32;
constexpr uint32_t kStampModulus = uint32_t(1) << 28;

// Where a picture of width x height carries its stamp: kStampCells cells of cell x cell pixels
// from (x, y), centred near the top.
struct StampPlace {
    int x = 0;
    int y = 0;
    int cell = 0;
};
StampPlace stampPlace(int width, int height);

// The milliseconds of the wall clock now, as a stamp holds them.
uint32_t stampNow();
void drawStamp(Image& picture, const StampPlace& place, uint32_t milliseconds);
// The time a picture carries, given the brightness (0-255) of its pixel at (x, y); none when
// the check bits do not match.
std::optional<uint32_t> readStamp(const StampPlace& place,
                                  const std::function<int(int x, int y)>& brightness);
// Milliseconds from a stamp to now (both as stampNow gives them), across the wrap.
uint32_t stampAge(uint32_t stamp, uint32_t now);

}  // namespace rds
