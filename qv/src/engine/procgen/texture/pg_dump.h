// Debug dumps: GPU textures read back and saved as PNG, the three textures of a baked material
// in one call, CPU pixel buffers as PNG, and 16-bit PCM sounds as WAV. Files are named
// "<dir>/<name><suffix>.png" and "<dir>/<name>.wav"; a file is written to a temporary beside it
// and renamed, so a failed write never leaves a half-written file under the final name. Each
// dump logs one INFO line on success or one ERROR line on failure (tag "procgen") and returns
// 1 or 0. Working memory comes from the calling lane's temporary arena; one thread at a time,
// the thread that records GPU work for texture dumps.
//
//   pg_dump_material(&baked, "dumps", "brick");   // dumps/brick_albedo.png, _orm, _normal
//   pg_dump_wav(pcm, frames, 48000, 2, "dumps", "hit");
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/procgen/texture/pg_bake.h"

#define PG_DUMP_MSG_READBACK_FAILED "pg_dump: readback failed for %%"
#define PG_DUMP_MSG_PNG_ENCODE_FAILED "pg_dump: png encode failed for %"
#define PG_DUMP_MSG_WRITE_FAILED "pg_dump: write failed for %"
#define PG_DUMP_MSG_PNG_WROTE "pg_dump: % (% x %, %)"
#define PG_DUMP_MSG_WAV_WROTE "pg_dump: % (% frames, % hz, % ch, %)"
#define PG_DUMP_MSG_WAV_FAILED "pg_dump: wav write failed for %"

// 1 when the albedo (sRGB), orm and normal (RG8) textures were all written; each is tried
// whatever became of the previous one. 0 at once, creating nothing, for null or size 0.
b32 pg_dump_material(const PgBakedMaterial* baked, const char* dir, const char* name);
// Creates the directory, then as pg_dump_texture_suffixed with an empty suffix.
b32 pg_dump_texture(GpuTexture texture, u32 size, u32 format, const char* dir, const char* name);
// Reads mip 0 back and writes dir/name+suffix.png; the directory must exist.
b32 pg_dump_texture_suffixed(GpuTexture texture, u32 size, u32 format, const char* dir, const char* name,
                             const char* suffix);
// size x size RGBA8 pixels of mip 0 in allocator memory, or null. An RG8 normal is widened with
// the normal's third component in blue and alpha 255.
u8* pg_dump_readback(GpuTexture texture, u32 size, u32 format, Allocator* allocator);
// Creates the directory and writes dir/name.png from RGBA8 rows.
b32 pg_dump_image(const u8* pixels, u32 width, u32 height, const char* dir, const char* name);
// Encodes RGBA8 rows as one PNG file at path (encoder memory from the allocator).
b32 pg_dump_png(const char* path, const u8* pixels, u32 width, u32 height, Allocator* allocator);
// Creates the directory and writes dir/name.wav from interleaved 16-bit samples.
b32 pg_dump_wav(const i16* samples, u32 frames, u32 sample_rate, u32 channels, const char* dir, const char* name);
