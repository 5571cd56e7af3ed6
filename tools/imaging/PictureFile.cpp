/*
 * Chooses a picture's format from its path's extension and passes the writing on to the PNG or
 * JPEG writer.
 */
#include "imaging/PictureFile.h"

#include <cctype>

#include "imaging/Jpeg.h"
#include "imaging/Png.h"

namespace rds {

bool pictureTypeOf(const std::string& path, PictureType* type, std::string* error) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, the start of the path. In
    // "a.b/shot" the name starts at 4 and the last dot is at 1, so the dot belongs to the
    // directory and the file is a PNG.
    const size_t nameStart = path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    // A name that only starts with a dot (".png") has no extension, as a hidden file's name.
    if (dot == std::string::npos || dot <= nameStart) {
        *type = PictureType::kPng;
        return true;
    }
    std::string extension;
    for (char c : path.substr(dot + 1))
        extension += char(std::tolower(static_cast<unsigned char>(c)));
    // A trailing dot leaves the extension empty, so "shot." is refused, with *type left as it was.
    if (extension == "png") {
        *type = PictureType::kPng;
    } else if (extension == "jpg" || extension == "jpeg") {
        *type = PictureType::kJpeg;
    } else {
        *error = "cannot tell a picture format from " + path + ": its extension ." +
                 path.substr(dot + 1) + " is none of .png, .jpg and .jpeg";
        return false;
    }
    return true;
}

bool writePicture(const std::string& path, PictureType type, PictureRows& picture,
                  std::string* error) {
    return type == PictureType::kJpeg ? writeJpeg(path, picture, error)
                                      : writePng(path, picture, error);
}

}  // namespace rds
