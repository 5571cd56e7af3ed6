// JPEG files through libjpeg-turbo.
#pragma once

#include <string>

#include "imaging/PictureRows.h"

namespace rds {

// Quality 90 without chroma subsampling, so that a screen's coloured text and thin lines keep
// their colour; alpha dropped. The file appears whole or not at all, as a PNG does.
bool writeJpeg(const std::string& path, PictureRows& picture, std::string* error);

}  // namespace rds
