// The PCM byte ring behind push-stream audio sources: interleaved signed 16-bit
// little-endian samples, addressed by byte positions taken modulo size, so a
// sample may straddle the end of the storage. One frame always stays free, so
// write == read means empty; a producer that outruns the reader drops the
// oldest frames. No lock: producer and reader share one thread.
//
//   PcmRing r = {storage, 4096, 0, 0, 4};          // stereo: 4 bytes per frame
//   pcm_ring_write(&r, bytes, n);                  // whole frames only
//   f32 l, rr; pcm_ring_sample_at(&r, 2, 1.5f, &l, &rr);
#pragma once

#include "qv/src/lib/base.h"

struct PcmRing {
    u8* data;         // size bytes of storage
    u32 size;         // capacity in bytes, a whole number of frames
    u32 write;        // byte index of the next write
    u32 read;         // byte index of the oldest byte
    u32 frame_bytes;  // channels x 2 (0 is treated as 1)
};

// Bytes held.
u32 pcm_ring_count(const PcmRing* ring);
// Bytes that still fit without dropping (one frame stays free).
u32 pcm_ring_space(const PcmRing* ring);
// Appends the whole frames of n bytes; on overflow the oldest frames are dropped, and of an input
// longer than the ring only its last bytes are kept.
void pcm_ring_write(PcmRing* ring, const u8* bytes, u32 n);
// Linearly interpolated sample pair at a fractional frame position counted from read (channels 1
// or 2; mono is given on both sides). 0 with both outputs 0 past the data or at a negative position.
i32 pcm_ring_sample_at(const PcmRing* ring, u32 channels, f32 position, f32* left, f32* right);
