// JPEG files as the tests read them: vncsnapshot's pictures and rdsctl's.
#pragma once

#include <string>

#include "imaging/Image.h"

namespace rds::e2e {

// Decodes a JPEG file to RGBA; false with *error.
bool readJpeg(const std::string& path, Image* image, std::string* error);

}  // namespace rds::e2e
