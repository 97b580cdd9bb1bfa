// The one place where the stb implementations are compiled: stb_image_write (PNG
// encoding of debug dumps), stb_dxt (BC1/BC3/BC5 block compression) and stb_truetype
// (glyph outlines and indices for the fonts); stb_image (PNG and JPEG decoding and
// its zlib decoder) is compiled in image_decode.cpp, behind its header checks.
// Other modules include the headers without the implementation switches and
// link qv_formats.
#include "qv/src/lib/formats/stb_diagnostics_off.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

// A font record whose userdata is an Allocator takes the decoder's memory from it (the glyph
// generator passes its temporary arena, reset per glyph, so nothing is freed one by one);
// without one the C heap serves.
#include <stdlib.h>
#include <string.h>
#include "qv/src/lib/memory.h"
#define STBTT_malloc(x, u) ((u) ? ((Allocator*)(u))->alloc(((Allocator*)(u))->user, (x), 16, 0) : malloc(x))
#define STBTT_free(x, u) ((u) ? (void)0 : free(x))
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#pragma GCC diagnostic pop
