#include "qv/src/lib/formats/png_write.h"

#include <stdlib.h>
#include <string.h>

#include "qv/src/lib/memory.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

String png_encode_rgba8(const void* pixels, u32 width, u32 height, Allocator* allocator) {
    String out = {};
    if (!pixels || width == 0 || height == 0 || width > 0x7FFFFFFu / 4u || height > 0x7FFFFFFFu) return out;
    int len = 0;
    unsigned char* png = stbi_write_png_to_mem((const unsigned char*)pixels, (int)(width * 4u), (int)width,
                                               (int)height, 4, &len);
    if (!png) return out;
    if (len > 0) {
        out.value = (char*)allocator->alloc(allocator->user, (u64)len, 16, 0);
        memcpy(out.value, png, (size_t)len);
        out.len = (u32)len;
    }
    free(png);  // the encoder's own buffer
    return out;
}
