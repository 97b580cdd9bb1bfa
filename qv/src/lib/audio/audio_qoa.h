// QOA: 16-bit PCM in frames of 5120 samples per channel (256 slices of 20),
// each channel predicted by a four-tap LMS filter whose state every frame header
// carries, so any frame decodes on its own. The codec (qoa_codec_*) reads and
// writes single headers and frames; the wrappers encode or decode whole buffers
// and read frame by frame with seeking for streamed voices.
//
//   u32 size; u8* file = audio_qoa_encode(pcm, frames, 2, 44100, &allocator, &size);
//   QoaReader r; qoa_reader_open(&r, file, size);
//   while (u32 n = qoa_reader_decode_frame(&r, block, QOA_FRAME_LEN)) play(block, n);
//
// Nothing here logs. Every header and frame is checked against the bytes that
// hold it before anything is written.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define QOA_MAX_CHANNELS 8u
#define QOA_SLICE_LEN 20u
#define QOA_SLICES_PER_FRAME 256u
#define QOA_FRAME_LEN (QOA_SLICES_PER_FRAME * QOA_SLICE_LEN)  // 5120 samples per channel
#define QOA_FILE_HEADER_BYTES 8u
#define QOA_MAX_SAMPLE_RATE 16777215u
// Bytes of a full frame: the 8-byte header, then per channel 16 bytes of LMS state and 256 slices of 8.
#define QOA_FRAME_BYTES(channels) ((channels) * 2064u + 8u)

struct QoaLms {
    i32 history[4];
    i32 weights[4];
};

struct QoaCodec {
    u32 channels;
    u32 sample_rate;
    u32 samples;  // per channel
    QoaLms lms[QOA_MAX_CHANNELS];
};

// Writes the 8-byte file header; returns 8.
u32 qoa_codec_write_header(const QoaCodec* codec, u8* out);
// Encodes frame_len (1..5120) interleaved frames into out (room for QOA_FRAME_BYTES); returns bytes written.
u32 qoa_codec_encode_frame(const i16* samples, QoaCodec* codec, u32 frame_len, u8* out);
// Reads the file header and the first frame header: 8 on success, 0 when this is not QOA data.
u32 qoa_codec_read_header(const u8* data, u32 size, QoaCodec* codec);
// Decodes one frame into out (room for capacity frames of codec->channels): bytes consumed, 0 when
// the frame is damaged, does not match the stream, is larger than capacity or than size.
u32 qoa_codec_decode_frame(const u8* data, u32 size, QoaCodec* codec, i16* out, u32 capacity, u32* out_frame_len);

struct QoaReader {
    const u8* data;   // the whole file image, owned by the caller
    u32 size;
    u32 offset;       // byte position of the next frame
    u32 channels;     // 1..8
    u32 sample_rate;
    u32 samples;      // per channel
    u32 frame_count;  // ceil(samples / 5120)
    u32 frame_index;  // next frame to decode
    u32 frame_bytes;  // size of a full frame
    QoaLms lms[QOA_MAX_CHANNELS];
};

// New file image from the allocator, or null for 0 frames, channels outside 1..8 or a rate outside 1..16777215.
u8* audio_qoa_encode(const i16* samples, u32 frames, u32 channels, u32 sample_rate, Allocator* allocator,
                     u32* out_size);
// Whole decode into new interleaved memory; null for a bad header. A damaged frame ends the decode
// early: out_frames tells how much was decoded.
i16* audio_qoa_decode(const u8* data, u32 size, Allocator* allocator, u32* out_frames, u32* out_channels,
                      u32* out_rate);
i32 qoa_reader_open(QoaReader* reader, const u8* data, u32 size);
// Positions the reader at a frame (every frame before the last is full size); clears the LMS states.
i32 qoa_reader_seek(QoaReader* reader, u32 frame);
// Decodes the next frame; its samples per channel, 0 at the end, on failure (reader unchanged) or
// when capacity (in frames) is below 5120.
u32 qoa_reader_decode_frame(QoaReader* reader, i16* out, u32 capacity);
