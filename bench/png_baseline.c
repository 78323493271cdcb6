/* What the engine's picture path is measured against: decode a JPEG with
 * libjpeg and write it as PNG with libpng, on one thread, as a plain
 * converter would: at libpng's default settings, or at the zlib level given. */

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#include <png.h>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: png_baseline <in.jpg> <out.png> [zlib level]\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    struct jpeg_decompress_struct d;
    struct jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    size_t stride = (size_t)d.output_width * 3;
    unsigned char* pixels = malloc(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    fclose(in);

    FILE* out = fopen(argv[2], "wb");
    if (!out) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    if (argc == 4) png_set_compression_level(png, atoi(argv[3]));
    png_set_IHDR(png, info, d.output_width, d.output_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < d.output_height; ++y) png_write_row(png, pixels + stride * y);
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    fclose(out);
    jpeg_destroy_decompress(&d);
    free(pixels);
    return 0;
}
