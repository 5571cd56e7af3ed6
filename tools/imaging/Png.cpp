#include "imaging/Png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <android-base/unique_fd.h>

#include "imaging/WholeFile.h"

namespace rds {

namespace {

// The largest side of a picture read, as of a panel.
constexpr png_uint_32 kMaxReadSide = 16384;

void onPngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Encodes straight from the picture's RGBA rows, libpng dropping each fourth byte, at zlib's
// fastest level with the Up filter: a screen's rows mostly repeat the row above, which Up turns
// into zeros that even the fastest level packs tightly, at a quarter of the default's time.
// zlib's table of recent strings is 16 times smaller than its default (memory level 4, not 8),
// which takes a fifth off the encode's time: what Up leaves is mostly runs of zeros, which the
// small table finds as well as the large one (the files come out the same size).
// Nothing in here may need a destructor: an error leaves it through longjmp.
bool encodePng(FILE* file, PictureRows& picture, std::string* message) {
    png_structp png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    if (png == nullptr) {
        *message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        if (message->empty()) *message = "out of memory";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(picture.width()), png_uint_32(picture.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_compression_mem_level(png, 4);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < picture.height(); ++y) png_write_row(png, picture.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::string& path, PictureRows& picture, std::string* error) {
    if (picture.width() <= 0 || picture.height() <= 0) {
        *error = "nothing to write: the picture is empty";
        return false;
    }
    return writeWholeFile(
            path,
            [&picture](FILE* file, std::string* message) {
                return encodePng(file, picture, message);
            },
            error);
}

bool writePng(const std::string& path, const Image& image, std::string* error) {
    ImageRows rows(image);
    return writePng(path, rows, error);
}

bool writePngStream(FILE* file, PictureRows& picture, std::string* error) {
    if (picture.width() <= 0 || picture.height() <= 0) {
        *error = "nothing to write: the picture is empty";
        return false;
    }
    std::string pngMessage;
    if (!encodePng(file, picture, &pngMessage)) {
        *error = "cannot write the picture: " + pngMessage;
        return false;
    }
    if (std::fflush(file) != 0) {
        *error = std::string("cannot write the picture: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// libpng's "Read Error" is the end of the file, come before the picture's.
std::string pngMessage(const char* message) {
    return std::strcmp(message, "Read Error") == 0 ? "a PNG picture cut short (the file ends early)"
                                                   : message;
}

}  // namespace

bool readPng(const std::string& path, Image* image, std::string* error) {
    // Non-blocking, so that a FIFO is refused rather than waited on; a regular file only.
    android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = S_ISREG(st.st_mode) ? fdopen(fd.get(), "rb") : nullptr;
    if (file == nullptr) {
        *error = "cannot read " + path + ": " +
                 (S_ISREG(st.st_mode) ? std::strerror(errno) : "it is not a regular file");
        return false;
    }
    // The stream closes the descriptor from here on.
    std::ignore = fd.release();
    // libpng says no more than "Read Error" of a file that is no PNG at all, so its signature
    // is looked at first.
    png_byte signature[8];
    const size_t head = std::fread(signature, 1, sizeof signature, file);
    if (head < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        *error = "cannot read " + path + ": " +
                 (head == 0 ? std::string("the file is empty, not a PNG picture")
                            : "it is not a PNG picture (it does not start as one does)");
        std::fclose(file);
        return false;
    }
    std::rewind(file);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&png, file) == 0) {
        *error = "cannot read " + path + ": " + pngMessage(png.message);
        png_image_free(&png);
        std::fclose(file);
        return false;
    }
    // The picture is decoded whole into memory: a header may claim any size.
    if (png.width > kMaxReadSide || png.height > kMaxReadSide) {
        *error = "cannot read " + path + ": it is " + std::to_string(png.width) + "x" +
                 std::to_string(png.height) + " pixels, larger than " +
                 std::to_string(kMaxReadSide) + " a side";
        png_image_free(&png);
        std::fclose(file);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    Image out(int(png.width), int(png.height));
    static_assert(sizeof(Rgba) == 4, "Rgba must match libpng's RGBA layout");
    const bool read =
            !out.empty() && png_image_finish_read(&png, nullptr, out.row(0), 0, nullptr) != 0;
    if (!read)
        *error = "cannot read " + path + ": " +
                 (out.empty() ? "empty picture" : pngMessage(png.message));
    png_image_free(&png);
    std::fclose(file);
    if (!read) return false;
    *image = std::move(out);
    return true;
}

}  // namespace rds
