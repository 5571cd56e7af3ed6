// The bridge's messages to and from a peer's media process: the bytes of each kind, and a
// reader that waits for a whole message, keeps the stream's order and refuses a length over its
// bound before reading what follows.
#include "vnc/webrtc/PeerWire.h"

#include <gtest/gtest.h>

namespace rds::peerwire {
namespace {

TEST(PeerWireTest, MessagesAreLengthTypeAndPayload) {
    EXPECT_EQ(frame(Type::kAnswer, "v=0"), std::string("\0\0\0\x04"  // length: type + 3
                                                       "\x03"        // kAnswer
                                                       "v=0",
                                                       8));
    EXPECT_EQ(frame(Type::kCandidate, 1, "c"), std::string("\0\0\0\x06"  // length
                                                           "\x04"        // kCandidate
                                                           "\0\0\0\x01"  // m-line 1
                                                           "c",
                                                           10));
    EXPECT_EQ(unitFrame(true, "ab"), std::string("\0\0\0\x04"  // length
                                                 "\x02"        // kUnit
                                                 "\x01"        // a delta unit
                                                 "ab",
                                                 8));
    EXPECT_EQ(frame(Type::kKeyFrame, ""), std::string("\0\0\0\x01\x07", 5));
}

TEST(PeerWireTest, ReaderCutsAStreamIntoMessages) {
    const std::string stream =
            frame(Type::kOffer, "sdp") + frame(Type::kState, 3, "") + frame(Type::kKeyFrame, "");
    // Byte by byte: nothing comes out before a message is whole.
    Reader reader(64);
    Type type;
    std::string payload;
    std::vector<std::pair<Type, std::string>> got;
    for (char c : stream) {
        reader.append(&c, 1);
        while (reader.next(&type, &payload) == Reader::Next::kMessage)
            got.emplace_back(type, payload);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(Type::kOffer, std::string("sdp")));
    uint32_t state = 0;
    std::string_view rest;
    ASSERT_TRUE(splitNumber(got[1].second, &state, &rest));
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(got[2], std::make_pair(Type::kKeyFrame, std::string()));
    EXPECT_EQ(reader.next(&type, &payload), Reader::Next::kMore);
    EXPECT_FALSE(splitNumber("abc", &state, &rest));
}

TEST(PeerWireTest, ReaderRefusesLengthsPastItsBound) {
    const struct {
        const char* what;
        std::string head;
    } cases[] = {
            {"a payload one past the bound", std::string("\0\0\0\x12\x05", 5)},
            {"the largest length", std::string("\xff\xff\xff\xff\x05", 5)},
            {"no type byte", std::string("\0\0\0\0", 4)},
    };
    for (const auto& c : cases) {
        Reader reader(16);
        reader.append(c.head.data(), c.head.size());
        Type type;
        std::string payload;
        EXPECT_EQ(reader.next(&type, &payload), Reader::Next::kTooLong) << c.what;
    }
    Reader reader(16);
    const std::string atBound = frame(Type::kOffer, std::string(16, 'x'));
    reader.append(atBound.data(), atBound.size());
    Type type;
    std::string payload;
    EXPECT_EQ(reader.next(&type, &payload), Reader::Next::kMessage);
}

}  // namespace
}  // namespace rds::peerwire
