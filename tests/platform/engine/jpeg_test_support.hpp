#pragma once
// A reference JPEG encoder for the engine tests (libjpeg directly, independent of the code under test).
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace enginetest {

// Encodes valid input: rows given top first; components 1 (gray), 3 (RGB) or 4 (CMYK); progressive with
// libjpeg's standard 10-scan script (6 for gray).
inline std::vector<std::uint8_t> ReferenceJpeg(int width, int height, int components,
                                               const std::vector<std::uint8_t>& topFirst, bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(topFirst.data() + c.next_scanline * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> result(out, out + size);
    std::free(out);
    return result;
}

}  // namespace enginetest
