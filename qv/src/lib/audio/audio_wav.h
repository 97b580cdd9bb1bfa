// WAV reading and writing. wav_parse describes a RIFF/WAVE image in place (the
// samples point into it, so the image must outlive the record); wav_write and
// wav_encode lay out the canonical 44-byte header and the data.
//
//   WavPcmDesc d = {};
//   if (wav_parse(bytes, size, &d) && d.bits_per_sample == 16) play(d.samples, d.frames);
//   WavFile f = wav_encode(wav_desc_mono16(&d, pcm, frames, 48000), &allocator);
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define AUDIO_WAV_MSG_TOO_SMALL "file too small for wav header: %"
#define AUDIO_WAV_MSG_BAD_RIFF "invalid riff header"
#define AUDIO_WAV_MSG_BAD_WAVE "invalid wave header"
#define AUDIO_WAV_MSG_FMT_TOO_SMALL "format chunk too small"
#define AUDIO_WAV_MSG_FORMAT "wav format: channels=%, rate=%, bits=%"
#define AUDIO_WAV_MSG_UNSUPPORTED "unsupported audio format: %"
#define AUDIO_WAV_MSG_MISSING "missing required chunks: fmt=%, data=%"
#define AUDIO_WAV_MSG_BUFFER_SMALL "buffer too small: need % bytes, have %"
#define AUDIO_WAV_MSG_FMT_PAST_END "wav: format chunk runs past the end of the file"
#define AUDIO_WAV_MSG_DATA_CLAMPED "wav: data chunk of % bytes runs past the end of the file, % bytes kept"
#define AUDIO_WAV_MSG_BAD_LAYOUT "wav: unusable sample layout: channels=%, bits=%"

#define WAV_FORMAT_PCM 1

// The first 16 bytes are the body of a "fmt " chunk, in file order.
struct WavPcmDesc {
    u16 format;           // 1 = PCM
    u16 channels;
    u32 sample_rate;
    u32 byte_rate;        // sample_rate x block_align
    u16 block_align;      // bytes per frame
    u16 bits_per_sample;
    const i16* samples;   // interleaved; into the file image after wav_parse
    u32 data_bytes;
    u32 frames;
    u32 valid;            // 1 when the record describes usable data
};

struct WavFile {
    u32 size;
    u8* data;
};

// Reads the format and locates the data in place; 1 on success, else 0 after a WARN (tag "lib").
// Refuses 0 channels and depths that are not whole bytes; a data chunk past the end is clamped.
i32 wav_parse(const u8* data, u32 size, WavPcmDesc* out);
// Header and data into out; 0 (ERROR) when capacity < data_bytes + 44.
u32 wav_write(const WavPcmDesc* desc, u8* out, u32 capacity);
// The whole file in new allocator memory (alignment 16, zeroed).
WavFile wav_encode(const WavPcmDesc* desc, Allocator* allocator);
// Describes mono 16-bit samples in place (no copy); returns out.
WavPcmDesc* wav_desc_mono16(WavPcmDesc* out, const i16* samples, u32 frames, u32 sample_rate);
// As wav_desc_mono16, with the record and a copy of the samples from the allocator.
WavPcmDesc* wav_desc_mono16_copy(const i16* samples, u32 frames, u32 sample_rate, Allocator* allocator);
