// PNG files through libpng's simplified interface.
#pragma once

#include <cstdio>
#include <string>

#include "imaging/Image.h"
#include "imaging/PictureRows.h"

namespace rds {

// Screens are opaque: the file is 8-bit RGB, alpha dropped, at zlib's fastest level. The file
// appears whole or not at all: it is written beside path, under a new name of its own, and
// renamed over it.
bool writePng(const std::string& path, PictureRows& picture, std::string* error);
bool writePng(const std::string& path, const Image& image, std::string* error);

// The same picture to an open stream (standard output, a pipe), flushed and left open.
bool writePngStream(FILE* file, PictureRows& picture, std::string* error);

// Any PNG that libpng reads from a regular file, at most 16384 pixels a side, converted to 8-bit
// RGBA.
bool readPng(const std::string& path, Image* image, std::string* error);

}  // namespace rds
