// The image decoder's refusals. Images are decoded by stb_image, compiled once in image_decode.cpp
// with the formats the pipeline reads, PNG and JPEG, and nothing else: callers include
// <stb/stb_image.h> and call stbi_info_from_memory, stbi_load_from_memory or stbi_load (a file
// read whole, then as stbi_load_from_memory), which read the header first and refuse, before any
// decoding, bytes that are neither format, an image over the size limit below, a file with less
// compressed data than the picture its header claims can take, and files the decoder is known to
// mishandle. No other decoding entry point of the library is visible outside that file (besides
// stbi_image_free, stbi_failure_reason, stbi_set_flip_vertically_on_load and the ZIP reader's
// stbi_zlib_decode_noheader_buffer). After a failed call the refusal and its one-line text
// (stbi_failure_reason gives the same text) are kept per thread.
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
// Width, height, the fewest bytes of compressed data such a picture takes, and the bytes the file has.
#define IMAGE_MSG_TOO_LITTLE_DATA \
    "damaged image: a % x % picture takes at least % bytes of compressed data, the file has %"
// stbi_load: the file could not be read.
#define IMAGE_MSG_CANNOT_OPEN "image file cannot be read"

enum ImageRefusal : u32 {
    IMAGE_REFUSAL_NONE = 0,
    IMAGE_REFUSAL_UNSUPPORTED = 1,  // neither PNG nor JPEG
    IMAGE_REFUSAL_TOO_LARGE = 2,    // the header claims more than IMAGE_MAX_PIXELS
    IMAGE_REFUSAL_DAMAGED = 3,      // refused by the checks or by the decoder itself (stbi_load: or unreadable)
};

// Why the last stbi_info_from_memory or stbi_load_from_memory on this thread failed; NONE after
// one that succeeded.
ImageRefusal image_last_refusal(void);
// Its text: IMAGE_MSG_UNSUPPORTED, the filled IMAGE_MSG_TOO_LARGE, or the decoder's own reason for
// a damaged file; "" after a success.
const char* image_last_refusal_text(void);
// The most heap the decoder held at once during the last stbi_info_from_memory or
// stbi_load_from_memory on this thread (stbi_load: not counting the file's bytes), in bytes.
u64 image_last_decode_peak_bytes(void);
