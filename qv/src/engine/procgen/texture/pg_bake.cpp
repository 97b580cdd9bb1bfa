// GPU bakes: pipelines, render targets, the passes and their mip chains, weathering masks.
#include "qv/src/engine/procgen/texture/pg_bake.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_ops.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"

// Textures are drawn by full-screen passes whose pipelines live in a PgBakeState, and a separate
// CPU part paints weathering onto mesh vertices. A bake fills in defaults, makes its render target
// with all mip levels, draws level 0, then fills each smaller level from the one above. The
// material bake runs a second level 0 pass that derives normals from the ORM texture just drawn.
// The state must be initialised before any bake, and the pipelines for props and sprites are made
// on first use. The render targets own the results, and a handle whose upper 32 bits are zero
// counts as not made.
static b32 handle_set(u64 id) { return id > 0xFFFFFFFFull; }
// A generation of zero means no pipeline, which is what a cleared state holds; the
// make-on-first-use checks rely on this.
static b32 pipeline_set(GpuPipeline p) { return p.generation != 0; }
static b32 texture_set(GpuTexture t) { return t.generation != 0; }

static GpuPipeline make_pipeline(GpuPipelineDesc* (*desc_fn)(), u32 colors, u32 f0, u32 f1) {
    // The description is copied, so the overrides below do not alter the one desc_fn points to. A
    // bake pass has no depth buffer, and culling is off so that the triangle's winding does not
    // matter.
    GpuPipelineDesc d = *desc_fn();
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.no_depth = 1;
    d.color_attachment_count = colors;
    d.color_formats[0] = f0;
    d.color_formats[1] = f1;
    return gpu_make_pipeline_counted(&d);
}

void pg_bake_init(PgBakeState* state) {
    // The flag is read before anything is written, so the state must be zeroed before the first
    // call. A repeated call does nothing and so does not overwrite live pipelines.
    if (state->initialized) return;
    // The formats here must match those of the targets the bakes create: RG8 for normals, and the
    // sRGB and linear RGBA8 pair for surfaces.
    state->normal_pipeline = make_pipeline(pg_bake_normal_desc, 1, GPU_TEXTURE_FORMAT_RG8, 0);
    state->downsample_mrt_pipeline =
        make_pipeline(pg_bake_downsample_mrt_desc, 2, GPU_TEXTURE_FORMAT_RGBA8_SRGB, GPU_TEXTURE_FORMAT_RGBA8);
    state->downsample_rg_pipeline = make_pipeline(pg_bake_downsample_rg_desc, 1, GPU_TEXTURE_FORMAT_RG8, 0);
    state->initialized = 1;
}

b32 pg_bake_ready(const PgBakeState* state) {
    if (!state->initialized) return 0;
    const GpuPipeline ps[3] = {state->normal_pipeline, state->downsample_mrt_pipeline, state->downsample_rg_pipeline};
    for (const GpuPipeline& p : ps)
        if (gpu_pipeline_status(p) != GPU_PIPELINE_READY) return 0;
    return 1;
}

void pg_bake_shutdown(PgBakeState* state) {
    // Pipelines are destroyed only in an initialised state, so the ensure functions belong after
    // pg_bake_init.
    if (state->initialized) {
        if (pipeline_set(state->weather_pipeline)) gpu_destroy_pipeline_counted(state->weather_pipeline);
        gpu_destroy_pipeline_counted(state->normal_pipeline);
        gpu_destroy_pipeline_counted(state->downsample_mrt_pipeline);
        gpu_destroy_pipeline_counted(state->downsample_rg_pipeline);
        // One check covers two pipelines, because the sprite pipeline and its downsampler are
        // always made together.
        if (pipeline_set(state->sprites_pipeline)) {
            gpu_destroy_pipeline_counted(state->sprites_pipeline);
            gpu_destroy_pipeline_counted(state->downsample_rgba_pipeline);
        }
    }
    // Clearing the handles and the flag makes a second shutdown harmless and lets pg_bake_init
    // build everything again.
    memset(state, 0, sizeof *state);
}

void pg_bake_ensure_weather_pipeline(PgBakeState* state) {
    if (pipeline_set(state->weather_pipeline)) return;
    state->weather_pipeline =
        make_pipeline(pg_bake_weather_desc, 2, GPU_TEXTURE_FORMAT_RGBA8_SRGB, GPU_TEXTURE_FORMAT_RGBA8);
}

void pg_bake_ensure_sprite_pipelines(PgBakeState* state) {
    // Only the first of the pair is tested, so both must be set here and cleared together;
    // shutdown depends on the same rule.
    if (pipeline_set(state->sprites_pipeline)) return;
    state->sprites_pipeline = make_pipeline(pg_bake_sprites_desc, 1, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0);
    state->downsample_rgba_pipeline = make_pipeline(pg_bake_downsample_rgba_desc, 1, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0);
}

void pg_bake_surface_desc_preset(GpuPipelineDesc* desc) {
    // These are the settings make_pipeline applies, repeated for pipelines the caller builds. The
    // count and formats must stay equal to those of the surface target in pg_bake_material.
    desc->no_depth = 1;
    desc->cull_mode = GPU_CULL_NONE;
    desc->depth_test = 0;
    desc->depth_write = 0;
    desc->color_attachment_count = 2;
    desc->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    desc->color_formats[1] = GPU_TEXTURE_FORMAT_RGBA8;
}

u32 pg_bake_mip_count(u32 size) {
    // Counts halvings down to 1, rounding down: 1024 gives 11 levels and 1000 gives 10. A size of
    // 0 or 1 gives a single level.
    u32 m = 1;
    while (size > 1) size >>= 1, ++m;
    return m;
}

u32 pg_bake_sprite_mip_count(u32 size, u32 cols) {
    const u32 e = cols ? size / cols : size;
    // The last three levels are dropped so that a tile never shrinks below 8 pixels, where
    // neighbouring tiles would blur into each other. For 1024 and 4 columns a tile is 256 pixels:
    // 9 - 3 = 6 levels, the last at 256 >> 5 = 8. Tiles under 8 pixels get one level, since the
    // subtraction would otherwise reach zero or wrap.
    return e >= 8 ? pg_bake_mip_count(e) - 3 : 1;
}

u64 pg_bake_memory_bytes(u32 size, u32 mips, u32 bytes_per_texel) {
    u64 total = 0;
    for (u32 m = 0; m < mips; ++m) {
        // Widening before the multiplication keeps large squares from overflowing 32 bits. With
        // 1024, 11 levels and 10 bytes the total is 1398101 * 10 = 13981010 bytes.
        const u64 s = (u64)(size >> m);
        total += s * s * bytes_per_texel;
    }
    return total;
}

// One full-screen triangle into a level of a target.
static void bake_pass(GpuRenderTarget target, u32 mip, GpuPipeline pipeline, const void* uniforms, u32 uniforms_size,
                      const GpuBindings* bindings) {
    GpuPassDesc pass = {};
    pass.render_target = target;
    pass.mip_level = mip;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(pipeline);
    // Uniforms go to slot 0 after the pipeline is applied, and are skipped when the pointer is
    // null or the size is zero.
    if (uniforms && uniforms_size) gpu_apply_uniform_data(0, uniforms, uniforms_size);
    GpuBindings empty = {};
    gpu_apply_bindings(bindings ? bindings : &empty);
    // Three vertices make one triangle large enough to cover the whole target. Passes that bind
    // only textures have no vertex data, so their shader must work out the corners from the vertex
    // index.
    gpu_draw(3, 1);
    gpu_end_pass();
}

static GpuBindings texture_bindings(const GpuTexture* textures, u32 count) {
    GpuBindings b = {};
    b.texture_count = count;
    // The array index becomes the texture slot, so callers must list textures in the order the
    // shader expects, and count must fit the array in GpuBindings.
    for (u32 i = 0; i < count; ++i) b.textures[i] = textures[i];
    return b;
}

// Uploaded byte for byte, so the field order and the 16-byte size must match the uniform block of
// the downsample shaders.
struct DownsampleParams {
    f32 texel_size[2];
    u32 src_mip;
    u32 pad;
};

// Levels 1 .. mips - 1, each from the level above in the same target.
static void downsample_chain(GpuRenderTarget target, u32 size, u32 mips, GpuPipeline pipeline, const GpuTexture* textures,
                             u32 count) {
    const GpuBindings b = texture_bindings(textures, count);
    // The order must be ascending, because each level reads the one finished just before. Source
    // and destination are levels of the same texture, so the shader may read only src_mip.
    for (u32 k = 1; k < mips; ++k) {
        // This is the size of the level being read: for 1024 and k = 3 it is 256, with src_mip 2.
        // Asking for more levels than pg_bake_mip_count allows would make it zero and break the
        // division below.
        const u32 src = size >> (k - 1);
        const DownsampleParams p = {{1.f / (f32)src, 1.f / (f32)src}, k - 1, 0};
        bake_pass(target, k, pipeline, &p, sizeof p, &b);
    }
}

static GpuRenderTarget make_target(const char* name, u32 size, u32 colors, u32 f0, u32 f1, u32 mips) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = size;
    d.height = size;
    d.color_count = colors;
    // All levels are requested up front, since the downsample passes later render into each of
    // them.
    d.mip_levels = mips;
    d.color_formats[0] = f0;
    d.color_formats[1] = f1;
    d.sample_count = 1;
    return gpu_make_render_target(&d);
}

PgBakedMaterial* pg_bake_material(PgBakedMaterial* out, PgBakeState* state, const PgBakeMaterialDesc* desc) {
    QV_ASSERT_MSG(state->initialized, "pg_bake_material: state not initialized");
    QV_ASSERT_MSG(pipeline_set(desc->pipeline), "pg_bake_material: no material pipeline");
    const u32 size = desc->size ? desc->size : 1024;
    const u32 mips = pg_bake_mip_count(size);
    const f32 tile = desc->tile_metres > 0.f ? desc->tile_metres : 1.f;
    const f32 relief = desc->relief_metres > 0.f ? desc->relief_metres : 0.05f;
    // Clearing first means a failed bake can be handed to the release function, which then sees
    // either a real handle or zero.
    memset(out, 0, sizeof *out);
    out->size = size;
    out->mips = mips;
    const char* surface_name = desc->name ? desc->name : "pg surface";
    out->surface_target =
        make_target(surface_name, size, 2, GPU_TEXTURE_FORMAT_RGBA8_SRGB, GPU_TEXTURE_FORMAT_RGBA8, mips);
    out->normal_target = make_target("pg normal", size, 1, GPU_TEXTURE_FORMAT_RG8, 0, mips);
    // One target may exist while the other failed. The release destroys whichever was made and
    // leaves the result empty; if both failed, the log names the surface.
    if (!handle_set(out->surface_target.id) || !handle_set(out->normal_target.id)) {
        QV_ERROR("procgen", PG_BAKE_MSG_TARGET_FAILED, "pg_bake_material",
                 handle_set(out->surface_target.id) ? "pg normal" : surface_name);
        pg_bake_material_release(out);
        return out;
    }

    GpuBindings empty = {};
    bake_pass(out->surface_target, 0, desc->pipeline, desc->uniforms, desc->uniforms ? desc->uniforms_size : 0,
              desc->bindings ? desc->bindings : &empty);
    // These textures belong to the render target: they are not destroyed separately and are gone
    // once the target is released.
    out->albedo = gpu_get_render_target_color_texture(out->surface_target, 0);
    out->orm = gpu_get_render_target_color_texture(out->surface_target, 1);

    // Relief is divided by tile size to express height in the same unit as the texture
    // coordinates: 0.05 m over a 2 m tile gives 0.025. Without this, slopes would change with the
    // tile size.
    const f32 normal_params[4] = {1.f / (f32)size, 1.f / (f32)size, relief / tile, 0.f};
    const GpuBindings nb = texture_bindings(&out->orm, 1);
    // This must follow the surface pass, because the ORM texture is its only input besides the
    // parameters.
    bake_pass(out->normal_target, 0, state->normal_pipeline, normal_params, sizeof normal_params, &nb);
    out->normal = gpu_get_render_target_color_texture(out->normal_target, 0);

    const GpuTexture pair[2] = {out->albedo, out->orm};
    // The smaller levels come last, once level 0 of both targets is drawn. Albedo and ORM share
    // one two-output pass per level.
    downsample_chain(out->surface_target, size, mips, state->downsample_mrt_pipeline, pair, 2);
    downsample_chain(out->normal_target, size, mips, state->downsample_rg_pipeline, &out->normal, 1);

    QV_INFO("procgen", PG_BAKE_MSG_MATERIAL, desc->name ? desc->name : "material", size, mips, tile, relief,
            fmt_bytes(pg_bake_memory_bytes(size, mips, 10)));
    return out;
}

// The 80-byte uniform block of the weather pass.
struct WeatherParams {
    // Three vec4 take 48 bytes, six floats 24 and two integers 8, which makes 80. The order is the
    // shader's layout, so a field cannot be moved or inserted on this side alone.
    vec4 wear_color, grime_color, dust_color;
    f32 wear_amt, grime_amt, dust_amt, wear_rough, wear_metal, tile_uv_per_metre;
    u32 seed, debug;
};
static_assert(sizeof(WeatherParams) == 80, "the weather pass reads 80 bytes");

PgBakedProp* pg_bake_prop_textures(PgBakedProp* out, PgBakeState* state, const PgBakePropDesc* desc) {
    QV_ASSERT_MSG(state->initialized, "pg_bake_prop_textures: state not initialized");
    // Made here if the caller has not done so already. Calling the ensure function earlier gives
    // the pipeline time to become ready before the first prop.
    pg_bake_ensure_weather_pipeline(state);
    QV_ASSERT_MSG(texture_set(desc->maps.maps), "pg_bake_prop_textures: no mesh maps - bake them first");
    const u32 size = desc->size ? desc->size : desc->maps.resolution;
    const u32 mips = pg_bake_mip_count(size);
    memset(out, 0, sizeof *out);
    out->size = size;
    out->mips = mips;
    const char* target_name = desc->name ? desc->name : "pg prop";
    out->target = make_target(target_name, size, 2, GPU_TEXTURE_FORMAT_RGBA8_SRGB, GPU_TEXTURE_FORMAT_RGBA8, mips);
    if (!handle_set(out->target.id)) {
        QV_ERROR("procgen", PG_BAKE_MSG_TARGET_FAILED, "pg_bake_prop_textures", target_name);
        pg_bake_prop_release(out);
        return out;
    }
    WeatherParams p = {};
    p.wear_color = desc->wear_color, p.grime_color = desc->grime_color, p.dust_color = desc->dust_color;
    p.wear_amt = desc->wear_amt, p.grime_amt = desc->grime_amt, p.dust_amt = desc->dust_amt;
    p.wear_rough = desc->wear_rough, p.wear_metal = desc->wear_metal;
    p.tile_uv_per_metre = desc->tile_uv_per_metre > 0.f ? desc->tile_uv_per_metre : 1.f;
    p.seed = desc->seed, p.debug = desc->debug;
    // The position in this list is the shader's texture slot: five mesh maps first, then the
    // tiling material's albedo and ORM.
    const GpuTexture textures[7] = {desc->maps.maps,    desc->maps.positions, desc->maps.uvs, desc->maps.normals,
                                    desc->maps.weather, desc->tile_albedo,    desc->tile_orm};
    const GpuBindings b = texture_bindings(textures, 7);
    bake_pass(out->target, 0, state->weather_pipeline, &p, sizeof p, &b);
    out->albedo = gpu_get_render_target_color_texture(out->target, 0);
    out->orm = gpu_get_render_target_color_texture(out->target, 1);
    const GpuTexture pair[2] = {out->albedo, out->orm};
    downsample_chain(out->target, size, mips, state->downsample_mrt_pipeline, pair, 2);
    QV_INFO("procgen", PG_BAKE_MSG_PROP, desc->name ? desc->name : "prop", size, mips,
            fmt_bytes(pg_bake_memory_bytes(size, mips, 8)));
    return out;
}

PgBakedSprites* pg_bake_sprite_atlas(PgBakedSprites* out, PgBakeState* state, const PgBakeSpriteDesc* desc) {
    QV_ASSERT_MSG(state->initialized, "pg_bake_sprite_atlas: state not initialized");
    pg_bake_ensure_sprite_pipelines(state);
    const u32 size = desc->size ? desc->size : 1024;
    const u32 cols = desc->cols ? desc->cols : 4;
    // The shortened mip count is used for the target as well as the chain, so no level is
    // allocated that stays undrawn.
    const u32 mips = pg_bake_sprite_mip_count(size, cols);
    memset(out, 0, sizeof *out);
    out->size = size;
    out->cols = cols;
    out->mips = mips;
    const char* target_name = desc->name ? desc->name : "pg sprites";
    out->target = make_target(target_name, size, 1, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0, mips);
    if (!handle_set(out->target.id)) {
        QV_ERROR("procgen", PG_BAKE_MSG_TARGET_FAILED, "pg_bake_sprite_atlas", target_name);
        pg_bake_sprites_release(out);
        return out;
    }
    struct {
        u32 cols;
        f32 gutter;
        u32 seed, pad;
    } p = {cols, desc->gutter > 0.f ? desc->gutter : 0.06f, desc->seed, 0};
    bake_pass(out->target, 0, state->sprites_pipeline, &p, sizeof p, nullptr);
    out->texture = gpu_get_render_target_color_texture(out->target, 0);
    downsample_chain(out->target, size, mips, state->downsample_rgba_pipeline, &out->texture, 1);
    QV_INFO("procgen", PG_BAKE_MSG_SPRITES, desc->name ? desc->name : "sprites", size, cols, cols, mips,
            fmt_bytes(pg_bake_memory_bytes(size, mips, 4)));
    return out;
}

void pg_bake_material_release(PgBakedMaterial* baked) {
    // Only targets are destroyed, as the textures belong to them. Clearing afterwards makes a
    // second release do nothing, but the struct must have been zeroed or baked into before the
    // first.
    if (handle_set(baked->surface_target.id)) gpu_destroy_render_target(baked->surface_target);
    if (handle_set(baked->normal_target.id)) gpu_destroy_render_target(baked->normal_target);
    memset(baked, 0, sizeof *baked);
}

void pg_bake_prop_release(PgBakedProp* baked) {
    if (handle_set(baked->target.id)) gpu_destroy_render_target(baked->target);
    memset(baked, 0, sizeof *baked);
}

void pg_bake_sprites_release(PgBakedSprites* baked) {
    if (handle_set(baked->target.id)) gpu_destroy_render_target(baked->target);
    memset(baked, 0, sizeof *baked);
}

// ---------------------------------------------------------------------------
// Weathering

static f32 clamp01(f32 v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

void pg_weather_default_paint(void* params, vec3 position, vec3 normal, vec4* w) {
    const f32* p = (const f32*)params;  // a0, a1, g, y0, inverse height
    const f32 up = normal.y > 0.f ? normal.y : 0.f, down = normal.y < 0.f ? -normal.y : 0.f;
    // This is 1 at the lowest vertex and 0 at the top. It is squared below, so the effect gathers
    // near the bottom: halfway up it is 0.5, which counts as 0.25.
    const f32 low = 1.f - clamp01((position.y - p[3]) * p[4]);
    // Each mask adds to what the vertex already has and is clamped to 0..1, so painting twice
    // builds up. An upward face gets the full p[0], while sideways and downward faces get a
    // quarter.
    w->x = clamp01(w->x + (up * 0.75f + 0.25f) * p[0]);
    // A downward face at the lowest point with p[1] = 0.5 and p[2] = 1 adds (1 + 0.6) * 0.5 = 0.8
    // here, and 0.35 + 0.7 = 1.05 to z, which is clamped to 1.
    w->y = clamp01(w->y + (low * low * p[2] + down * 0.6f) * p[1]);
    w->z = clamp01(w->z + down * 0.35f + low * low * p[2] * 0.7f);
}

void pg_mesh_weather_default(PgMesh* mesh, vec3 amounts, u32 first) {
    // The limits start reversed, so the first vertex visited sets both.
    f32 y0 = 3.4e38f, y1 = -3.4e38f;
    for (u32 i = first; i < mesh->positions.count; ++i) {
        const f32 y = mesh->positions.data[i].y;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
    }
    // The minimum height keeps the reciprocal finite for a flat mesh, and also when there are no
    // vertices from first on.
    const f32 h = y1 - y0 > 0.001f ? y1 - y0 : 0.001f;
    // The order must match the indices the paint callback reads. For heights from 2 to 4 the
    // inverse is 0.5, so a vertex at 3 lands at 0.5. The range covers only vertices from first on,
    // so a part added later is weathered by its own height.
    f32 params[5] = {amounts.x, amounts.y, amounts.z, y0, 1.f / h};
    pg_mesh_paint_weather(mesh, pg_weather_default_paint, params, first);
}
