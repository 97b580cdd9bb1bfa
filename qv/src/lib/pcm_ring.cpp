/*
 * Stores PCM bytes in a circular buffer and reads interpolated samples from it. Writing advances
 * write and, when room runs out, read as well; sampling moves neither, so a consumer advances read
 * itself.
 */
#include "qv/src/lib/pcm_ring.h"

#include "qv/src/lib/shared_funcs.h"

u32 pcm_ring_count(const PcmRing* ring) {
    if (ring->size == 0) return 0;
    // Adding size first keeps the difference from going below 0: size 16, write 4 and read 12 give
    // 8 bytes.
    return (u32)(((u64)ring->write + ring->size - ring->read) % ring->size);
}

u32 pcm_ring_space(const PcmRing* ring) {
    const u32 f = ring->frame_bytes ? ring->frame_bytes : 1;
    const u32 count = pcm_ring_count(ring);
    if (ring->size < f + count) return 0;
    return ring->size - f - count;
}

void pcm_ring_write(PcmRing* ring, const u8* bytes, u32 n) {
    const u32 f = ring->frame_bytes ? ring->frame_bytes : 1;
    if (ring->size <= f || !bytes) return;
    const u32 usable = ring->size - f;
    const u32 free_bytes = usable - pcm_ring_count(ring);
    // A trailing partial frame is dropped.
    n -= n % f;
    u32 take = n < usable ? n : usable;
    const u8* src = bytes + (n - take);  // an input longer than the ring keeps its newest bytes
    if (free_bytes < take) {
        u32 excess = take - free_bytes;
        // Rounded up to whole frames so that read stays on a frame boundary. With size 16, frames
        // of 4 and 8 bytes held, writing 8 more finds 4 free and drops 4, leaving 12.
        excess = (excess + f - 1) / f * f;
        ring->read = (u32)(((u64)ring->read + excess) % ring->size);
    }
    u32 w = ring->write;
    for (u32 i = 0; i < take; ++i) {
        ring->data[w] = src[i];
        w = w + 1 == ring->size ? 0 : w + 1;
    }
    ring->write = w;
}

static f32 pcm_ring_sample(const PcmRing* ring, u64 byte) {
    // Wraps the position, so callers may pass one beyond size; i16 values map to [-1, 1).
    return (f32)(i16)pcm_ring_read_u16(ring, (u32)(byte % ring->size)) * (1.0f / 32768.0f);
}

i32 pcm_ring_sample_at(const PcmRing* ring, u32 channels, f32 position, f32* left, f32* right) {
    const u32 stride = channels * 2;
    const u32 frames = stride ? pcm_ring_count(ring) / stride : 0;
    // The comparison also refuses NaN.
    if (!(position >= 0.0f) || position >= (f32)frames) {
        *left = 0.0f;
        *right = 0.0f;
        return 0;
    }
    const u32 i = (u32)position;
    const f32 t = position - (f32)i;
    const u64 at = (u64)ring->read + (u64)i * stride;
    // The last frame has no successor and is blended with itself. In stereo, position 1.5 mixes
    // the frames at read + 4 and read + 8 half and half.
    const u64 next = i + 1 < frames ? at + stride : at;
    if (channels == 1) {
        const f32 v = pcm_ring_sample(ring, at), w = pcm_ring_sample(ring, next);
        *left = *right = v + (w - v) * t;
    } else if (channels == 2) {
        const f32 l0 = pcm_ring_sample(ring, at), l1 = pcm_ring_sample(ring, next);
        const f32 r0 = pcm_ring_sample(ring, at + 2), r1 = pcm_ring_sample(ring, next + 2);
        *left = l0 + (l1 - l0) * t;
        *right = r0 + (r1 - r0) * t;
    }
    return 1;
}
