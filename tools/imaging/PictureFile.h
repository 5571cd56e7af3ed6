// A picture file whose format its name chooses: PNG, or JPEG for a name that ends in .jpg or
// .jpeg (in any case). A name without an extension is a PNG; any other extension is refused
// rather than given bytes of another format.
#pragma once

#include <string>

#include "imaging/PictureRows.h"

namespace rds {

enum class PictureType { kPng, kJpeg };

// The type that path's extension names; false with *error for one that names no type written.
bool pictureTypeOf(const std::string& path, PictureType* type, std::string* error);

bool writePicture(const std::string& path, PictureType type, PictureRows& picture,
                  std::string* error);

}  // namespace rds
