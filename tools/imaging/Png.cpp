#include "imaging/Png.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace rds {

bool writePng(const std::string& path, const Image& image, std::string* error) {
    if (image.empty()) {
        *error = "nothing to write: the picture is empty";
        return false;
    }
    std::vector<uint8_t> rgb(size_t(image.width()) * size_t(image.height()) * 3);
    uint8_t* dst = rgb.data();
    for (int y = 0; y < image.height(); ++y) {
        for (const Rgba *p = image.row(y), *end = p + image.width(); p != end; ++p) {
            *dst++ = p->r;
            *dst++ = p->g;
            *dst++ = p->b;
        }
    }

    const std::string partial = path + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width());
    png.height = png_uint_32(image.height());
    png.format = PNG_FORMAT_RGB;
    const bool encoded = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
    const std::string pngMessage = png.message;
    png_image_free(&png);
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !flushed || !closed) {
        *error = "cannot write " + path + ": " +
                 (encoded ? std::string(std::strerror(savedErrno)) : pngMessage);
        std::remove(partial.c_str());
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

bool readPng(const std::string& path, Image* image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        *error = "cannot read " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    Image out(int(png.width), int(png.height));
    static_assert(sizeof(Rgba) == 4, "Rgba must match libpng's RGBA layout");
    if (out.empty() || png_image_finish_read(&png, nullptr, out.row(0), 0, nullptr) == 0) {
        *error = "cannot read " + path + ": " + (out.empty() ? "empty picture" : png.message);
        png_image_free(&png);
        return false;
    }
    *image = std::move(out);
    return true;
}

}  // namespace rds
