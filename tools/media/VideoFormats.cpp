/*
 * Fixed lookups between names and the codec and container enums, with no state. A command line's
 * encoder name goes through codecOfEncoder and its file name through containerOf; containerHolds
 * then tells whether the two results fit together.
 */
#include "media/VideoFormats.h"

namespace rds {

namespace {

// The size test comes first because the subtraction would wrap for a text shorter than end. Case
// counts: "a.mp4" matches ".mp4", "a.MP4" does not.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct EncoderCodec {
    const char* encoder;
    VideoCodec codec;
};
// Keep in step with kKinds in VideoEncoder.cpp: makeVideoEncoder ignores codecOfEncoder's result,
// so a name absent here would be reported as H.264.
constexpr EncoderCodec kEncoders[] = {
        {"x264", VideoCodec::kH264},
        {"openh264", VideoCodec::kH264},
        {"vp8", VideoCodec::kVp8},
        {"vp9", VideoCodec::kVp9},
};

}  // namespace

// On false, *codec keeps the caller's value.
bool codecOfEncoder(const std::string& encoder, VideoCodec* codec) {
    for (const EncoderCodec& e : kEncoders) {
        if (encoder == e.encoder) {
            *codec = e.codec;
            return true;
        }
    }
    return false;
}

const char* codecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::kH264:
            return "H.264";
        case VideoCodec::kVp8:
            return "VP8";
        case VideoCodec::kVp9:
            return "VP9";
    }
    return "?";
}

bool containerOf(const std::string& path, Container* container, std::string* error) {
    if (endsWith(path, ".mp4")) {
        *container = Container::kMp4;
    } else if (endsWith(path, ".mkv")) {
        *container = Container::kMatroska;
    } else if (endsWith(path, ".webm")) {
        *container = Container::kWebm;
    } else {
        *error = "a recording's name ends in .mp4, .mkv or .webm";
        return false;
    }
    return true;
}

const char* containerName(Container container) {
    switch (container) {
        case Container::kMp4:
            return "MP4";
        case Container::kMatroska:
            return "Matroska";
        case Container::kWebm:
            return "WebM";
    }
    return "?";
}

bool containerHolds(Container container, VideoCodec codec) {
    switch (container) {
        case Container::kMp4:
            return codec == VideoCodec::kH264;
        case Container::kMatroska:
            return true;
        case Container::kWebm:
            // Written as an exclusion, so a codec added to the enum counts as held by WebM until
            // this changes.
            return codec != VideoCodec::kH264;
    }
    return false;
}

}  // namespace rds
