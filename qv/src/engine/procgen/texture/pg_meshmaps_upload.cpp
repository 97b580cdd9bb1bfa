// Mesh-map textures: staging arrays per texel and texture creation.
#include "qv/src/engine/procgen/texture/pg_meshmaps_upload.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/thread_context.h"

// gpu_make_texture data kinds: raw RGBA8, and RGBA32F (four f32 per texel).
#define PG_TEXDATA_RGBA8 1u
#define PG_TEXDATA_RGBA32F 3u

static u8 to_byte(f32 v) {
    // Written as a negated test so that NaN also gives 0; converting NaN or an out-of-range float
    // to u8 is undefined. Values inside the range truncate: 0.5 gives 127.
    if (!(v > 0.f)) return 0;
    if (v > 1.f) v = 1.f;
    return (u8)(v * 255.f);
}

static GpuTexture make(const void* data, u32 bytes, u32 kind, u32 resolution) {
    GpuTextureData d = {};
    d.data = data;
    d.size = bytes;
    d.data_type = kind;
    d.width = resolution;
    d.height = resolution;
    return gpu_make_texture(&d);
}

PgMeshMapTextures* pg_meshmaps_upload(PgMeshMapTextures* out, const PgMeshMaps* maps) {
    memset(out, 0, sizeof *out);
    out->resolution = maps->resolution;
    const u32 n = maps->texel_count;
    // The dilated coverage wins when the bake has one, so the w flag also marks texels filled in
    // by dilation.
    const u8* covered = maps->dilated_coverage ? maps->dilated_coverage : maps->coverage;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    // 16 bytes per texel is four f32. The loop below writes all four channels of each array,
    // padding included.
    f32* pos = (f32*)arena_push(s.temp.arena, (u64)n * 16, 16, 0);
    f32* uv = (f32*)arena_push(s.temp.arena, (u64)n * 16, 16, 0);
    u8* nrm = (u8*)arena_push(s.temp.arena, (u64)n * 4, 16, 0);
    u8* wea = (u8*)arena_push(s.temp.arena, (u64)n * 4, 16, 0);
    for (u32 i = 0; i < n; ++i) {
        const vec3 p = maps->positions[i], nm = maps->normals[i];
        const vec4 w = maps->weather[i];
        pos[i * 4 + 0] = p.x, pos[i * 4 + 1] = p.y, pos[i * 4 + 2] = p.z, pos[i * 4 + 3] = covered[i] ? 1.f : 0.f;
        uv[i * 4 + 0] = maps->uvs[i].x, uv[i * 4 + 1] = maps->uvs[i].y, uv[i * 4 + 2] = 0.f, uv[i * 4 + 3] = 0.f;
        // Moves [-1, 1] to [0, 1] before the byte conversion: a component of -1 gives 0, 0 gives
        // 127 and 1 gives 255.
        nrm[i * 4 + 0] = to_byte(nm.x * 0.5f + 0.5f), nrm[i * 4 + 1] = to_byte(nm.y * 0.5f + 0.5f);
        nrm[i * 4 + 2] = to_byte(nm.z * 0.5f + 0.5f), nrm[i * 4 + 3] = 255;
        wea[i * 4 + 0] = to_byte(w.x), wea[i * 4 + 1] = to_byte(w.y), wea[i * 4 + 2] = to_byte(w.z), wea[i * 4 + 3] = to_byte(w.w);
    }
    const u32 r = maps->resolution;
    // The texels map is passed on without a staging copy. Byte sizes come from texel_count but
    // dimensions from resolution, so texel_count has to be resolution squared.
    out->maps = make(maps->texels, n * 4, PG_TEXDATA_RGBA8, r);
    out->positions = make(pos, n * 16, PG_TEXDATA_RGBA32F, r);
    out->uvs = make(uv, n * 16, PG_TEXDATA_RGBA32F, r);
    out->normals = make(nrm, n * 4, PG_TEXDATA_RGBA8, r);
    out->weather = make(wea, n * 4, PG_TEXDATA_RGBA8, r);
    // The staging arrays go away here, so this must stay after the last texture is made.
    tctx_temp_end(&s.temp);
    return out;
}
