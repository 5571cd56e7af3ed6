// The filter of what viewers send after their handshake, fed the same stream whole and a byte at
// a time: the same messages pass, cut text never does, and a message split anywhere is judged
// once it is whole.
#include <gtest/gtest.h>

#include <string>

#include "vnc/RfbClientFilter.h"

namespace rds {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

const std::string kInit = bytes({1});
const std::string kFormat =
        bytes({0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
const std::string kEncodings = bytes({2, 0, 0, 2, 0, 0, 0, 7, 0xff, 0xff, 0xfe, 0xcc});
const std::string kRequest = bytes({3, 1, 0, 0, 0, 0, 0, 64, 0, 48});
const std::string kCutText = bytes({6, 0, 0, 0, 0, 0, 0, 5}) + "hello";
const std::string kExtendedCutText = bytes({6, 0, 0, 0, 0xff, 0xff, 0xff, 0xfc, 1, 0, 0, 0});
const std::string kKey = bytes({4, 1, 0, 0, 0, 0, 0, 0x61});
const std::string kPointer = bytes({5, 0, 0, 10, 0, 10});
const std::string kScale = bytes({8, 2, 0, 0});
const std::string kScreens = bytes({251, 0, 0, 64, 0, 48, 1, 0}) + std::string(16, '\0');
const std::string kQemuKey = bytes({255, 0, 0, 1, 0, 0, 0, 0x61, 0, 0, 0, 0x1e});

TEST(RfbClientFilterTest, PassesWhatViewersSendHoweverItIsSplit) {
    const std::string stream = kInit + kFormat + kEncodings + kCutText + kRequest + kKey +
                               kExtendedCutText + kPointer + kScale + kScreens + kQemuKey;
    const std::string expected = kInit + kFormat + kEncodings + kRequest + kKey + kPointer +
                                 kScale + kScreens + kQemuKey;
    for (size_t piece : {stream.size(), size_t(1), size_t(3), size_t(7)}) {
        RfbClientFilter filter(64, 48);
        std::string forward, error;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const std::string part = stream.substr(at, piece);
            ASSERT_TRUE(filter.take(part.data(), part.size(), &forward, &error))
                    << "in pieces of " << piece << ": " << error;
        }
        EXPECT_EQ(forward, expected) << "in pieces of " << piece;
    }
}

TEST(RfbClientFilterTest, RefusesWhatTheLibraryCannotTake) {
    struct Case {
        const char* name;
        std::string message;
        const char* error;
    };
    const Case kCases[] = {
            {"0 bits a pixel",
             bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}),
             "a pixel format of 0 bits per pixel"},
            {"depth over the pixel",
             bytes({0, 0, 0, 0, 16, 24, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}),
             "a pixel format of depth 24"},
            {"a maximum of no power of two",
             bytes({0, 0, 0, 0, 32, 24, 0, 1, 0, 200, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}),
             "a pixel format whose colour 0 has maximum 200 at shift 16"},
            {"a colour past the pixel",
             bytes({0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 12, 5, 0, 0, 0, 0}),
             "a pixel format whose colour 0 has maximum 31 at shift 12"},
            {"a colour map", bytes({0, 0, 0, 0, 8, 8, 0, 0, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0}),
             "a pixel format with a colour map"},
            {"too many encodings", bytes({2, 0, 1, 1}), "SetEncodings with 257 encodings"},
            {"a scale of 0", bytes({8, 0, 0, 0}), "a scale factor of 0"},
            {"a scale past the frame", bytes({15, 9, 0, 0}), "a scale factor of 9"},
            {"cut text past the limit", bytes({6, 0, 0, 0, 0, 0x10, 0, 1}), "a cut text of"},
            {"the most negative cut text", bytes({6, 0, 0, 0, 0x80, 0, 0, 0}), "a cut text of"},
            {"no screens", bytes({251, 0, 0, 64, 0, 48, 0, 0}), "SetDesktopSize with 0 screens"},
            {"a QEMU audio message", bytes({255, 1, 0, 0}), "a QEMU message of subtype 1"},
            {"a colour map entry", bytes({1, 0, 0, 0, 0, 0}), "a message of type 1"},
            {"text chat", bytes({11, 0, 0, 0, 0, 0, 0, 0}), "a message of type 11"},
            {"a fence", bytes({248, 0, 0, 0}), "a message of type 248"},
    };
    for (const Case& c : kCases) {
        RfbClientFilter filter(64, 48);
        std::string forward, error;
        const std::string stream = kInit + kRequest + c.message + kRequest;
        EXPECT_FALSE(filter.take(stream.data(), stream.size(), &forward, &error)) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
        // What came before passes; nothing after.
        EXPECT_EQ(forward, kInit + kRequest) << c.name;
    }
}

}  // namespace
}  // namespace rds
