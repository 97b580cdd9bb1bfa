// GPU bakes: a tiling material into albedo, ORM and normal textures; a prop's own albedo and
// ORM from its mesh maps, a tiling material and weathering; a square atlas of procedural
// sprites. Each pass is one full-screen triangle into a render target of the GPU layer, and the
// mip chains are built on the GPU level by level. Results stay on the GPU as render targets whose
// colour textures the caller samples. Everything here runs on the thread that records GPU
// passes, inside a frame.
//
//   PgBakeState st = {};
//   pg_bake_init(&st);                       // then wait until pg_bake_ready(&st)
//   PgBakeMaterialDesc d = {}; d.pipeline = my_material_pipeline;   // pg_bake_surface_desc_preset
//   PgBakedMaterial m;
//   pg_bake_material(&m, &st, &d);            // m.albedo, m.orm, m.normal, m.mips
//   ...
//   pg_bake_material_release(&m);
//   pg_bake_shutdown(&st);
//
// A bake whose render target cannot be made logs one ERROR and returns an empty result.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "qv/src/engine/procgen/texture/pg_meshmaps_upload.h"

#define PG_BAKE_MSG_MATERIAL "procgen: baked % (% px, % mips, tile % m, relief % m, %)"
#define PG_BAKE_MSG_PROP "procgen: baked prop % (% px, % mips, %)"
#define PG_BAKE_MSG_SPRITES "procgen: baked sprite atlas % (% px, %x% tiles, % mips, %)"
#define PG_BAKE_MSG_TARGET_FAILED "%: render target '%' could not be made; nothing baked"

struct GpuBindings;

struct PgBakeState {
    GpuPipeline weather_pipeline;
    GpuPipeline normal_pipeline;
    GpuPipeline downsample_mrt_pipeline;
    GpuPipeline downsample_rg_pipeline;
    GpuPipeline sprites_pipeline;
    GpuPipeline downsample_rgba_pipeline;
    u32 initialized;
};

struct PgBakeMaterialDesc {
    const char* name;             // null = "pg surface" for the target, "material" in the log
    GpuPipeline pipeline;         // the material's pipeline (two colour outputs); must be set
    const void* uniforms;         // slot-0 uniform bytes, or null
    u32 uniforms_size;            // 0 = no upload
    const GpuBindings* bindings;  // null = empty bindings
    u32 size;                     // 0 = 1024
    f32 tile_metres;              // world size of one tile; not above 0 = 1
    f32 relief_metres;            // height range; not above 0 = 0.05
};

struct PgBakedMaterial {
    GpuTexture albedo, orm, normal;
    GpuRenderTarget surface_target, normal_target;
    u32 size;
    u32 mips;
};

// The weathering block is the 80-byte uniform block of the weather pass but for its ninth
// place, where the bake puts tile_uv_per_metre.
struct PgBakePropDesc {
    const char* name;        // null = "pg prop" / "prop"
    u32 size;                // 0 = the maps' resolution
    GpuTexture tile_albedo;  // a baked material's albedo and ORM
    GpuTexture tile_orm;
    f32 tile_uv_per_metre;   // not above 0 = 1
    PgMeshMapTextures maps;  // its maps texture must be set
    vec4 wear_color, grime_color, dust_color;
    f32 wear_amt, grime_amt, dust_amt, wear_rough, wear_metal;
    u32 seed;
    u32 debug;  // 0 off; 1..6 wear, grime, dust, occlusion, curvature, thickness as grey
};

struct PgBakedProp {
    GpuTexture albedo, orm;
    GpuRenderTarget target;
    u32 size;
    u32 mips;
};

struct PgBakeSpriteDesc {
    const char* name;  // null = "pg sprites" / "sprites"
    u32 size;          // 0 = 1024
    u32 cols;          // tiles per row and column; 0 = 4
    f32 gutter;        // transparent fraction on each side of a tile; not above 0 = 0.06
    u32 seed;
};

struct PgBakedSprites {
    GpuTexture texture;
    GpuRenderTarget target;
    u32 size;
    u32 cols;
    u32 mips;
};

// Makes the normal and the two downsample pipelines once.
void pg_bake_init(PgBakeState* state);
// 1 once those three pipelines are ready (the lazily made ones are not asked).
b32 pg_bake_ready(const PgBakeState* state);
// Destroys every pipeline made and clears the state.
void pg_bake_shutdown(PgBakeState* state);
void pg_bake_ensure_weather_pipeline(PgBakeState* state);
void pg_bake_ensure_sprite_pipelines(PgBakeState* state);
// Prepares a material pipeline description for the surface pair (sRGB albedo, linear ORM).
void pg_bake_surface_desc_preset(GpuPipelineDesc* desc);

PgBakedMaterial* pg_bake_material(PgBakedMaterial* out, PgBakeState* state, const PgBakeMaterialDesc* desc);
PgBakedProp* pg_bake_prop_textures(PgBakedProp* out, PgBakeState* state, const PgBakePropDesc* desc);
PgBakedSprites* pg_bake_sprite_atlas(PgBakedSprites* out, PgBakeState* state, const PgBakeSpriteDesc* desc);
void pg_bake_material_release(PgBakedMaterial* baked);
void pg_bake_prop_release(PgBakedProp* baked);
void pg_bake_sprites_release(PgBakedSprites* baked);

// Mip counts and the log's memory figure.
u32 pg_bake_mip_count(u32 size);
u32 pg_bake_sprite_mip_count(u32 size, u32 cols);
u64 pg_bake_memory_bytes(u32 size, u32 mips, u32 bytes_per_texel);

// Weathering: wear, grime and dust masks from height and facing, over the vertices from first
// on (amounts {a0, a1, g}). The paint form is a callback for pg_mesh_paint_weather with
// params {a0, a1, g, y0, inverse height}.
void pg_mesh_weather_default(PgMesh* mesh, vec3 amounts, u32 first);
void pg_weather_default_paint(void* params, vec3 position, vec3 normal, vec4* weather);
