// Decal system and the "qv_decals" feature (decals.h).
#include "qv/src/engine/rendering/features/decals.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/thread_context.h"

// Keeps a table of decals and their textures, and on dispatch turns the visible ones into GPU
// data. Creating or setting a decal first checks its textures and then commits them to a shared
// table that fixes one size, mip count and format. A dispatch culls the records against the
// camera, sorts them, packs them to a stream buffer and runs two compute passes: the first fills
// per-tile data from the depth, the second reads it and writes the tile bitmask. The lower half
// wraps one such system as a renderer feature, whose callbacks run the dispatch and publish the
// buffers, and whose public functions find it by name and fall back to 0 or null.
#define DECALS_FEATURE_NAME "qv_decals"
// 4 MiB of reserve, taken in 4 KiB chunks. The feature struct, the binned list and the texture
// table come out of it, as does what the record array and the stream buffer ask of the allocator,
// so it limits how large max_decals can be.
#define DECALS_ARENA_RESERVE (4ull << 20)
#define DECALS_ARENA_CHUNK (4ull << 10)

namespace {

// Handle 0 means no decal and gives null without touching the array. Callers in this file that
// take a handle from outside test the result before they use it.
inline DecalRecord* record_of(DecalSystem* sys, u64 handle) {
    if (!handle) return nullptr;
    return (DecalRecord*)handle_array_get(&sys->records, sizeof(DecalRecord), handle);
}

// Sizes the three per-tile buffers from tiles_x, tiles_y and words_alloc, so compute_tiles and
// words_alloc must be set first. It overwrites the old handles, so destroy_tile_buffers has to run
// before a second call.
void make_tile_buffers(DecalSystem* sys) {
    const u32 tiles = sys->tiles_x * sys->tiles_y;
    GpuBufferDesc d = {};
    d.kind = 3;
    d.usage = GPU_BUFFER_GPU_WRITE;
    d.allow_readback = 1;
    d.size = tiles * 16;
    d.stride = 16;
    d.label = "decal tile meta";
    sys->tile_meta = gpu_make_buffer(&d);
    // Two u32 for each tile and mask word. With 256 decals words_alloc is 8, which makes 64 bytes
    // a tile. The size follows max_decals, not the decals in view, so it stays put from frame to
    // frame.
    d.size = tiles * sys->words_alloc * 8;
    d.stride = 4;
    d.label = "decal tile bitmask";
    sys->tile_bitmask = gpu_make_buffer(&d);
    // The stride of 4 set for the bitmask still holds here: one u32 per tile.
    d.size = tiles * 4;
    d.label = "decal tile debug counts";
    sys->tile_debug = gpu_make_buffer(&d);
}

void destroy_tile_buffers(DecalSystem* sys) {
    if (sys->tile_meta.id) gpu_destroy_buffer(sys->tile_meta);
    if (sys->tile_bitmask.id) gpu_destroy_buffer(sys->tile_bitmask);
    if (sys->tile_debug.id) gpu_destroy_buffer(sys->tile_debug);
    // Cleared ids let the tests above skip buffers that are already gone, so a second call does
    // nothing.
    sys->tile_meta = sys->tile_bitmask = sys->tile_debug = GpuBuffer{};
}

// Rounds up so a partial tile at the right or bottom edge still counts: 1920 x 1080 with 32 pixel
// tiles gives 60 x 34. A zero width or height still gives one tile, so the buffers and the
// dispatch never get a zero size. tile_size must not be 0.
void compute_tiles(DecalSystem* sys) {
    sys->tiles_x = (sys->width + sys->tile_size - 1) / sys->tile_size;
    sys->tiles_y = (sys->height + sys->tile_size - 1) / sys->tile_size;
    if (!sys->tiles_x) sys->tiles_x = 1;
    if (!sys->tiles_y) sys->tiles_y = 1;
}

// Folds three format codes onto a partner code, so that both of a pair count as the same format in
// the table. check_texture marks a texture as srgb when its code changed here, for example 0x8E8D
// to 0x8E8C; other codes pass through.
u32 linear_format(u32 f) {
    switch (f) {
        case 0x8E8D: return 0x8E8C;
        case 0x9279: return 0x9278;
        case 0x93D0: return 0x93B0;
        default: return f;
    }
}

// Length of a mip chain down to 1 x 1: 256 gives 9, 1 gives 1. Sizes that are not a power of two
// round down at each halving, so 100 gives 7.
u32 full_mips(u32 size) {
    u32 n = 1;
    while (size > 1) {
        size >>= 1;
        ++n;
    }
    return n;
}

// A texture of one slot, checked against the table's rules before anything changes.
struct TextureCheck {
    // For a texture already in the table just asset, existing and srgb are filled in; the other
    // fields stay zero. The upper 32 bits of asset being zero means an empty slot.
    u64 asset;
    i32 existing;  // index in the table, or -1 for a new texture
    // Points into the asset's own data and is not copied, so the asset has to stay loaded until
    // commit_textures has made the texture.
    const void* payload;
    u32 payload_size;
    b32 asset_srgb;
    b32 srgb;       // the reduction changed the format
    u32 size, mips, format;
    const char* path;
};

// 1 when the slot's texture may be used: found in the table, or new and within the rules given
// the fixed size, mips and format (*size is 0 while nothing is fixed: this texture fixes them).
// Texture rules that come from the files are refused with an ERROR; contract breaches assert.
b32 check_texture(DecalSystem* sys, u64 asset, u32 slot, TextureCheck* out, u32* size, u32* mips, u32* format,
                  u32* new_count) {
    // Zeroing first makes an empty slot a valid result: existing is -1 and the asset has no upper
    // half, which commit_textures reads as no image.
    memset(out, 0, sizeof *out);
    out->asset = asset;
    out->existing = -1;
    if ((asset >> 32) == 0) return 1;
    QV_ASSERT_MSG(sys->assets, DECALS_MSG_NO_ASSETS);
    for (u32 i = 0; i < sys->texture_count; ++i) {
        // A texture in the table already met the size, mip and format rules, so a match skips
        // them. The srgb rule is tested again because it depends on the slot: the same texture may
        // be fine as albedo and not as normal.
        if (sys->textures[i].asset != asset) continue;
        out->existing = (i32)i;
        out->srgb = sys->textures[i].srgb;
        const char* path = asset_get_path(sys->assets, asset);
        QV_ASSERT_MSG(!(out->srgb && slot != 0), DECALS_MSG_SRGB_SLOT, path ? path : "");
        return 1;
    }
    const char* path = asset_get_path(sys->assets, asset);
    if (!path) path = "";
    out->path = path;
    QV_ASSERT_MSG(asset_is_ready(sys->assets, asset), DECALS_MSG_NOT_LOADED, path);
    const TextureBlobAsset* tex = (const TextureBlobAsset*)asset_get_data(sys->assets, asset);
    u32 bytes = 0;
    const void* payload = tex ? asset_ref_get_payload(sys->assets, &tex->image, &bytes) : nullptr;
    QV_ASSERT_MSG(tex && payload && bytes, DECALS_MSG_NO_PAYLOAD, path);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    KtxInfo info = {};
    const b32 parsed = ktx_parse((const u8*)payload, bytes, &info, &scratch.allocator);
    // The parser's scratch memory ends here. The code below reads plain numbers held in info
    // itself, not memory the parser allocated.
    tctx_temp_end(&scratch.temp);
    QV_ASSERT_MSG(parsed, DECALS_MSG_NOT_KTX, path);
    const u32 w = info.pixel_width, h = info.pixel_height;
    // With nothing fixed yet the texture is measured against its own width, so it must be square
    // with a full chain: 512 x 512 needs 10 mips. After that the fixed size and mip count apply.
    const u32 fixed = *size ? *size : w;
    const u32 full = *size ? *mips : full_mips(w);
    if (w != h || w != fixed) {
        QV_ERROR("rendering", DECALS_MSG_SIZE, path, w, h, fixed, fixed);
        return 0;
    }
    if (info.number_of_mipmap_levels != full) {
        QV_ERROR("rendering", DECALS_MSG_MIPS, path, info.number_of_mipmap_levels, fixed, full);
        return 0;
    }
    const u32 lin = linear_format(info.gl_internal_format);
    const u32 common = *size ? *format : lin;
    if (lin != common) {
        QV_ERROR("rendering", DECALS_MSG_FORMAT, path, ktx_format_name(lin), ktx_format_name(common));
        return 0;
    }
    // texture_count does not yet include textures accepted for earlier slots of the same desc, so
    // new_count is added. With one place left, a desc with two new textures is refused at the
    // second.
    if (sys->texture_count + *new_count >= DECAL_MAX_TEXTURES) {
        QV_ERROR("rendering", DECALS_MSG_TOO_MANY_TEXTURES, DECAL_MAX_TEXTURES);
        return 0;
    }
    // Taken from the format code, unlike asset_srgb below, which is the asset's own flag and is
    // what gets handed to the GPU texture.
    out->srgb = lin != info.gl_internal_format;
    QV_ASSERT_MSG(!(out->srgb && slot != 0), DECALS_MSG_SRGB_SLOT, path);
    out->payload = payload;
    out->payload_size = bytes;
    out->asset_srgb = tex->is_srgb;
    out->size = w;
    out->mips = info.number_of_mipmap_levels;
    out->format = lin;
    *size = w;
    *mips = full;
    *format = lin;
    *new_count += 1;
    return 1;
}

// Checks the three textures of a desc (a texture named twice is registered once); 0 when a
// texture rule refuses any of them, with nothing changed.
b32 check_textures(DecalSystem* sys, const DecalDesc* d, TextureCheck out[3]) {
    const u64 assets[3] = {d->albedo, d->normal, d->orm};
    // Local copies of the table's rules. The first new texture can fix them for the later slots of
    // this desc, and a refusal throws the copies away with the table untouched.
    u32 size = sys->texture_size, mips = sys->texture_mips, format = sys->texture_format, new_count = 0;
    for (u32 s = 0; s < 3; ++s) {
        b32 repeat = 0;
        for (u32 p = 0; p < s; ++p)
            if (assets[p] == assets[s] && (assets[s] >> 32) != 0) {
                // Copies the earlier check instead of running it again, so a texture named twice
                // uses up one table place in new_count. The slot rule still has to be tested for
                // the new slot.
                out[s] = out[p];
                repeat = 1;
                QV_ASSERT_MSG(!(out[s].srgb && s != 0), DECALS_MSG_SRGB_SLOT, out[s].path ? out[s].path : "");
            }
        if (repeat) continue;
        if (!check_texture(sys, assets[s], s, &out[s], &size, &mips, &format, &new_count)) return 0;
    }
    return 1;
}

// Makes the new textures of checked slots and writes the record's image ids.
void commit_textures(DecalSystem* sys, DecalRecord* rec, TextureCheck checks[3]) {
    rec->albedo_srgb = 0;
    for (u32 s = 0; s < 3; ++s) {
        TextureCheck* c = &checks[s];
        rec->image[s] = DECAL_IMAGE_NONE;
        if ((c->asset >> 32) == 0) continue;
        i32 index = c->existing;
        if (index < 0) {
            // A texture shared by two slots was checked before it was made, so its copied check
            // still says -1. Searching the table again finds the one made for the earlier slot and
            // avoids a duplicate.
            for (u32 i = 0; i < sys->texture_count && index < 0; ++i)
                if (sys->textures[i].asset == c->asset) index = (i32)i;  // made for an earlier slot
        }
        if (index < 0) {
            GpuTextureData data = {};
            data.data = c->payload;
            data.size = c->payload_size;
            data.data_type = 0;
            data.srgb = c->asset_srgb;
            const GpuTexture t = gpu_make_texture(&data);
            QV_ASSERT_MSG(t.generation != 0, DECALS_MSG_TEXTURE_FAILED, c->path);
            const u32 srv = gpu_get_texture_srv_index(t);
            // decal_pack_record keeps 13 bits of the index, which can hold up to 8191. The limit
            // of 8190 leaves the all-ones value free of real textures.
            QV_ASSERT_MSG(srv <= 8190u, DECALS_MSG_SRV_INDEX, c->path, srv);
            // The first texture in the table fixes size, mip count and format for those that
            // follow.
            if (!sys->texture_size) {
                sys->texture_size = c->size;
                sys->texture_mips = c->mips;
                sys->texture_format = c->format;
            }
            index = (i32)sys->texture_count;
            sys->textures[sys->texture_count++] = DecalTexture{c->asset, t, c->srgb};
        }
        rec->image[s] = (u16)gpu_get_texture_srv_index(sys->textures[index].texture);
    }
}

inline f32 len3(vec3 v) { return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z); }
inline f32 dot3(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross3(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline vec3 norm3(vec3 v) {
    const f32 l = len3(v);
    // Written as a negated >= so that a NaN length also ends in the zero vector, as a near-zero
    // one does.
    if (!(l >= 1.1920929e-7f)) return vec3{0, 0, 0};
    return vec3{v.x / l, v.y / l, v.z / l};
}

u32 unorm8(f32 x) { return float_to_unorm_bits(x, 8); }

}  // namespace

// Packs a record into 64 bytes: three rows of four floats that take a world position into the
// decal's box, then four words of packed ids, colour and factors. The bit places are a contract
// with whatever reads the record buffer, so both sides must change together.
void decal_pack_record(const DecalRecord* rec, u8 out[DECAL_GPU_RECORD_BYTES]) {
    const DecalDesc* d = &rec->desc;
    const quat q = d->rotation;
    // The columns of the rotation matrix of the normalised quaternion; a zero quaternion has none.
    f32 m[9] = {};
    // With a zero quaternion m stays zero, and so do the three axes and the rows built from them.
    if (q.x != 0.f || q.y != 0.f || q.z != 0.f || q.w != 0.f) quat_to_mat3(m, q);
    const vec3 axes[3] = {{m[0], m[3], m[6]}, {m[1], m[4], m[7]}, {m[2], m[5], m[8]}};
    const f32 size[3] = {d->size.x, d->size.y, d->size.z};
    f32 rows[12];
    for (u32 a = 0; a < 3; ++a) {
        // Dividing the axis by the half size puts the box faces at -1 and 1. With no rotation,
        // size.x 4 and position.x 10, h is 2 and the row is (0.5, 0, 0, -5), so x = 12 gives 6 - 5
        // = 1.
        f32 h = size[a] * 0.5f;
        // A flat decal would divide by zero, so a half size this close to 0 is replaced by a small
        // positive one.
        if (fabsf(h) < 1e-6f) h = 1e-6f;
        const vec3 r = {axes[a].x / h, axes[a].y / h, axes[a].z / h};
        rows[a * 4 + 0] = r.x;
        rows[a * 4 + 1] = r.y;
        rows[a * 4 + 2] = r.z;
        rows[a * 4 + 3] = -dot3(r, d->position);
    }
    memcpy(out, rows, 48);
    u32 w[4];
    // The low byte of each image id goes here and the next five bits go into w[3]. Index 4660
    // (0x1234) leaves 0x34 in this word and 0x12 in the other. The layers fill the top byte, so
    // only their low eight bits count.
    w[0] = (rec->image[0] & 0xFFu) | (u32)(rec->image[1] & 0xFFu) << 8 | (u32)(rec->image[2] & 0xFFu) << 16 |
           (u32)d->layers << 24;
    // Colour is made linear before it is cut to eight bits; the alpha in color.w is stored
    // unconverted.
    const f32 rgb[3] = {renderer_srgb_to_linear(d->color.x), renderer_srgb_to_linear(d->color.y),
                        renderer_srgb_to_linear(d->color.z)};
    w[1] = unorm8(rgb[0]) | unorm8(rgb[1]) << 8 | unorm8(rgb[2]) << 16 | unorm8(d->color.w) << 24;
    // factor_a and factor_b are divided by 8 so that 0 to 8 covers the 0 to 1 range of a byte: 2
    // is stored as 0.25. factor_c and factor_d go in unscaled.
    w[2] = unorm8(d->factor_a * 0.125f) | unorm8(d->factor_b * 0.125f) << 8 | unorm8(d->factor_c) << 16 |
           unorm8(d->factor_d) << 24;
    // The largest finite half float is 65504, so dividing by 1024 makes room for much brighter
    // emissive values. The high bits of the three image ids start at bits 16, 21 and 26.
    w[3] = (u32)float_to_half(d->emissive * (1.0f / 1024.0f)) | (u32)(rec->image[0] >> 8 & 0x1Fu) << 16 |
           (u32)(rec->image[1] >> 8 & 0x1Fu) << 21 | (u32)(rec->image[2] >> 8 & 0x1Fu) << 26 |
           (u32)(rec->albedo_srgb ? 1u : 0u) << 31;
    memcpy(out + 48, w, 16);
}

// Gives the zero quaternion for a zero normal. The limits below compare the normal as passed in,
// so they assume unit length.
quat decal_rotation_from_normal(vec3 normal, vec3 up) {
    if (len3(norm3(normal)) == 0.f) return quat{0, 0, 0, 0};
    // An up vector that is almost parallel to the normal, or almost zero, cannot fix the roll, so
    // another axis replaces it. Normal (0, 1, 0) with up (0, 1, 0) has a dot product of 1 and gets
    // (0, 0, 1) instead.
    if (fabsf(dot3(norm3(up), normal)) > 0.999f || len3(up) < 1e-4f)
        up = fabsf(normal.y) > 0.9f ? vec3{0, 0, 1} : vec3{0, 1, 0};
    return quat_look_rotation(normal, up);
}

// Starts by zeroing the system, so it must not run on a live one. Zero max_decals or tile_size
// picks the default. The tile counts and words_alloc come before the tile buffers, which are sized
// from them.
void decals_init(DecalSystem* sys, const DecalSystemDesc* desc) {
    memset(sys, 0, sizeof *sys);
    sys->allocator = desc->allocator;
    sys->assets = desc->assets;
    sys->width = desc->width;
    sys->height = desc->height;
    sys->max_decals = desc->max_decals ? desc->max_decals : DECAL_DEFAULT_MAX;
    sys->tile_size = desc->tile_size ? desc->tile_size : DECAL_DEFAULT_TILE_SIZE;
    sys->words_alloc = (sys->max_decals + 31) / 32;
    compute_tiles(sys);
    handle_array_init(&sys->records, sizeof(DecalRecord), sys->max_decals, sys->max_decals, sys->allocator);
    sys->records.allocator = nullptr;  // exactly max_decals slots
    Allocator* al = sys->allocator;
    sys->binned = (u64*)al->alloc(al->user, (u64)sys->max_decals * 8, 8, 1);
    GpuRenderTargetDesc td = {};
    td.name = "decal: placeholder depth";
    td.width = td.height = 1;
    td.depth_only = 1;
    // A 1 x 1 depth target that decals_dispatch binds when the frame has no depth, so the depth
    // binding is always filled.
    sys->placeholder_depth = gpu_make_render_target(&td);
    sys->textures = (DecalTexture*)al->alloc(al->user, sizeof(DecalTexture) * DECAL_MAX_TEXTURES, 16, 1);
    make_tile_buffers(sys);
    sys->tiles_pipeline = gpu_make_compute_pipeline_counted(decal_tiles_desc());
    sys->scatter_pipeline = gpu_make_compute_pipeline_counted(decal_scatter_desc());
    GpuStreamBufferDesc sd = {};
    sd.kind = 3;
    sd.stride = DECAL_GPU_RECORD_BYTES;
    sd.count = sys->max_decals;
    sd.allocator = al;
    sd.name = "decal record buffer";
    gpu_stream_buffer_create(&sys->record_buffer, &sd);
    QV_INFO("rendering", DECALS_MSG_INIT, sys->max_decals, sys->tiles_x, sys->tiles_y, sys->tile_size);
}

// Releases the GPU objects. The CPU arrays stay with the allocator that desc supplied; the feature
// frees them by destroying its arena right after this call.
void decals_shutdown(DecalSystem* sys) {
    gpu_stream_buffer_destroy(&sys->record_buffer);
    destroy_tile_buffers(sys);
    if (sys->tiles_pipeline.id) gpu_destroy_compute_pipeline_counted(sys->tiles_pipeline);
    if (sys->scatter_pipeline.id) gpu_destroy_compute_pipeline_counted(sys->scatter_pipeline);
    sys->tiles_pipeline = sys->scatter_pipeline = GpuComputePipeline{};
    if (sys->placeholder_depth.id) gpu_destroy_render_target(sys->placeholder_depth);
    sys->placeholder_depth = GpuRenderTarget{};
    for (u32 i = 0; i < sys->texture_count; ++i) gpu_destroy_texture(sys->textures[i].texture);
    sys->texture_count = 0;
}

// Returns 0 when a texture rule refuses the desc. That happens before the serial is taken or a
// record is added, so a refusal leaves the system as it was. A full table or empty layers is a
// caller error and asserts.
u64 decals_create(DecalSystem* sys, const DecalDesc* desc) {
    QV_ASSERT_MSG(sys->records.count < sys->max_decals, DECALS_MSG_FULL, sys->max_decals);
    QV_ASSERT_MSG(desc->layers != 0, DECALS_MSG_CREATE_EMPTY_LAYERS);
    TextureCheck checks[3];
    if (!check_textures(sys, desc, checks)) return 0;
    DecalRecord rec = {};
    rec.desc = *desc;
    // Later decals get larger serials, which decals_dispatch uses to order decals of equal
    // priority.
    rec.serial = sys->serial_counter++;
    rec.visible = 1;
    commit_textures(sys, &rec, checks);
    return handle_array_add(&sys->records, sizeof(DecalRecord), &rec);
}

// The decal's textures stay in the table until decals_shutdown, so a later decal can reuse them,
// and their places are not given back.
void decals_remove(DecalSystem* sys, u64 handle) {
    if (!record_of(sys, handle)) return;
    handle_array_remove(&sys->records, sizeof(DecalRecord), handle);
}

// Keeps the serial and the visibility, so an edited decal holds its place in the order. If a new
// texture is refused, the whole old desc stays, including position and colour.
void decals_set(DecalSystem* sys, u64 handle, const DecalDesc* desc) {
    DecalRecord* rec = record_of(sys, handle);
    if (!rec) return;
    QV_ASSERT_MSG(desc->layers != 0, DECALS_MSG_SET_EMPTY_LAYERS);
    const b32 changed = rec->desc.albedo != desc->albedo || rec->desc.normal != desc->normal || rec->desc.orm != desc->orm;
    // With the same three textures the image ids are still right, so moving or recolouring a decal
    // costs no asset lookups.
    if (!changed) {
        rec->desc = *desc;
        return;
    }
    TextureCheck checks[3];
    if (!check_textures(sys, desc, checks)) return;
    rec->desc = *desc;
    commit_textures(sys, rec, checks);
}

void decals_set_visible(DecalSystem* sys, u64 handle, b32 visible) {
    DecalRecord* rec = record_of(sys, handle);
    if (rec) rec->visible = visible ? 1u : 0u;
}

DecalRecord* decals_lookup(DecalSystem* sys, u64 handle) { return record_of(sys, handle); }

// Culls, sorts and uploads the decals, then records the two compute passes. A null depth handle is
// allowed; a null camera or no visible decals leaves the counts at 0 and skips the passes.
void decals_dispatch(DecalSystem* sys, const Camera* camera, GpuTexture depth) {
    QV_ASSERT_MSG(is_main_thread(), DECALS_MSG_DISPATCH_THREAD);
    // Reset before the early return, so the getters report nothing binned rather than last frame's
    // list. The tile buffers keep their old contents in that case, so readers must go by these
    // counts.
    sys->binned_count = 0;
    sys->words = 0;
    if (!camera || sys->records.count == 0) return;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* al = &scratch.allocator;
    const u32 live = sys->records.count;
    u64* keys = (u64*)al->alloc(al->user, (u64)live * 8, 8, 0);
    u32 n = 0;
    const DecalRecord* records = (const DecalRecord*)sys->records.items;
    for (u32 i = 0; i < live; ++i) {
        const DecalRecord* rec = &records[i];
        if (!rec->visible) continue;
        const vec3 s = rec->desc.size, p = rec->desc.position;
        // Half the box diagonal, a sphere that encloses the box under any rotation: size (2, 2, 1)
        // gives 1.5. The test is cheap but loose, so a decal just outside the view may still be
        // kept.
        const f32 radius = sqrtf((s.x * s.x + s.y * s.y + s.z * s.z) * 0.25f);
        b32 inside = 1;
        for (u32 k = 0; k < 6 && inside; ++k) {
            // The planes face inward with unit normals, so a decal is dropped when its centre lies
            // more than radius behind one of them.
            const vec4 pl = camera->frustum.planes[k];
            if (pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w < -radius) inside = 0;
        }
        if (!inside) continue;
        // An ascending sort on this key puts higher priority first and, within a priority, the
        // newer decal first. Priority 5 gives 250 in the upper half and priority 0 gives 255;
        // serial 1 inverts to a smaller number than serial 0.
        const u64 key = (u64)(255u - rec->desc.priority) << 32 | (u64)(u32)~rec->serial;
        const u32 slot = sys->records.item_slots[i];
        // The walk goes over the packed items, so the handle is rebuilt from the item's slot:
        // generation in the upper half, slot in the lower, as record_of expects.
        const u64 handle = (u64)sys->records.slots[slot].generation << 32 | slot;
        u32 j = n;
        // Insertion sort while culling. keys and binned move in step, and binned has room for
        // max_decals, which is never less than the live count.
        while (j > 0 && keys[j - 1] > key) {
            keys[j] = keys[j - 1];
            sys->binned[j] = sys->binned[j - 1];
            --j;
        }
        keys[j] = key;
        sys->binned[j] = handle;
        ++n;
    }
    if (n) {
        u8* packed = (u8*)al->alloc(al->user, (u64)n * DECAL_GPU_RECORD_BYTES, 16, 0);
        // Record i in the GPU buffer is the decal in binned[i], which lets decals_get_binned turn
        // a record index back into a handle.
        for (u32 i = 0; i < n; ++i) decal_pack_record(record_of(sys, sys->binned[i]), packed + i * DECAL_GPU_RECORD_BYTES);
        gpu_stream_buffer_write(&sys->record_buffer, 0, packed, n);
        gpu_stream_buffer_flush(&sys->record_buffer);
    }
    sys->binned_count = n;
    // Mask words in use, rounded up: 33 decals need 2. It cannot pass words_alloc, which is the
    // same sum for max_decals.
    sys->words = (n + 31) / 32;
    // packed lives in this scratch memory, so the write and flush to the stream buffer have to
    // come before it ends.
    tctx_temp_end(&scratch.temp);
    if (!n) return;

    const b32 has_depth = depth.generation != 0;
    const GpuTexture depth_tex = has_depth ? depth : gpu_get_render_target_depth_texture(sys->placeholder_depth);
    // The three buffers are written by the passes below. tile_meta turns readable between the two
    // because the second pass reads it; the other two stay writable until both are done.
    gpu_buffer_transition(sys->tile_meta, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(sys->tile_bitmask, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(sys->tile_debug, GPU_RESOURCE_USAGE_WRITE);
    // Handed to the shader as raw bytes, so the order and size of the members must match its
    // 32-byte block.
    struct TilesParams {
        u32 tiles_x, tiles_y, words_alloc, render_w, render_h;
        f32 near_plane, far_plane;
        u32 has_depth;
    } tp = {sys->tiles_x, sys->tiles_y, sys->words_alloc, sys->width, sys->height, camera->near_plane,
            camera->far_plane, has_depth ? 1u : 0u};
    static_assert(sizeof(TilesParams) == 32, "_DecalTilesParams is 32 bytes");
    gpu_apply_compute_pipeline(sys->tiles_pipeline);
    GpuComputeBindings b = {};
    decal_tiles_Bindings tb = {};
    tb.buffer_u2 = sys->tile_meta;
    tb.decal_bitmask = sys->tile_bitmask;
    tb.buffer_u4 = sys->tile_debug;
    tb.depth = depth_tex;
    gpu_apply_compute_bindings(decal_tiles_bindings(&b, tb));
    gpu_apply_compute_uniforms(0, &tp, sizeof tp);
    // One group for each tile.
    gpu_dispatch(sys->tiles_x, sys->tiles_y, 1);
    gpu_buffer_transition(sys->tile_meta, GPU_RESOURCE_USAGE_READ);

    struct ScatterParams {
        mat4 view, view_proj, inv_view_proj;
        u32 tiles_x, tiles_y, words, decal_count, render_w, render_h;
        f32 near_plane, far_plane;
    } sp = {};
    static_assert(sizeof(ScatterParams) == 224, "_DecalScatterParams is 224 bytes");
    sp.view = camera->view;
    // Projection times view, in that order; the inverse below is taken from this product.
    sp.view_proj = mat4_mul(&camera->proj, &camera->view);
    mat4_inverse(&sp.inv_view_proj, &sp.view_proj);
    sp.tiles_x = sys->tiles_x;
    sp.tiles_y = sys->tiles_y;
    sp.words = sys->words;
    sp.decal_count = n;
    sp.render_w = sys->width;
    sp.render_h = sys->height;
    sp.near_plane = camera->near_plane;
    sp.far_plane = camera->far_plane;
    gpu_apply_compute_pipeline(sys->scatter_pipeline);
    GpuComputeBindings sb = {};
    decal_scatter_Bindings sc = {};
    sc.decal_records = gpu_stream_buffer_handle(&sys->record_buffer);
    sc.buffer_t1 = sys->tile_meta;
    sc.buffer_u2 = sys->tile_bitmask;
    sc.buffer_u3 = sys->tile_debug;
    gpu_apply_compute_bindings(decal_scatter_bindings(&sb, sc));
    gpu_apply_compute_uniforms(0, &sp, sizeof sp);
    // One group in x for each started block of 64 decals, so 65 decals take 2, and one in y for
    // each row of tiles.
    gpu_dispatch((n + 63) / 64, sys->tiles_y, 1);
    gpu_buffer_transition(sys->tile_bitmask, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(sys->tile_debug, GPU_RESOURCE_USAGE_READ);
}

u32 decals_flush(DecalSystem* sys) {
    (void)sys;
    QV_ASSERT_MSG(is_main_thread(), DECALS_MSG_FLUSH_THREAD);
    return 0;
}

// An unchanged size keeps the buffers and their ids. Otherwise the tile buffers are replaced, and
// handles fetched earlier are dead and must be read again.
void decals_resize(DecalSystem* sys, u32 width, u32 height) {
    if (sys->width == width && sys->height == height) return;
    sys->width = width;
    sys->height = height;
    compute_tiles(sys);
    destroy_tile_buffers(sys);
    make_tile_buffers(sys);
}

u32 decals_get_count(const DecalSystem* sys) { return sys->binned_count; }
// An index past the end gives 0, the handle that stands for no decal. The list is a snapshot of
// the last dispatch, so it can still name a decal removed since.
u64 decals_get_binned(const DecalSystem* sys, u32 index) { return index < sys->binned_count ? sys->binned[index] : 0; }
u32 decals_get_tiles_x(const DecalSystem* sys) { return sys->tiles_x; }
u32 decals_get_tiles_y(const DecalSystem* sys) { return sys->tiles_y; }
u32 decals_get_mask_words(const DecalSystem* sys) { return sys->words; }
GpuBuffer decals_get_record_buffer(DecalSystem* sys) { return gpu_stream_buffer_handle(&sys->record_buffer); }
GpuBuffer decals_get_tile_bitmask_buffer(const DecalSystem* sys) { return sys->tile_bitmask; }
GpuBuffer decals_get_tile_meta_buffer(const DecalSystem* sys) { return sys->tile_meta; }
GpuBuffer decals_get_debug_count_buffer(const DecalSystem* sys) { return sys->tile_debug; }

// ---- The feature

namespace {

// Lives inside the arena it points to, together with the system's CPU arrays, so destroying the
// arena frees the struct as well.
struct DecalsFeature {
    DecalSystem system;
    Arena* arena;
    Allocator allocator;
    RendererFeatureHandle handle;
    // The output handles last published, packed as generation and slot; zero at the start.
    u64 published[2];
};

const char* const k_outputs[2] = {"_DecalTex", "_DecalTexSrgb"};

// Without a phase context the dispatch gets a null camera and the uniforms report zero words and
// zero decals.
void decals_record_phase(Renderer* r, void* phase_context, void* user) {
    DecalsFeature* f = (DecalsFeature*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    decals_dispatch(&f->system, p ? p->camera : nullptr, p ? p->scene_depth : GpuTexture{});
    // Built after the dispatch because that call sets words and binned_count. The order of the
    // four values is what `_QvDecals` readers see.
    const u32 block[4] = {f->system.tiles_x, f->system.tiles_y, f->system.words, f->system.binned_count};
    renderer_set_uniforms(r, f->handle, "_QvDecals", block, sizeof block);
    renderer_feature_publish_buffer(&r->features, f->handle, "_DecalRecords", decals_get_record_buffer(&f->system).id);
    renderer_feature_publish_buffer(&r->features, f->handle, "_DecalBitmask", f->system.tile_bitmask.id);
}

void decals_prepare(Renderer* r, void* frame_context, void* user) {
    (void)frame_context;
    DecalsFeature* f = (DecalsFeature*)user;
    decals_flush(&f->system);
    for (u32 i = 0; i < 2; ++i) {
        const u64 value = (u64)f->system.outputs[i].generation << 32 | f->system.outputs[i].slot;
        // Publishes an output again only when its handle changed since the last time.
        if (value == f->published[i]) continue;
        f->published[i] = value;
        renderer_feature_publish(&r->features, f->handle, k_outputs[i], value);
    }
}

void decals_on_resize(Renderer* r, const RendererFeatureSizes* sizes, void* user) {
    DecalsFeature* f = (DecalsFeature*)user;
    decals_resize(&f->system, sizes->render_width, sizes->render_height);
    // The resize may have replaced the bitmask buffer, so the published id is renewed here and
    // does not point to a destroyed buffer until the next record phase.
    renderer_feature_publish_buffer(&r->features, f->handle, "_DecalBitmask", f->system.tile_bitmask.id);
}

void decals_on_destroy(Renderer* r, void* user) {
    (void)r;
    DecalsFeature* f = (DecalsFeature*)user;
    decals_shutdown(&f->system);
    // Must come last: f, its allocator and the system all live in this arena, and decals_shutdown
    // still reads them.
    arena_destroy(f->arena);
}

// Null for a null renderer or when the feature was never added; the public functions below turn
// that into 0, null or an empty handle.
DecalsFeature* feature_of(Renderer* r) {
    if (!r) return nullptr;
    const RendererFeatureHandle h = renderer_find_feature(&r->features, DECALS_FEATURE_NAME);
    return h ? (DecalsFeature*)renderer_get_feature_data(&r->features, h) : nullptr;
}

}  // namespace

// Builds the feature in its own arena and registers it. max_decals of 0 takes the default. Returns
// 0 if the renderer does not accept the feature.
RendererFeatureHandle renderer_decals_add(Renderer* r, u32 max_decals, AssetSystem* assets) {
    Arena* arena = QV_ARENA_CREATE(DECALS_ARENA_RESERVE, DECALS_ARENA_CHUNK);
    arena->name = "renderer: qv_decals";
    arena_audit_register(arena);
    if (arena->audit_registered) mem_audit_label_arena(arena->audit_id, arena, arena->name);
    DecalsFeature* f = (DecalsFeature*)arena_push(arena, sizeof(DecalsFeature), 16, 1);
    f->arena = arena;
    arena_allocator(&f->allocator, arena);
    u32 width = 0, height = 0;
    renderer_get_render_size(r, &width, &height);
    DecalSystemDesc d = {};
    // The system keeps this pointer, which works because f stays at one address in the arena until
    // the feature is destroyed.
    d.allocator = &f->allocator;
    d.assets = assets;
    d.width = width;
    d.height = height;
    d.max_decals = max_decals;
    decals_init(&f->system, &d);

    RendererFeatureDesc fd = {};
    fd.name = DECALS_FEATURE_NAME;
    fd.user_data = f;
    fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = decals_record_phase;
    fd.reads = RENDERER_READS_DEPTH;
    fd.prepare = decals_prepare;
    fd.resize = decals_on_resize;
    fd.destroy = decals_on_destroy;
    fd.outputs[0] = RendererFeatureOutputDesc{k_outputs[0], MAT_TEXTURE_2D_ARRAY, TEX_DEFAULT_WHITE};
    fd.outputs[1] = RendererFeatureOutputDesc{k_outputs[1], MAT_TEXTURE_2D_ARRAY, TEX_DEFAULT_WHITE};
    fd.order = -1000000;
    f->handle = renderer_add_feature(&r->features, &fd);
    // No handle means the feature was not added, so the system and the arena are released here, in
    // the same order as in decals_on_destroy.
    if (!f->handle) {
        decals_shutdown(&f->system);
        arena_destroy(arena);
        return 0;
    }
    return f->handle;
}

// 0 means either that the feature is absent or that a texture of the desc was refused.
u64 renderer_create_decal(Renderer* r, const DecalDesc* desc) {
    DecalsFeature* f = feature_of(r);
    return f ? decals_create(&f->system, desc) : 0;
}

void renderer_set_decal(Renderer* r, u64 handle, const DecalDesc* desc) {
    if (DecalsFeature* f = feature_of(r)) decals_set(&f->system, handle, desc);
}

void renderer_set_decal_visible(Renderer* r, u64 handle, b32 visible) {
    if (DecalsFeature* f = feature_of(r)) decals_set_visible(&f->system, handle, visible);
}

void renderer_destroy_decal(Renderer* r, u64 handle) {
    if (DecalsFeature* f = feature_of(r)) decals_remove(&f->system, handle);
}

// Points into the live record array, so do not keep it across creating or removing decals.
// Changing a texture through it leaves the packed image ids as they were; renderer_set_decal
// updates both.
DecalRecord* renderer_get_decal(Renderer* r, u64 handle) {
    DecalsFeature* f = feature_of(r);
    return f ? decals_lookup(&f->system, handle) : nullptr;
}

DecalSystem* renderer_get_decals(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? &f->system : nullptr;
}

// Counts the decals that passed culling in the last dispatch, not all that exist.
u32 renderer_get_decal_count(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? decals_get_count(&f->system) : 0;
}

u64 renderer_get_binned_decal(Renderer* r, u32 index) {
    DecalsFeature* f = feature_of(r);
    return f ? decals_get_binned(&f->system, index) : 0;
}

u32 renderer_get_decal_tiles_x(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? f->system.tiles_x : 0;
}

u32 renderer_get_decal_tiles_y(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? f->system.tiles_y : 0;
}

u32 renderer_get_decal_mask_words(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? f->system.words : 0;
}

// Fetch it again after a resize, which can replace the buffer.
GpuBuffer renderer_get_decal_bitmask_buffer(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? f->system.tile_bitmask : GpuBuffer{};
}

GpuBuffer renderer_get_decal_tile_meta_buffer(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? f->system.tile_meta : GpuBuffer{};
}

GpuBuffer renderer_get_decal_debug_count_buffer(Renderer* r) {
    DecalsFeature* f = feature_of(r);
    return f ? f->system.tile_debug : GpuBuffer{};
}
