// The names of the recordings' codecs and containers, without GStreamer: for checking a command
// line in a program that does not itself encode.
#pragma once

#include <string>

namespace rds {

enum class VideoCodec { kH264, kVp8, kVp9 };
enum class Container { kMp4, kMatroska, kWebm };

// The codec of an encoder name (x264, openh264, vp8, vp9); false for a name that is none.
bool codecOfEncoder(const std::string& encoder, VideoCodec* codec);
const char* codecName(VideoCodec codec);

// The container that a file name's extension (.mp4, .mkv, .webm) names; false with *error for
// any other.
bool containerOf(const std::string& path, Container* container, std::string* error);
const char* containerName(Container container);
// Whether the container holds the codec: MP4 and Matroska H.264, WebM and Matroska VP8 and VP9.
bool containerHolds(Container container, VideoCodec codec);

}  // namespace rds
