/*
 * Encodes RGBA8 pixels as PNG through stb_image_write, whose callback copies the encoded bytes
 * into the caller's allocator and fills the String being returned.
 */
#include "qv/src/lib/formats/png_write.h"

#include <string.h>

#include "qv/src/lib/memory.h"

#include <stb/stb_image_write.h>

// The encoder hands its finished file to the callback in one piece.
struct PngOut {
    Allocator* allocator;
    String* out;
};

static void png_out_write(void* context, void* bytes, int count) {
    PngOut* o = (PngOut*)context;
    // The pointer starts null, so once it is set a later call is ignored.
    if (count <= 0 || o->out->value) return;
    o->out->value = (char*)o->allocator->alloc(o->allocator->user, (u64)count, 16, 0);
    memcpy(o->out->value, bytes, (size_t)count);
    o->out->len = (u32)count;
}

String png_encode_rgba8(const void* pixels, u32 width, u32 height, Allocator* allocator) {
    String out = {};
    // The width bound keeps the row stride, width * 4, within the encoder's signed int.
    if (!pixels || width == 0 || height == 0 || width > 0x7FFFFFFu / 4u || height > 0x7FFFFFFFu) return out;
    PngOut o = {allocator, &out};
    if (!stbi_write_png_to_func(png_out_write, &o, (int)width, (int)height, 4, pixels, (int)(width * 4u))) return String{};
    return out;
}
