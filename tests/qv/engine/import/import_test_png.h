// The import tests' PNG writer: a private copy of the image writer, whose in-memory encoder is
// internal to it, and the PNG file of w x h RGBA8 pixels.
//
//   std::vector<u8> png = import_test_png(pixels.data(), 8, 8);
#pragma once

#include <vector>

#include "qv/src/lib/base.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#undef STB_IMAGE_WRITE_IMPLEMENTATION
#undef STB_IMAGE_WRITE_STATIC

inline std::vector<u8> import_test_png(const u8* rgba, u32 w, u32 h) {
    std::vector<u8> out;
    stbi_write_png_to_func(
        [](void* user, void* data, int size) {
            auto* v = (std::vector<u8>*)user;
            v->insert(v->end(), (u8*)data, (u8*)data + size);
        },
        &out, (int)w, (int)h, 4, rgba, (int)w * 4);
    return out;
}
