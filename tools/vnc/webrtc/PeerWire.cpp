#include "vnc/webrtc/PeerWire.h"

namespace rds::peerwire {

namespace {

constexpr size_t kHead = 5;

void putNumber(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char((value >> shift) & 0xff));
}

uint32_t getNumber(const char* at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | uint8_t(at[i]);
    return value;
}

}  // namespace

std::string frame(Type type, std::string_view payload) {
    std::string out;
    out.reserve(kHead + payload.size());
    putNumber(&out, uint32_t(1 + payload.size()));
    out.push_back(char(type));
    out += payload;
    return out;
}

std::string frame(Type type, uint32_t value, std::string_view rest) {
    std::string out;
    out.reserve(kHead + 4 + rest.size());
    putNumber(&out, uint32_t(1 + 4 + rest.size()));
    out.push_back(char(type));
    putNumber(&out, value);
    out += rest;
    return out;
}

std::string unitFrame(bool delta, std::string_view unit) {
    std::string out;
    out.reserve(kHead + 1 + unit.size());
    putNumber(&out, uint32_t(1 + 1 + unit.size()));
    out.push_back(char(Type::kUnit));
    out.push_back(delta ? 1 : 0);
    out += unit;
    return out;
}

bool splitNumber(std::string_view payload, uint32_t* value, std::string_view* rest) {
    if (payload.size() < 4) return false;
    *value = getNumber(payload.data());
    *rest = payload.substr(4);
    return true;
}

Reader::Next Reader::next(Type* type, std::string* payload) {
    const size_t left = mBuffer.size() - mAt;
    if (left < 4) return Next::kMore;
    const uint32_t length = getNumber(mBuffer.data() + mAt);
    // A length of 0 has no type byte.
    if (length == 0 || length - 1 > mMaxPayload) return Next::kTooLong;
    if (left < 4 + size_t(length)) return Next::kMore;
    *type = Type(uint8_t(mBuffer[mAt + 4]));
    payload->assign(mBuffer, mAt + kHead, length - 1);
    mAt += 4 + size_t(length);
    // What has been read goes once it is most of the buffer, so that a stream of units costs
    // one copy each.
    if (mAt == mBuffer.size()) {
        mBuffer.clear();
        mAt = 0;
    } else if (mAt > mBuffer.size() / 2) {
        mBuffer.erase(0, mAt);
        mAt = 0;
    }
    return Next::kMessage;
}

}  // namespace rds::peerwire
