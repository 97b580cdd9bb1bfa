// Debug dumps: read-back, RG8 widening, PNG encoding into allocator memory, WAV files.
#include "qv/src/engine/procgen/texture/pg_dump.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/formats/png_write.h"

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/lib/audio/audio_wav.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

// A handle of generation 0 counts as no texture, so a zeroed GpuTexture is turned down before any
// GPU call.
static b32 texture_set(GpuTexture t) { return t.generation != 0; }

u8* pg_dump_readback(GpuTexture texture, u32 size, u32 format, Allocator* allocator) {
    if (!texture_set(texture) || size == 0) return nullptr;
    const u64 n = (u64)size * size;
    // Four bytes per texel whatever the source format. If a read below fails the caller gets null,
    // and this block stays with the allocator.
    u8* rgba = (u8*)allocator->alloc(allocator->user, n * 4, 16, 1);
    // Any format but RG8 is read straight into the result without conversion, so its texels have
    // to be four bytes wide.
    if (format != GPU_TEXTURE_FORMAT_RG8) return gpu_read_texture(texture, 0, 0, rgba, (u32)(n * 4)) ? rgba : nullptr;
    ScratchScope s;
    // The result lives in the caller's allocator and must outlast this temporary scope, hence that
    // allocator's arena is passed along.
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    u8* rg = (u8*)arena_push(s.temp.arena, n * 2, 16, 1);
    u8* result = nullptr;
    if (gpu_read_texture(texture, 0, 0, rg, (u32)(n * 2))) {
        for (u64 i = 0; i < n; ++i) {
            const u8 x = rg[i * 2], y = rg[i * 2 + 1];
            // Maps a byte to [-1, 1]: 0 gives -1, 255 gives 1 and 128 gives about 0.004; no byte
            // lands exactly on 0.
            const f32 nx = (f32)x / 127.5f - 1.f, ny = (f32)y / 127.5f - 1.f;
            const f32 r = 1.f - nx * nx - ny * ny;
            // x and y can lie outside the unit circle: x = y = 255 gives r = -1, whose root would
            // be NaN. Clamped, z is 0 and blue comes out as 127.
            const f32 z = sqrtf(r > 0.f ? r : 0.f);
            f32 b = 0.5f + 0.5f * z;
            b = b < 0.f ? 0.f : (b > 1.f ? 1.f : b);
            // The cast truncates, so a flat normal stored as 128, 128 has b just under 1 and gets
            // blue 254, not 255.
            rgba[i * 4] = x, rgba[i * 4 + 1] = y, rgba[i * 4 + 2] = (u8)(b * 255.f), rgba[i * 4 + 3] = 255;
        }
        result = rgba;
    }
    tctx_temp_end(&s.temp);
    return result;
}

b32 pg_dump_png(const char* path, const u8* pixels, u32 width, u32 height, Allocator* allocator) {
    if (!pixels || width == 0 || height == 0) return 0;
    const String png = png_encode_rgba8(pixels, width, height, allocator);
    if (!png.value || png.len == 0) {
        QV_ERROR("procgen", PG_DUMP_MSG_PNG_ENCODE_FAILED, path);
        return 0;
    }
    if (!os_write_file(path, png.value, png.len)) {
        QV_ERROR("procgen", PG_DUMP_MSG_WRITE_FAILED, path);
        return 0;
    }
    QV_INFO("procgen", PG_DUMP_MSG_PNG_WROTE, path, width, height, fmt_bytes(png.len));
    return 1;
}

b32 pg_dump_texture_suffixed(GpuTexture texture, u32 size, u32 format, const char* dir, const char* name,
                             const char* suffix) {
    ScratchScope s;
    // One scope holds the pixels, the path and the encoded PNG, so it may end only after the file
    // has been written.
    tctx_scratch_begin(&s, nullptr);
    b32 ok = 0;
    const u8* pixels = pg_dump_readback(texture, size, format, &s.allocator);
    if (!pixels) {
        QV_ERROR("procgen", PG_DUMP_MSG_READBACK_FAILED, name, suffix);
    } else {
        // Each % takes one argument, so %% is the name followed directly by the suffix: dumps,
        // brick and _orm give dumps/brick_orm.png.
        const String path = string_formatf(&s.allocator, "%/%%.png", dir, name, suffix);
        ok = pg_dump_png(path.value, pixels, size, size, &s.allocator);
    }
    tctx_temp_end(&s.temp);
    return ok;
}

b32 pg_dump_texture(GpuTexture texture, u32 size, u32 format, const char* dir, const char* name) {
    os_directory_create(dir);
    return pg_dump_texture_suffixed(texture, size, format, dir, name, "");
}

b32 pg_dump_material(const PgBakedMaterial* baked, const char* dir, const char* name) {
    if (!baked || baked->size == 0) return 0;
    os_directory_create(dir);
    // The three results go into locals first; calls joined directly by && would stop at the first
    // failure.
    const b32 a = pg_dump_texture_suffixed(baked->albedo, baked->size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, dir, name, "_albedo");
    const b32 o = pg_dump_texture_suffixed(baked->orm, baked->size, GPU_TEXTURE_FORMAT_RGBA8, dir, name, "_orm");
    const b32 n = pg_dump_texture_suffixed(baked->normal, baked->size, GPU_TEXTURE_FORMAT_RG8, dir, name, "_normal");
    return a && o && n;
}

b32 pg_dump_image(const u8* pixels, u32 width, u32 height, const char* dir, const char* name) {
    os_directory_create(dir);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const String path = string_formatf(&s.allocator, "%/%.png", dir, name);
    const b32 ok = pg_dump_png(path.value, pixels, width, height, &s.allocator);
    tctx_temp_end(&s.temp);
    return ok;
}

b32 pg_dump_wav(const i16* samples, u32 frames, u32 sample_rate, u32 channels, const char* dir, const char* name) {
    if (!samples || frames == 0 || channels == 0) return 0;
    os_directory_create(dir);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    WavPcmDesc d;
    // Starts from a mono description that counts every sample, then replaces the layout fields for
    // the real channel count. For 1000 stereo frames at 48000 Hz, 2000 samples go in, block_align
    // becomes 4, byte_rate 192000 and frames 1000.
    wav_desc_mono16(&d, samples, frames * channels, sample_rate);
    d.channels = (u16)channels;
    d.block_align = (u16)(2 * channels);
    d.byte_rate = d.block_align * sample_rate;
    d.frames = frames;
    const WavFile f = wav_encode(&d, &s.allocator);
    const String path = string_formatf(&s.allocator, "%/%.wav", dir, name);
    b32 ok = 0;
    if (f.size > 0 && f.data && os_write_file(path.value, f.data, f.size)) {
        QV_INFO("procgen", PG_DUMP_MSG_WAV_WROTE, path, frames, sample_rate, channels, fmt_bytes(f.size));
        ok = 1;
    } else {
        QV_ERROR("procgen", PG_DUMP_MSG_WAV_FAILED, path);
    }
    tctx_temp_end(&s.temp);
    return ok;
}
