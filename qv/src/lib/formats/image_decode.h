// The image decoder's refusals. Images are decoded by stb_image, compiled once in stb_impl.cpp
// with the formats the pipeline reads, PNG and JPEG, and nothing else: callers include
// <stb/stb_image.h> and call stbi_info_from_memory and stbi_load_from_memory, which read the header
// first and refuse, before any decoding, bytes that are neither format, an image over the size
// limit below, and files the decoder is known to mishandle. After a failed call the refusal and
// its one-line text (stbi_failure_reason gives the same text) are kept per thread.
#pragma once

#include "qv/src/lib/base.h"

// The largest image decoded: as many pixels as a 16384 x 16384 picture, whose RGBA8 copy
// (1 GB) is still addressed by the decoder's int sizes.
#define IMAGE_MAX_SIDE_OF_SQUARE 16384u
#define IMAGE_MAX_PIXELS ((u64)IMAGE_MAX_SIDE_OF_SQUARE * IMAGE_MAX_SIDE_OF_SQUARE)

#define IMAGE_MSG_UNSUPPORTED "unsupported image format"
// Width, height, their product, the limit in pixels and the side of the square it makes.
#define IMAGE_MSG_TOO_LARGE "picture too large: % x % is % pixels, more than the % (% x %) an image may have"
#define IMAGE_MSG_DAMAGED "damaged image"

enum ImageRefusal : u32 {
    IMAGE_REFUSAL_NONE = 0,
    IMAGE_REFUSAL_UNSUPPORTED = 1,  // neither PNG nor JPEG
    IMAGE_REFUSAL_TOO_LARGE = 2,    // the header claims more than IMAGE_MAX_PIXELS
    IMAGE_REFUSAL_DAMAGED = 3,      // refused by the checks or by the decoder itself
};

// Why the last stbi_info_from_memory or stbi_load_from_memory on this thread failed; NONE after
// one that succeeded.
ImageRefusal image_last_refusal(void);
// Its text: IMAGE_MSG_UNSUPPORTED, the filled IMAGE_MSG_TOO_LARGE, or the decoder's own reason for
// a damaged file; "" after a success.
const char* image_last_refusal_text(void);
