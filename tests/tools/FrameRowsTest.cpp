#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/FrameRows.h"

namespace rds {
namespace {

using android::PixelFormatDetail;
using android::Rect;

const PixelFormatDetail kRgba8888{4, 0, 8, 8, 8, 16, 8, 24, 8};
const PixelFormatDetail kRgb565{2, 11, 5, 5, 6, 0, 5, 0, 0};
const PixelFormatDetail kBgra8888{4, 16, 8, 8, 8, 0, 8, 24, 8};
const PixelFormatDetail kRgb888{3, 16, 8, 8, 8, 0, 8, 0, 0};

std::string describe(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Every row of every part is the frame's pixels as the codec reads them one by one, whichever
// way the layout takes: an RGBA_8888 frame's rows are its own bytes, not a copy; a large 16-bit
// part goes through a table of every value. Parts touch each edge of the frame, so that a row
// or a column off by one reads a wrong pixel or past the frame (which the sanitizers see).
TEST(FrameRowsTest, RowsArePixelsOfThePartAsTheCodecReadsThem) {
    struct Case {
        PixelFormatDetail layout;
        int width;  // odd: rows of 565 or 24-bit pixels do not end on a 4-byte boundary
        int height;
        Rect part;
    };
    const Case cases[] = {
            {kRgba8888, 7, 5, Rect(7, 5)},
            {kRgba8888, 7, 5, Rect(2, 1, 7, 5)},
            {kRgba8888, 7, 5, Rect(0, 4, 1, 5)},
            {kBgra8888, 7, 5, Rect(3, 0, 6, 2)},
            {kRgb888, 7, 5, Rect(1, 1, 7, 5)},
            {kRgb565, 7, 5, Rect(7, 5)},
            {kRgb565, 7, 5, Rect(5, 2, 7, 3)},
            {kRgb565, 301, 299, Rect(301, 299)},        // more than 65536 pixels: the table
            {kRgb565, 301, 299, Rect(3, 7, 301, 299)},  // the table, from an offset
            {kRgb565, 301, 299, Rect(290, 0, 301, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout.bpp) + " bytes, " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + ", part " + describe(c.part));
        const size_t rowBytes = size_t(c.width) * size_t(c.layout.bpp);
        // Exactly the frame's size: a read past its end is out of the vector.
        std::vector<uint8_t> frame(rowBytes * size_t(c.height));
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 37 + i / 251);
        std::string error;
        const auto rows = FrameRows::open(frame.data(), frame.size(), c.width, c.height, c.layout,
                                          c.part, &error);
        ASSERT_NE(rows, nullptr) << error;
        ASSERT_EQ(rows->width(), c.part.width());
        ASSERT_EQ(rows->height(), c.part.height());
        const PixelCodec codec(c.layout);
        int wrong = 0;
        for (int y = 0; y < rows->height(); ++y) {
            const uint8_t* source = frame.data() + size_t(c.part.top + y) * rowBytes +
                                    size_t(c.part.left) * size_t(c.layout.bpp);
            const uint8_t* row = rows->row(y);
            if (c.layout == kRgba8888) {
                EXPECT_EQ(row, source) << "row " << y;
            }
            for (int x = 0; x < rows->width(); ++x) {
                Rgba got;
                std::memcpy(&got, row + 4 * size_t(x), sizeof got);
                if (got != codec.load(source + size_t(x) * size_t(c.layout.bpp))) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(FrameRowsTest, RefusesWhatCannotBeRead) {
    std::vector<uint8_t> frame(4 * 3 * 4);
    const struct {
        const char* name;
        size_t size;
        int width, height;
        PixelFormatDetail layout;
        Rect part;
        const char* says;
    } cases[] = {
            {"frame larger than the channel", frame.size() - 1, 4, 3, kRgba8888, Rect(4, 3),
             "48 bytes"},
            {"no frame", 0, 0, 3, kRgba8888, Rect(0, 3), "frame size"},
            {"negative size", frame.size(), -4, 3, kRgba8888, Rect(1, 1), "frame size"},
            {"layout without colour", frame.size(), 4, 3,
             PixelFormatDetail{4, 0, 0, 0, 0, 0, 0, 24, 8}, Rect(4, 3), "no colour"},
            {"part beyond the right edge", frame.size(), 4, 3, kRgba8888, Rect(1, 0, 5, 3),
             "not inside"},
            {"part beyond the bottom", frame.size(), 4, 3, kRgba8888, Rect(0, 1, 4, 4),
             "not inside"},
            {"part left of the frame", frame.size(), 4, 3, kRgba8888, Rect(-1, 0, 2, 3),
             "not inside"},
            {"empty part", frame.size(), 4, 3, kRgba8888, Rect(2, 1, 2, 3), "not inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(
                FrameRows::open(frame.data(), c.size, c.width, c.height, c.layout, c.part, &error),
                nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(FrameRows::open(nullptr, 0, 1, 1, kRgba8888, Rect(1, 1), &error), nullptr);
}

}  // namespace
}  // namespace rds
