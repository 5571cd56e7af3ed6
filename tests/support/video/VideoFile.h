// A recording as a standard tool reads it: ffprobe counts its frames by decoding them all, and
// ffmpeg decodes its first picture.
#pragma once

#include <string>
#include <vector>

#include "imaging/Image.h"

namespace rds::test {

struct VideoFacts {
    bool decoded = false;  // ffprobe read the file without an error
    std::string codec;     // ffprobe's name: h264, vp8, vp9
    std::string format;    // the container, as ffprobe names it
    int width = 0;
    int height = 0;
    int frames = 0;
    double seconds = 0;  // the container's duration; 0 when it tells none (N/A)
    std::string errors;  // what ffprobe said on standard error
};

VideoFacts probeVideo(const std::string& path);

// The file's first picture, through a PNG beside it; false with *error.
bool firstPicture(const std::string& path, Image* picture, std::string* error);

// The test card's probe points that the picture misses by more than tolerance, each as
// "NAME at X,Y is R,G,B, wants R,G,B".
std::vector<std::string> cardMismatches(const Image& picture, int tolerance);

}  // namespace rds::test
