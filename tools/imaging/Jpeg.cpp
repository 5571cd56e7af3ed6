#include "imaging/Jpeg.h"

#include <csetjmp>
#include <cstdio>

// After <cstdio>: it uses FILE without including it.
#include <jpeglib.h>

#include "imaging/WholeFile.h"

namespace rds {

namespace {

constexpr int kQuality = 90;

// The library's own error handler ends the process; this one leaves the encode with its message.
struct ErrorExit {
    jpeg_error_mgr manager;
    jmp_buf jump;
    std::string* message;
};

void onJpegError(j_common_ptr info) {
    ErrorExit* exit = reinterpret_cast<ErrorExit*>(info->err);
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    *exit->message = text;
    longjmp(exit->jump, 1);
}

// Straight from the picture's RGBA rows: libjpeg-turbo takes them as they are and skips the
// fourth byte. Nothing in here may need a destructor: an error leaves it through longjmp.
bool encodeJpeg(FILE* file, PictureRows& picture, std::string* message) {
    jpeg_compress_struct info;
    ErrorExit errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.message = message;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(picture.width());
    info.image_height = JDIMENSION(picture.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < picture.height(); ++y) {
        // The library reads the row and never writes it.
        JSAMPROW row = const_cast<JSAMPROW>(picture.row(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

bool writeJpeg(const std::string& path, PictureRows& picture, std::string* error) {
    if (picture.width() <= 0 || picture.height() <= 0) {
        *error = "nothing to write: the picture is empty";
        return false;
    }
    // The library's largest picture.
    if (picture.width() > JPEG_MAX_DIMENSION || picture.height() > JPEG_MAX_DIMENSION) {
        *error = "cannot write " + path + ": a JPEG holds at most " +
                 std::to_string(JPEG_MAX_DIMENSION) + " pixels a side";
        return false;
    }
    return writeWholeFile(
            path,
            [&picture](FILE* file, std::string* message) {
                return encodeJpeg(file, picture, message);
            },
            error);
}

}  // namespace rds
