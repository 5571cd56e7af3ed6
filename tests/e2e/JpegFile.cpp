#include "JpegFile.h"

#include <cstdio>
#include <vector>

// After <cstdio>: it uses FILE without including it.
#include <jpeglib.h>

namespace rds::e2e {

bool readJpeg(const std::string& path, Image* image, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    // The library's default error handler exits the process, which a test would see as a
    // failure too; the files come from the programs under test, not from an attacker.
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Image picture(int(info.output_width), int(info.output_height));
    std::vector<uint8_t> row(size_t(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        uint8_t* rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; x < picture.width(); ++x) {
            picture.at(x, y) = Rgba{row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    *image = picture;
    return true;
}

}  // namespace rds::e2e
