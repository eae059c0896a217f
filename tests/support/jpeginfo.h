#pragma once

// Reads a JPEG's header back with libjpeg, for tests of written pictures.

#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace ypk::test {

struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = true;
};

// The header of the JPEG at path; all zero when it cannot be read.
inline JpegInfo ReadJpeg(const std::string& path) {
    JpegInfo info;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return info;
    jpeg_decompress_struct decompress{};
    jpeg_error_mgr error{};
    decompress.err = jpeg_std_error(&error);
    jpeg_create_decompress(&decompress);
    jpeg_stdio_src(&decompress, file);
    if (jpeg_read_header(&decompress, TRUE) == JPEG_HEADER_OK) {
        info.width = static_cast<int>(decompress.image_width);
        info.height = static_cast<int>(decompress.image_height);
        info.components = decompress.num_components;
        info.progressive = jpeg_has_multiple_scans(&decompress);
    }
    jpeg_destroy_decompress(&decompress);
    std::fclose(file);
    return info;
}

} // namespace ypk::test
