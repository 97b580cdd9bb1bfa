// PNG encoding of RGBA8 images (4 bytes per pixel, rows of width x 4 bytes, top row first).
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// The PNG file bytes, copied into memory from allocator; {null, 0} when encoding failed.
String png_encode_rgba8(const void* pixels, u32 width, u32 height, Allocator* allocator);
