/*
 * Converts between RIFF/WAVE images and WavPcmDesc records. Parsing walks the chunks, copies the
 * format body over the record's first 16 bytes and points samples into the image; writing copies
 * the same 16 bytes back out. The order and width of those fields are therefore part of the file
 * format, and the copies rely on a little-endian host. The encoder sizes and allocates a buffer
 * for the writer, and the mono helpers fill records for it.
 */
#include "qv/src/lib/audio/audio_wav.h"

#include <string.h>

#include "qv/src/lib/memory.h"

// Built byte by byte, so p needs no alignment. Each cast comes before its shift because a top byte
// of 128 or more, shifted by 24, would not fit a signed int.
static u32 wav_u32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static void wav_put_u32(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

// A failed parse may leave a format in out and does not clear valid, so go by the return value.
i32 wav_parse(const u8* data, u32 size, WavPcmDesc* out) {
    if (!data || size < 12) {
        QV_WARN("lib", AUDIO_WAV_MSG_TOO_SMALL, data ? size : 0u);
        return 0;
    }
    if (memcmp(data, "RIFF", 4) != 0) {
        QV_WARN("lib", AUDIO_WAV_MSG_BAD_RIFF);
        return 0;
    }
    if (memcmp(data + 8, "WAVE", 4) != 0) {
        QV_WARN("lib", AUDIO_WAV_MSG_BAD_WAVE);
        return 0;
    }
    u32 format_found = 0;
    b32 has_format = 0, has_data = 0;
    // 64-bit walk: a body size near 4 GiB must not wrap the offset back into the file.
    u64 at = 12;
    // At least one byte must follow the 8-byte chunk header, which also keeps the subtraction for
    // left from going below zero.
    while (at + 8 < size) {
        const u8* chunk = data + at;
        const u64 body = wav_u32(chunk + 4);
        const u64 left = size - (at + 8);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (body < 16) {
                QV_WARN("lib", AUDIO_WAV_MSG_FMT_TOO_SMALL);
                return 0;
            }
            // body is only the size the file claims; left is what is really there, and the copy
            // needs 16 bytes of it.
            if (left < 16) {
                QV_WARN("lib", AUDIO_WAV_MSG_FMT_PAST_END);
                return 0;
            }
            memcpy(out, chunk + 8, 16);
            QV_INFO("lib", AUDIO_WAV_MSG_FORMAT, (u32)out->channels, out->sample_rate, (u32)out->bits_per_sample);
            if (out->format != WAV_FORMAT_PCM) {
                QV_WARN("lib", AUDIO_WAV_MSG_UNSUPPORTED, (u32)out->format);
                return 0;
            }
            if (out->channels == 0 || out->bits_per_sample < 8 || out->bits_per_sample % 8 != 0) {
                QV_WARN("lib", AUDIO_WAV_MSG_BAD_LAYOUT, (u32)out->channels, (u32)out->bits_per_sample);
                return 0;
            }
            format_found = out->format;
            has_format = 1;
        } else if (memcmp(chunk, "data", 4) == 0) {
            u64 kept = body;
            if (kept > left) {
                kept = left;
                QV_WARN("lib", AUDIO_WAV_MSG_DATA_CLAMPED, body, kept);
            }
            out->samples = (const i16*)(chunk + 8);
            out->data_bytes = (u32)kept;
            has_data = 1;
            // The walk ends at the data, so a format chunk placed after it is not seen and the
            // parse fails.
            break;
        }
        // Chunks start on even offsets: a 5-byte body advances by 8 + 5 + 1 = 14.
        at += 8 + body + (body & 1);
    }
    if (!has_format || !has_data) {
        QV_WARN("lib", AUDIO_WAV_MSG_MISSING, format_found, (u32)has_data);
        return 0;
    }
    out->valid = 1;
    // The layout check above keeps the divisor from being zero. With 16-bit stereo, 10 bytes give
    // 10 / 4 = 2 frames and the odd 2 bytes are not counted.
    out->frames = out->data_bytes / ((u32)(out->bits_per_sample / 8) * out->channels);
    return 1;
}

u32 wav_write(const WavPcmDesc* desc, u8* out, u32 capacity) {
    const u64 need = (u64)desc->data_bytes + 44;
    if (!out || capacity < need) {
        QV_ERROR("lib", AUDIO_WAV_MSG_BUFFER_SMALL, need, capacity);
        return 0;
    }
    memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 44 - 8 = 36. The sum cannot wrap, since
    // need was found to fit a 32-bit capacity.
    wav_put_u32(out + 4, desc->data_bytes + 36);
    memcpy(out + 8, "WAVEfmt ", 8);
    wav_put_u32(out + 16, 16);
    memcpy(out + 20, desc, 16);
    memcpy(out + 36, "data", 4);
    wav_put_u32(out + 40, desc->data_bytes);
    if (desc->data_bytes) memcpy(out + 44, desc->samples, desc->data_bytes);
    return (u32)need;
}

WavFile wav_encode(const WavPcmDesc* desc, Allocator* allocator) {
    WavFile file = {};
    const u64 need = (u64)desc->data_bytes + 44;
    if (need > 0xFFFFFFFFull) return file;
    u8* data = (u8*)allocator->alloc(allocator->user, need, 16, 1);
    if (!data) return file;
    file.size = wav_write(desc, data, (u32)need);
    file.data = data;
    return file;
}

WavPcmDesc* wav_desc_mono16(WavPcmDesc* out, const i16* samples, u32 frames, u32 sample_rate) {
    memset(out, 0, sizeof(*out));
    out->format = WAV_FORMAT_PCM;
    out->channels = 1;
    out->sample_rate = sample_rate;
    out->byte_rate = sample_rate * 2;
    out->block_align = 2;
    out->bits_per_sample = 16;
    out->samples = samples;
    out->data_bytes = frames * 2;
    out->frames = frames;
    out->valid = 1;
    return out;
}

WavPcmDesc* wav_desc_mono16_copy(const i16* samples, u32 frames, u32 sample_rate, Allocator* allocator) {
    WavPcmDesc* desc = (WavPcmDesc*)allocator->alloc(allocator->user, sizeof(WavPcmDesc), 16, 1);
    i16* copy = (i16*)allocator->alloc(allocator->user, (u64)frames * 2, 16, 1);
    if (!desc || !copy) return nullptr;
    // Null samples leave the new buffer as allocated, which gives a record of the requested length
    // without source audio.
    if (frames && samples) memcpy(copy, samples, (u64)frames * 2);
    return wav_desc_mono16(desc, copy, frames, sample_rate);
}
