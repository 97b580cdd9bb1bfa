// Renderer start-up and teardown: the record, its stores, targets and built-in features.
#include "qv/src/engine/rendering/renderer.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/atmosphere.h"
#include "qv/src/engine/rendering/features/bloom.h"
#include "qv/src/engine/rendering/features/god_rays.h"
#include "qv/src/engine/rendering/features/lens_flare.h"
#include "qv/src/engine/rendering/features/clouds.h"
#include "qv/src/engine/rendering/features/decals.h"
#include "qv/src/engine/rendering/features/dof.h"
#include "qv/src/engine/rendering/features/exposure.h"
#include "qv/src/engine/rendering/features/gtao.h"
#include "qv/src/engine/rendering/features/ssr.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/features/water.h"
#include "qv/src/engine/rendering/gpu_tier.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Arena reservation used when the description leaves arena_reserve at zero: 64 MiB.
#define RENDERER_DEFAULT_ARENA (64ull << 20)
#define RENDERER_NEUTRAL_BYTES 256u

// Entry i is hashed into lighting_hashes[i] at start-up, so a name's position here is its lighting
// slot. Reordering the list moves blocks to other slots.
static const char* const k_lighting_blocks[RENDERER_LIGHTING_SLOT_COUNT] = {
    "_QvFogInput",     "_QvAerialPerspective", "_QvClusters",    "_QvDecals",        "_QvAmbientInput",
    "_QvReflectionInput", "_QvClouds",         "_QvShadowInput", "_QvCloudShadow",   "_QvAoInput",
    "_QvBloomInput",   "_QvExposureInput",     "_QvLensFlareInput", "_QvGodRaysInput"};
// Blocks that shaders may bind although no feature publishes them; renderer_find_storage_buffer
// then answers with the zero-filled neutral buffer. The start-up loop appends one hash per name
// without a bounds check, so the record's hash array must have room for a longer list.
static const char* const k_storage_blocks[] = {"_ClusterLights",    "_ClusterBitmask", "_DecalRecords", "_DecalBitmask",
                                               "_QvExposureState", "_QvSkySh",        "_QvProbeSh"};

// Works on a copy and treats zero fields as unset; a null description gives all defaults. The
// order matters, since several limits are derived from fields that have been filled in just
// before.
RendererInitDesc renderer_init_desc_defaults(const RendererInitDesc* in) {
    RendererInitDesc d = {};
    if (in) d = *in;
    // The G-buffer modes are single-sample, so a requested multisample count is dropped when the
    // G-buffer is on.
    if (!d.sample_count || d.gbuffer_enabled) d.sample_count = 1;
    if (d.alpha_coverage != RENDERER_ALPHA_COVERAGE_HW) d.alpha_coverage = RENDERER_ALPHA_COVERAGE_MASK;
    if (!d.material_buffer_size) d.material_buffer_size = 262144;
    if (!d.max_draw_buckets) d.max_draw_buckets = 256;
    if (!d.max_bones) d.max_bones = 1024;
    if (!d.max_submeshes) d.max_submeshes = 4096;
    if (!d.max_submesh_instances) d.max_submesh_instances = 8192;
    const u32 w = d.max_submesh_instances;
    if (!d.max_transform_records) d.max_transform_records = w;
    if (!d.max_instance_batches) d.max_instance_batches = 64;
    if (!d.max_visible_instances) d.max_visible_instances = w;
    if (!d.max_passes_per_instance) d.max_passes_per_instance = 1;
    if (d.max_passes_per_instance > RENDERER_MAX_PASSES_PER_INSTANCE) d.max_passes_per_instance = RENDERER_MAX_PASSES_PER_INSTANCE;
    if (!d.max_model_instances) d.max_model_instances = 1024;
    // Must follow the model instance default, so that leaving both fields at zero gives 1024
    // palettes and not zero.
    if (!d.max_bone_palettes) d.max_bone_palettes = d.max_model_instances;
    if (!d.max_shadow_caster_instances) d.max_shadow_caster_instances = w;
    // One sixteenth of the instance capacity, but at least 1024: 8192 instances would give 512 and
    // so get 1024, while 65536 give 4096. The limit on the next line applies to this value and to
    // a requested one alike.
    if (!d.max_transparent_instances) d.max_transparent_instances = w / 16 > 1024 ? w / 16 : 1024;
    if (d.max_transparent_instances > RENDERER_TRANSPARENT_LIMIT) d.max_transparent_instances = RENDERER_TRANSPARENT_LIMIT;
    if (!d.model_instance_part_capacity) d.model_instance_part_capacity = 8;
    if (!d.max_materials) d.max_materials = 1024;
    if (!d.max_models) d.max_models = 256;
    // A target handle with an empty upper half counts as no target and is cleared, so later code
    // can test it against zero. The output size is then needed: if either side is missing both are
    // replaced, so 1920 by 0 becomes 1280 by 720.
    if ((d.output_target >> 32) == 0) {
        d.output_target = 0;
        if (!d.output_width || !d.output_height) {
            d.output_width = 1280;
            d.output_height = 720;
        }
    }
    // The negated test sends NaN and negative scales to the default as well as zero.
    if (!(d.scene_copy_scale > 0.0f)) d.scene_copy_scale = 0.5f;
    if (d.scene_copy_scale > 1.0f) d.scene_copy_scale = 1.0f;
    // The upscaler's own scale wins over the general one, and 1 is used when neither is positive.
    // With 0.5 and 0.75 set, the result is 0.5; values above 1 are cut to 1.
    f32 scale = d.upscale_render_scale > 0.0f ? d.upscale_render_scale : (d.render_scale > 0.0f ? d.render_scale : 1.0f);
    if (scale > 1.0f) scale = 1.0f;
    d.render_scale = scale;
    // Upscaling depends on the G-buffer, so without it the request is silently dropped here. Code
    // that runs later can test this field alone.
    d.upscaling = d.upscaling && d.gbuffer_enabled;
    if (!d.upscaling) d.upscale_quality = 5;
    // GTAO forces prepass normals on. At one sample per pixel renderer_init then also insists on
    // the depth prepass, so enabling GTAO alone in that mode trips its assertion.
    if (d.gtao_enabled) d.prepass_normals = 1;
    if (!d.arena_reserve) d.arena_reserve = RENDERER_DEFAULT_ARENA;
    return d;
}

// ---------------------------------------------------------------------------
// Hooks the embedded records call back through

static b32 link_resolve(void* user, u64 material, RendererMaterialInfo* out) {
    Renderer* r = (Renderer*)user;
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    // A material that does not resolve returns 0 and leaves the output record untouched.
    if (!m) return 0;
    out->buffer_view = m->buffer_view.first;
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, m->pipeline_index);
    // A material whose pipeline row is missing is treated as opaque.
    out->transparent = row && row->transparent;
    return 1;
}

// Gives an instance a draw template for this material and the submesh's index range. The acquired
// reference belongs to the instance and must be released when the instance leaves or is relinked.
static u16 link_template(void* user, u64 material, u64 submesh) {
    Renderer* r = (Renderer*)user;
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    const RendererSubmesh* s = renderer_get_submesh(r->geometry, submesh);
    if (!m || !s) return RENDERER_TEMPLATE_NONE;
    return renderer_draw_template_acquire(&r->templates, material, m, s->range.index_first, s->range.index_count);
}

static void link_instance(void* user, u64 material, u64 instance) {
    Renderer* r = (Renderer*)user;
    // Narrowing the handle to 32 bits keeps the slot number, because the generation sits in the
    // upper half. The material's instance list is indexed by slot.
    if (renderer_material_ref(&r->materials, material)) renderer_material_link_instance(&r->materials, material, (u32)instance);
}

// An instance leaves, whichever way it is destroyed: its template reference, its place in the
// material's list and its per-slot bits.
static void unlink_instance(void* user, u64, u64 instance) {
    renderer_instance_leaving((Renderer*)user, instance);
}

// A material got a private record: its instances draw with a template of the new record.
static void relink_instance(void* user, u32 slot, const RendererMaterial* material, u32 first_word) {
    Renderer* r = (Renderer*)user;
    RendererGeometry* g = r->geometry;
    // The slot comes from a material's list, so it is checked against the pool before its
    // generation is read.
    if (slot >= g->instances.slot_count) return;
    // Rebuilds the full handle from the slot's current generation, since the instance lookup takes
    // handles, not bare slots.
    const u64 handle = (u64)g->instances.slots[slot].generation << 32 | slot;
    RendererInstance* inst = renderer_instance_get(g, handle);
    if (!inst) return;
    const RendererDrawTemplate* old = renderer_draw_template_get(&r->templates, inst->draw_template);
    u32 first = 0, count = 0;
    // The index range of the current template takes precedence over the submesh's own, so an
    // instance keeps drawing what it drew before. Only an instance without a template falls back
    // to the submesh. Both values are copied out before the old reference is released.
    if (old) {
        first = old->first_index;
        count = old->index_count;
    } else if (const RendererSubmesh* s = renderer_get_submesh(g, g->info[slot].submesh)) {
        first = s->range.index_first;
        count = s->range.index_count;
    }
    // Acquired before the old reference is dropped: should both calls concern the same template,
    // its count cannot reach zero in between.
    const u16 made = renderer_draw_template_acquire(&r->templates, r->instance_material[slot], material, first, count);
    renderer_draw_template_release(&r->templates, inst->draw_template);
    inst->draw_template = made;
    // Patches the instance's GPU record in the staged copy: word 2 holds where the material's data
    // begins. The slot is widened to 64 bits before the multiplication so that a large offset
    // cannot wrap.
    u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_instances) + (u64)slot * RENDERER_GPU_INSTANCE_WORDS;
    words[2] = first_word;
    // Without this mark the changed word would stay in the CPU copy and the GPU would go on
    // reading the former material data.
    gpu_staged_buffer_mark_dirty(&g->gpu_instances, slot, 1);
}

// Passes pipeline descriptors from the material store on to the renderer's pass layout, so
// materials need not know which targets exist. The final flag is raised just for descriptors that
// write depth and are also cutout or drawn without a prepass.
static void set_targets(void* user, GpuPipelineDesc* desc, b32 gbuffer, b32 taau, b32 transparent,
                        b32 cutout_or_no_prepass) {
    Renderer* r = (Renderer*)user;
    renderer_pipeline_desc_set_targets(&r->pass_layout, desc, gbuffer, taau, transparent,
                                       cutout_or_no_prepass && desc->depth_write);
}

// A feature leaving: materials that sampled its outputs fall back to their properties' defaults.
static void feature_removing(void* user, const RendererFeatureSlot* slot) {
    Renderer* r = (Renderer*)user;
    // Goes through each output while the slot still holds its name hashes and kinds; buffer or
    // texture 0 stands for no source.
    for (u32 o = 0; o < slot->output_count; ++o)
        renderer_rebind_feature_output(&r->materials, slot->outputs[o].name_hash, slot->outputs[o].kind, 0);
    // The jitter source goes with its feature: its callback's state is about to be freed.
    RendererJitter* jitter = &r->settings->jitter;
    // The stored handle is resolved and compared with the leaving slot, so removing another
    // feature leaves the jitter source alone.
    if (jitter->fn && renderer_feature_slot(&r->features, jitter->feature) == slot) {
        *jitter = RendererJitter{};
        // The mip bias is recomputed after the source is cleared, because it has to reflect a view
        // that is no longer jittered.
        r->view.jitter_source = 0;
        renderer_update_mip_bias(&r->view);
    }
    // A removed shadow provider's callbacks would reach its freed state.
    RendererFrameSettings* s = r->settings;
    // Same ownership test as for the jitter. The whole callback table is zeroed along with the
    // handle, so no single function pointer survives.
    if (s->shadow_provider_feature && renderer_feature_slot(&r->features, s->shadow_provider_feature) == slot) {
        memset(&s->shadow_provider, 0, sizeof s->shadow_provider);
        s->shadow_provider_feature = 0;
    }
}

// Lets the pipeline registry resolve a storage block by name hash through the renderer, including
// its neutral fallback.
static u64 find_buffer(void* user, u32 name_hash) { return renderer_find_storage_buffer((Renderer*)user, name_hash); }

// Installed as the geometry store's shadow-cache hook. It forwards changed bounds to whoever
// subscribed on the renderer, and drops them when nobody has.
static void caster_bounds(void* user, const aabb* bounds) {
    Renderer* r = (Renderer*)user;
    if (r->caster_bounds_changed) r->caster_bounds_changed(r->caster_bounds_user, bounds);
}

// The view argument is ignored because the renderer computes from its own embedded view.
static void compute_render_size(void* user, RendererViewSettings*) { renderer_compute_render_size((Renderer*)user); }

static void resize_targets(void* user, u32 width, u32 height) {
    Renderer* r = (Renderer*)user;
    gpu_resize_render_target(r->hdr_target, width, height);
    // The structure target exists only with prepass normals. It has to follow the HDR target's
    // size, as both are made from the same render size.
    if (r->structure_target.id) gpu_resize_render_target(r->structure_target, width, height);
}

// Reports the size the temporal upscaler writes. When it is inactive the result is 0 and both
// outputs stay unwritten, so callers must test the return value first.
static b32 upscaler_output(void* user, u32* width, u32* height) {
    Renderer* r = (Renderer*)user;
    if (!r->temporal_upscaler_active) return 0;
    *width = r->view.output_width;
    *height = r->view.output_height;
    return 1;
}

static void cmd_rperf(QvCommandContext* ctx, void* user) {
    // The user pointer is null once the renderer has been destroyed, since teardown registers the
    // command again without one. Typing the command then does nothing.
    if (user) renderer_rperf(&((Renderer*)user)->view, ctx->args);
}

// ---------------------------------------------------------------------------
// Built-in features

static GpuRenderTarget make_hdr_target(Renderer* r, u32 width, u32 height) {
    // Three attachment layouts for the HDR target. The first colour is the same in all of them;
    // the upscaled one differs from the G-buffer one from the third attachment on.
    static const u32 plain[] = {GPU_TEXTURE_FORMAT_R11G11B10F};
    static const u32 gbuffer[] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8};
    static const u32 upscaled[] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RG8,
                                   GPU_TEXTURE_FORMAT_R32F,       GPU_TEXTURE_FORMAT_R8,   GPU_TEXTURE_FORMAT_R11G11B10F};
    const u32* formats = !r->gbuffer ? plain : r->temporal_upscaler_active ? upscaled : gbuffer;
    // Must agree with the length of the table chosen above: 1, 3 or 6. Both selections read mode
    // flags that start-up has to set before the target is made.
    r->hdr_color_count = !r->gbuffer ? 1 : r->temporal_upscaler_active ? 6 : 3;
    GpuRenderTargetDesc d = {};
    d.name = r->gbuffer ? "renderer: hdr gbuffer target" : "renderer: hdr target";
    d.width = width;
    d.height = height;
    d.color_count = r->hdr_color_count;
    for (u32 i = 0; i < r->hdr_color_count; ++i) d.color_formats[i] = formats[i];
    d.sample_count = r->sample_count;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    return gpu_make_render_target(&d);
}

// qv_final: the final pass with the inputs the draw frame chose.
static void final_record(Renderer* r, void*, void*) {
    // The inputs are read when the pass is recorded, not when the feature is added, so choices
    // made for the current frame take effect.
    const RendererFrameSettings* s = r->settings;
    renderer_final_pass(r, s->final_scene_color, s->sharpen_amount, s->sharpen_mode, s->final_debug_flag);
}

// Reads the defaulted description, not the caller's. Most adders receive null when their
// parameters look unset, which leaves the choice of values to the feature. Decals, the final pass,
// view modes and the sky are added with no switch.
static void add_builtin_features(Renderer* r) {
    const RendererInitDesc* d = &r->desc;
    // Start-up's features in their fixed order, each under its switch (every one is part of this
    // build, so none logs RENDERER_MSG_FEATURE_ABSENT).
    if (d->gbuffer_enabled) { const RendererTemporalSettings t = renderer_temporal_settings(r); renderer_taa_add(r, &r->allocator, &t); }

    if (d->bloom_enabled) renderer_bloom_add(r, &r->allocator, &d->bloom_params);

    if (d->dof_enabled) renderer_dof_add(r, &r->allocator);

    if (d->lens_flare_enabled) renderer_lens_flare_add(r, &r->allocator, nullptr);

    if (d->god_rays_enabled) renderer_god_rays_add(r, &r->allocator, nullptr);

    // A zeroed parameter block has equal radii and fails the comparison, so null is passed in its
    // place. Real parameters need a bottom radius below the top one.
    if (d->atmosphere_enabled)
        renderer_atmosphere_add(r, &r->allocator,
                                d->atmosphere.bottom_radius_km < d->atmosphere.top_radius_km ? &d->atmosphere : nullptr);

    if (d->clouds_enabled) renderer_clouds_add(r, &r->allocator, nullptr);

    if (d->fog_enabled) renderer_height_fog_add(r, &r->allocator, nullptr);

    if (d->exposure_enabled) {
        const AutoExposureParams* e = &d->exposure_params;
        // An empty or inverted exposure range counts as unset, in the same way as the atmosphere
        // radii.
        renderer_exposure_add(r, &r->allocator, e->limit_min_ev < e->limit_max_ev ? e : nullptr);
    }

    if (d->max_lights != 0) renderer_lights_add(r, d->max_lights);

    // Called even when max_decals is zero, unlike the lights above, which are skipped for a zero
    // limit.
    renderer_decals_add(r, d->max_decals, d->assets);

    if (d->gtao_enabled) renderer_gtao_add(r, &r->allocator, nullptr);

    // A step count of zero marks the whole parameter block as unset; water below uses its wave
    // count the same way.
    if (d->ssr_enabled) renderer_ssr_add(r, &r->allocator, d->ssr_params.max_steps ? &d->ssr_params : nullptr);

    if (d->water_detail_enabled) renderer_water_add(r, &r->allocator, d->water.wave_count ? &d->water : nullptr);

    if (d->shadows_enabled) renderer_shadows_add(r, &r->allocator, &d->shadow_settings);

    RendererFeatureDesc fin = {};
    fin.name = "qv_final";
    fin.user_data = r;
    fin.record[RENDERER_PHASE_OVERLAY] = final_record;
    fin.order = -1000000;
    // The handle is kept so the final pass can be addressed as a feature later on.
    r->final_feature = renderer_add_feature(&r->features, &fin);

    r->view_modes_feature = renderer_view_modes_add(r);

    renderer_sky_add(r, &r->allocator);

    if (d->reflection_probes_enabled) renderer_reflection_probes_add(r, &r->allocator, &d->reflection_probes);
}

// The standard material of a kind in the renderer's mode, "color" white; 0 when this build has no
// variant for the mode (logged once per kind).
static u64 builtin_standard(Renderer* r, MaterialDesc* (*make)(), u32 kind) {
    // The variant has to match the attachments of the HDR target, so it is picked from the same
    // two flags as in make_hdr_target.
    const u32 base = r->temporal_upscaler_active ? STANDARD_VARIANT_TAAU
                     : r->gbuffer                ? STANDARD_VARIANT_GBUFFER
                                                 : STANDARD_VARIANT_PLAIN;
    GpuPipelineDesc* pipeline =
        standard_material_variant_desc(kind, base + (r->view_modes ? STANDARD_VARIANT_VIEW_MODES : 0));
    // A missing view-mode variant is not an error: the plain variant of the same mode is tried
    // next, and only its absence leaves the kind without a material.
    if (!pipeline) pipeline = standard_material_variant_desc(kind, base);
    const MaterialDesc* shared = make();
    if (!pipeline) {
        QV_INFO("rendering", RENDERER_MSG_NO_BUILTIN_VARIANT, shared->pipeline.name);
        return 0;
    }
    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    // The shared description is constant and serves other users, so the pipeline and mode flags
    // are changed in a scratch copy. That copy is valid only until the scratch scope ends after
    // creation.
    MaterialDesc* md = (MaterialDesc*)scope.allocator.alloc(scope.allocator.user, sizeof(MaterialDesc), 16, 0);
    *md = *shared;
    md->pipeline = *pipeline;
    md->is_gbuffer = r->gbuffer;
    md->is_taau = r->temporal_upscaler_active;
    const u64 h = renderer_create_material(&r->materials, md);
    tctx_temp_end(&scope.temp);
    const ColorF32 white = {1, 1, 1, 1};
    material_set_color4(&r->materials, h, "color", &white);
    return h;
}

// ---------------------------------------------------------------------------
// Start-up

template <typename T>
static T* push(Renderer* r, u64 count) {
    // A zero count still reserves one element, so the arrays get a usable address even for an
    // empty capacity.
    return (T*)arena_push(r->arena, (count ? count : 1) * sizeof(T), 16, 1);
}

// Builds the renderer in dependency order: registries, modes, render size, targets, materials,
// geometry, and lastly what draws with them. CPU-side stores come from one arena owned by the
// record. The caller ends it with renderer_destroy.
Renderer* renderer_init(const RendererInitDesc* in) {
    QV_ASSERT_MSG(gpu_is_initialized(), RENDERER_MSG_NO_GPU);
    const RendererInitDesc d = renderer_init_desc_defaults(in);
    // Compares the caller's value, because the defaulted copy has already been clamped and would
    // not show the excess.
    if (in && in->max_transparent_instances > RENDERER_TRANSPARENT_LIMIT)
        QV_ERROR("rendering", RENDERER_MSG_TRANSPARENT_CLAMP, in->max_transparent_instances, RENDERER_TRANSPARENT_LIMIT);
    // At one sample the normals are written by the depth prepass itself, so it must be enabled.
    // With more samples a separate structure pass writes them and no depth prepass is required.
    QV_ASSERT_MSG(!(d.prepass_normals && d.sample_count == 1 && !d.depth_prepass), RENDERER_MSG_PREPASS_NORMALS);

    Arena* arena = QV_ARENA_CREATE(d.arena_reserve, 64ull << 10);
    arena->name = "renderer: shared";
    arena_audit_register(arena);  // the memory audit lists it under its name
    if (arena->audit_registered) mem_audit_label_arena(arena->audit_id, arena, arena->name);
    // The record lives inside the arena it owns, so destroying the arena also ends the record.
    // Code below relies on it starting zeroed: storage_block_count, for one, is counted up without
    // being set first.
    Renderer* r = (Renderer*)arena_push(arena, sizeof(Renderer), 16, 1);
    r->arena = arena;
    arena_allocator(&r->allocator, arena);
    r->desc = d;
    // Comes early because the view, the material store and the built-in features all hold on to or
    // use this registry.
    renderer_feature_registry_init(&r->features, r, &r->allocator, d.prepass_normals);
    r->features.removing = feature_removing;
    r->features.removing_user = r;
    renderer_pipeline_registry_init(&r->pipelines, &r->allocator, 0);
    r->pipelines.find_published_buffer = find_buffer;
    r->pipelines.find_published_buffer_user = r;
    for (u32 i = 0; i < RENDERER_LIGHTING_SLOT_COUNT; ++i) r->lighting_hashes[i] = fnv1a32_cstr(k_lighting_blocks[i]);

    // One shared buffer of 256 zero bytes, or 64 four-byte elements, bound wherever a known block
    // has no publisher. Shaders then read zeros instead of an unbound resource.
    GpuBufferDesc nb = {};
    nb.kind = 2;
    nb.size = RENDERER_NEUTRAL_BYTES;
    nb.stride = 4;
    nb.label = "renderer: neutral storage block";
    u8 zero[RENDERER_NEUTRAL_BYTES] = {};
    nb.data = zero;
    r->neutral_storage = gpu_make_buffer(&nb);
    for (const char* name : k_storage_blocks) r->storage_block_hashes[r->storage_block_count++] = fnv1a32_cstr(name);

    // Modes
    r->sample_count = d.sample_count;
    r->gbuffer = d.gbuffer_enabled != 0;
    r->view_modes = d.view_modes != 0;
    r->alpha_coverage = renderer_alpha_coverage_mode(d.alpha_coverage);
    // A differing result means the requested coverage mode could not be used; the renderer carries
    // on with the one returned.
    if (d.alpha_coverage != r->alpha_coverage) QV_WARN("rendering", RENDERER_MSG_NO_HW_COVERAGE);
    r->output_target = GpuRenderTarget{d.output_target};
    r->has_output_target = d.output_target != 0;
    r->pixel_ratio = 1.0f;
    r->upscaling = d.upscaling != 0;
    r->upscale_quality = d.upscale_quality;
    r->hardware_upscaler = d.hardware_upscaler && !d.upscale_no_hardware;
    // Rendering below output size needs the temporal upscaler even when upscaling was not asked
    // for. A scale of 0.75 turns it on with a G-buffer, and has no such effect without one.
    r->temporal_upscaler_active = r->gbuffer && (r->upscaling || d.render_scale < 1.0f);
    r->max_transparent_instances = d.max_transparent_instances;
    r->max_passes_per_instance = d.max_passes_per_instance;
    // Adds an eighth, rounded up, as headroom before the allocator rounds the size: 100 instances
    // ask for 100 + 13 = 113. With no batch instances the pool size stays zero.
    if (d.max_batch_instances) r->batch_pool_size = oa_round_size(d.max_batch_instances + (d.max_batch_instances + 7) / 8);
    r->prepass_normals = d.prepass_normals != 0;
    // Multisampled colour passes cannot share the single-sample structure target, so normals at 4
    // samples get their own pass. That pass runs but does not prime the main depth buffer; at 1
    // sample the depth prepass does both jobs.
    r->structure_separate = r->prepass_normals && r->sample_count > 1;
    r->prepass_runs = r->structure_separate || d.depth_prepass;
    r->depth_primed = r->prepass_runs && !r->structure_separate;
    if (d.depth_prepass && r->structure_separate) QV_INFO("rendering", RENDERER_MSG_STRUCTURE_PASS, r->sample_count);

    // Render size
    RendererViewSettings* v = &r->view;
    // Hooks, output size and scale are all filled in before the size computation further down,
    // which works from them. The targets made afterwards use the render size it leaves in the
    // view.
    v->features = &r->features;
    v->hooks.user = r;
    v->hooks.compute_render_size = compute_render_size;
    v->hooks.resize_targets = resize_targets;
    v->hooks.upscaler_output = upscaler_output;
    v->output_width = d.output_width;
    v->output_height = d.output_height;
    v->scale_mode = RENDERER_SCALE_MODE_CUSTOM;
    v->custom_scale = d.render_scale;
    v->gbuffer = r->gbuffer;
    v->scene_copy = d.scene_color_copy != 0;
    compute_render_size(r, v);

    // Tells the pass layout whether main depth is already filled when the opaque pass starts. That
    // is the primed state, not merely whether some prepass runs.
    r->pass_layout.depth_prepass = r->depth_primed;
    r->pass_layout.has_output_target = r->has_output_target;
    r->pass_layout.output_format = r->has_output_target ? gpu_get_render_target_format(r->output_target, 0) : 0;
    r->pass_layout.output_has_depth = 1;  // every render target has a depth buffer

    r->hdr_target = make_hdr_target(r, v->render_width, v->render_height);
    if (r->prepass_normals) {
        GpuRenderTargetDesc sd = {};
        sd.name = "renderer: structure target";
        sd.width = v->render_width;
        sd.height = v->render_height;
        sd.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        r->structure_target = gpu_make_render_target(&sd);
    }
    // A single-texel depth target that stands in where a shadow map would be sampled.
    GpuRenderTargetDesc dd = {};
    dd.name = "renderer: default depth (shadow off)";
    dd.width = dd.height = 1;
    dd.depth_only = 1;
    r->default_depth = gpu_make_render_target(&dd);

    // Materials, with the per-instance lists they walk
    const u32 w = d.max_submesh_instances;
    // These arrays are indexed by instance slot and sized to the instance capacity. The material
    // store later receives pointers to the first three, so both sides work on the same lists and
    // the arrays must not be reallocated.
    r->instance_next = push<u32>(r, w);
    r->instance_prev = push<u32>(r, w);
    r->instance_material = push<u64>(r, w);
    // One bit per instance slot, 64 to a word, rounded up: 8192 instances take 128 words and 100
    // take 2.
    r->projection_override = push<u64>(r, (w + 63) / 64);
    r->bones_owned = push<u64>(r, (w + 63) / 64);
    RendererMaterialsDesc md = {};
    md.pipelines = &r->pipelines;
    md.features = &r->features;
    md.max_materials = d.max_materials;
    // The buffer size is given in bytes and the store counts 32-bit words, so the default 262144
    // becomes 65536.
    md.data_words = d.material_buffer_size / 4;
    md.sample_count = r->sample_count;
    md.gbuffer = r->gbuffer;
    md.taau = r->temporal_upscaler_active;
    md.view_modes = r->view_modes;
    md.alpha_coverage_mode = r->alpha_coverage;
    md.max_passes_per_instance = r->max_passes_per_instance;
    md.set_targets = set_targets;
    md.set_targets_user = r;
    renderer_materials_init(&r->materials, &md, &r->allocator);
    // Connected before any instance or built-in material exists, since linking an instance walks
    // these lists and a private record triggers the relink hook.
    r->materials.instance_next = r->instance_next;
    r->materials.instance_prev = r->instance_prev;
    r->materials.instance_material = r->instance_material;
    r->materials.relink = relink_instance;
    r->materials.relink_user = r;

    // Geometry, instances and bones
    RendererGeometryDesc gd = {};
    gd.max_submeshes = d.max_submeshes;
    gd.max_models = d.max_models;
    gd.max_submesh_instances = w;
    gd.max_transform_records = d.max_transform_records;
    gd.batch_slots = r->batch_pool_size;
    gd.max_bones = d.max_bones;
    gd.gbuffer = r->gbuffer;
    gd.shadows = d.shadows_enabled != 0;
    gd.pool.vertex_bytes = d.vertex_buffer_size;
    gd.pool.vertex_reserve_bytes = d.vertex_buffer_reserve_size;
    gd.pool.index_bytes = d.index_buffer_size;
    gd.pool.index_reserve_bytes = d.index_buffer_reserve_size;
    gd.pool.max_allocs = d.max_submeshes;
    gd.pool.name = "renderer: geometry";
    gd.blendshapes = d.blendshapes;
    // The fields are filled by position, so this order must match the hook struct. Through these
    // hooks geometry reaches materials and templates without depending on either store.
    const RendererMaterialLink link = {r, link_resolve, link_template, link_instance, unlink_instance};
    r->geometry = renderer_geometry_create(&gd, &r->allocator, &link, r->neutral_storage);
    r->geometry->shadow_cache_changed = caster_bounds;
    r->geometry->shadow_cache_user = r;
    // These slots can be filled only now that both the material and geometry stores own their
    // buffers. The built-in materials made below draw through the same registry.
    r->pipelines.buffers[MAT_SRV_MATERIAL_DATA] = gpu_staged_buffer_handle(&r->materials.data);
    r->pipelines.buffers[MAT_SRV_VERTEX_DATA] = geometry_pool_vertex_buffer(r->geometry->pool);
    r->pipelines.buffers[MAT_SRV_DRAW_DATA] = gpu_staged_buffer_handle(&r->geometry->gpu_instances);
    r->pipelines.buffers[MAT_SRV_TRANSFORMS] = gpu_staged_buffer_handle(&r->geometry->gpu_transforms);
    r->pipelines.buffers[MAT_SRV_BONE_DATA] = gpu_staged_buffer_handle(&r->geometry->bones.buffer);

    // The template store is set up after geometry although geometry's hooks use it, so no instance
    // may be created before this point.
    renderer_draw_templates_init(&r->templates, &r->allocator);
    renderer_draw_buckets_init(&r->buckets, &r->allocator);
    renderer_visibility_create(r);
    renderer_transients_init(&r->transients, &r->allocator);
    r->scene_copy.enabled = d.scene_color_copy != 0;
    r->scene_copy.copy_scale = d.scene_copy_scale;
    r->asset_material_capacity = 16;
    r->asset_materials = push<AssetMaterialPair>(r, r->asset_material_capacity);
    r->active_render_lists = 0xFF;

    RendererGeometry* g = r->geometry;
    // A kind without a matching variant leaves 0 here, so users of the defaults must allow for no
    // material. The pipelines, buffers and stores above have to be ready first.
    g->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN] =
        builtin_standard(r, standard_static_material_desc, STANDARD_MATERIAL_STATIC);
    g->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED] =
        builtin_standard(r, standard_skinned_material_desc, STANDARD_MATERIAL_SKINNED);
    g->default_materials[RENDERER_DEFAULT_MATERIAL_BLENDSHAPE] =
        builtin_standard(r, standard_blendshape_gbuffer_material_desc, STANDARD_MATERIAL_BLENDSHAPE);

    r->ev100 = 15.0f;
    // Keeps the multiplier in step with the starting EV100 of 15: 1 / (1.2 * 2^15), about
    // 0.0000254. Changing one of the two calls for changing the other.
    r->exposure_multiplier = 0.8333333f / 32768.0f;
    // The phase count is one past the last valid phase and so means that no phase has been chosen
    // for the depth resolve.
    r->depth_resolve_phase = RENDERER_PHASE_COUNT;
    // The settings record must exist before the next steps: the prepass pipeline is stored in it,
    // and the hook for a leaving feature dereferences it without a check.
    renderer_settings_init(r);
    renderer_final_materials_init(r);
    renderer_make_final_pipeline(r);
    if (r->prepass_runs) r->settings->prepass_pipeline = renderer_make_prepass_pipeline(r);
    // Added last among the stores, since features may create pipelines, read the view and publish
    // buffers through everything built so far.
    add_builtin_features(r);
    qv_command_register("rperf", cmd_rperf, r);
    // Material assets choose their variants from the renderer published here.
    if (qv_engine_context()) qv_engine_system_register("RendererState", r);
    return r;
}

// Accepts null. First cuts the outside routes to the record, then waits for the GPU, then releases
// users before the stores they refer to, and frees the arena at the end.
void renderer_destroy(Renderer* r) {
    if (!r) return;
    qv_command_register("rperf", cmd_rperf, nullptr);  // the command outlives the renderer
    // Clears the published entry only if it still names this renderer, so a newer one that has
    // taken the place stays registered.
    if (qv_engine_system_find("RendererState", nullptr) == r) qv_engine_system_register("RendererState", nullptr);
    // Submitted work may still use the buffers, targets and pipelines released below.
    gpu_wait_idle();
    // Features go first because feature_removing rebinds materials and edits the settings, which
    // must both still exist.
    renderer_feature_registry_release(&r->features);
    renderer_shadow_frame_destroy(r);
    // The prepass pipeline is made only when a prepass runs, so a handle without a generation is
    // skipped. The scene copy pipeline gets the same test, and both must go before the settings
    // that hold their handles.
    if (r->settings && gpu_handle_generation(gpu_pipeline_id(r->settings->prepass_pipeline)))
        gpu_destroy_pipeline_counted(r->settings->prepass_pipeline);
    if (r->settings && gpu_handle_generation(gpu_pipeline_id(r->settings->scene_copy_pipeline)))
        gpu_destroy_pipeline_counted(r->settings->scene_copy_pipeline);
    renderer_settings_release(r);
    // Destroyed ahead of materials and templates, because the hook for a departing instance
    // releases its template reference and its place in the material's list.
    renderer_geometry_destroy(r->geometry);
    renderer_materials_release(&r->materials);
    renderer_draw_templates_release(&r->templates);
    renderer_draw_buckets_release(&r->buckets);
    renderer_visibility_destroy(r);
    renderer_transients_release(&r->transients);
    renderer_pipeline_registry_release(&r->pipelines);
    gpu_destroy_render_target(r->hdr_target);
    if (r->structure_target.id) gpu_destroy_render_target(r->structure_target);
    gpu_destroy_render_target(r->default_depth);
    if (r->neutral_storage.id) gpu_destroy_buffer(r->neutral_storage);
    // Must stay last: the record itself is in this arena, so r is invalid from here on.
    arena_destroy(r->arena);
}

// ---------------------------------------------------------------------------
// Small services

u32 renderer_phase_feature_count(const Renderer* r, u32 phase) {
    QV_ASSERT_MSG(phase < RENDERER_PHASE_COUNT, RENDERER_MSG_PHASE_INVALID);
    return r->features.phase_counts[phase];
}

u32 renderer_feature_count(const Renderer* r) { return r->features.live_count; }
u32 renderer_feature_reads(const Renderer* r) { return r->features.reads_union; }

// A buffer published by a feature takes precedence. A known block without one gets the neutral
// buffer, and 0 is left for names that are neither.
u64 renderer_find_storage_buffer(const Renderer* r, u32 name_hash) {
    const u64 published = renderer_feature_find_buffer(&r->features, name_hash);
    if (published) return published;
    for (u32 i = 0; i < r->storage_block_count; ++i)
        if (r->storage_block_hashes[i] == name_hash) return r->neutral_storage.id;
    return 0;
}

// Copies the result of the registry's check into the record, so later code reads one settled set
// of active counts and depth readers.
void renderer_features_update(Renderer* r) {
    RendererFeatureFrame f;
    renderer_features_check(&r->features, &f);
    memcpy(r->active_counts, f.active_counts, sizeof r->active_counts);
    r->depth_reader_mask = f.depth_reader_mask;
}

u32 renderer_draw_template_count(const Renderer* r) { return r->templates.count; }
u32 renderer_draw_template_live_count(const Renderer* r) { return r->templates.live; }
const RendererPrepareStats* renderer_prepare_stats(const Renderer* r) { return &r->visibility->stats; }
u32 renderer_get_sample_count(const Renderer* r) { return r->sample_count; }

void renderer_get_device_info(RendererDeviceInfo* out, const Renderer* r) {
    const GpuDeviceInfo d = gpu_get_device_info();
    // Clears the fields that are not filled below, so the mobile flag handed to the tier
    // classification is 0.
    memset(out, 0, sizeof *out);
    out->adapter_kind = d.adapter_kind;
    out->video_memory = d.video_memory;
    out->output_pixels = (u64)r->view.output_width * r->view.output_height;  // already in pixels
    out->gpu_tier = gpu_tier_classify(gpu_tier_table(), d.adapter, out->mobile);
}

// Rewrites the target-dependent parts of a pipeline description so that it fits what is bound in
// the given phase; shaders and other state stay as the caller set them. Where a phase fixes depth
// writes, it does so after the layout call.
void renderer_pipeline_desc_for_phase(const Renderer* r, u32 phase, GpuPipelineDesc* d) {
    QV_ASSERT_MSG(phase < RENDERER_PHASE_COUNT, RENDERER_MSG_PHASE_INVALID);
    const b32 taau = r->temporal_upscaler_active;
    switch (phase) {
    case RENDERER_PHASE_SHADOW:
        d->color_attachment_count = 0;
        d->color_write_disabled = 1;
        d->sample_count = 1;
        d->depth_test = d->depth_write = 1;
        // Depth is reversed, so nearer surfaces have greater values; the prepass below compares
        // the same way.
        d->depth_compare = GPU_COMPARE_GREATER;
        // Casters outside the depth range are kept and clamped instead of clipped, so geometry in
        // front of the light's near plane still casts a shadow.
        d->depth_clip_disable = 1;
        d->depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;  // the atlas format until a shadow provider sets one
        break;
    case RENDERER_PHASE_HDR_OPAQUE:
        d->sample_count = r->sample_count;
        // The description's own depth write choice is passed on, in contrast to the fixed 0 or 1
        // used by the other phases.
        renderer_pipeline_desc_set_targets(&r->pass_layout, d, r->gbuffer, taau, 0, d->depth_write);
        break;
    case RENDERER_PHASE_HDR_TRANSPARENT:
        d->sample_count = r->sample_count;
        renderer_pipeline_desc_set_targets(&r->pass_layout, d, r->gbuffer, taau, 1, 0);
        // Transparent surfaces may be tested against depth but must not write it, or they would
        // hide other transparent surfaces drawn after them.
        d->depth_write = 0;
        break;
    case RENDERER_PHASE_OVERLAY:
        renderer_pipeline_desc_for_output(&r->pass_layout, d);
        d->depth_write = 0;
        break;
    case RENDERER_PHASE_DEPTH_PREPASS:
        // With normals the prepass draws one RGBA8 colour at a single sample. Without them it is
        // bound to the HDR target, so it must match all attachments and the sample count while
        // colour writing is off.
        if (r->prepass_normals) {
            d->sample_count = 1;
            d->color_attachment_count = 1;
            d->color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
            d->color_write_disabled = 0;
        } else {
            d->sample_count = r->sample_count;
            renderer_pipeline_desc_set_targets(&r->pass_layout, d, r->gbuffer, taau, 0, 1);
            d->color_write_disabled = 1;
        }
        d->depth_test = d->depth_write = 1;
        d->depth_compare = GPU_COMPARE_GREATER;
        break;
    case RENDERER_PHASE_HDR_BACKGROUND:
        d->sample_count = r->sample_count;
        renderer_pipeline_desc_set_targets(&r->pass_layout, d, r->gbuffer, taau, 0, 0);
        // The background covers the screen without regard to depth, so testing, writing and
        // culling are all turned off.
        d->depth_test = d->depth_write = 0;
        d->cull_mode = GPU_CULL_NONE;
        break;
    default: break;
    }
    // Applies to every phase. One texture visible to the vertex stage is enough to raise the flag,
    // and a flag the caller has already set is never cleared.
    for (u32 i = 0; i < d->texture_binding_count; ++i)
        if (d->texture_bindings[i].stage & GPU_STAGE_VERTEX) d->vs_uses_bindless = 1;
}

// A handle that does not resolve yields a zeroed record, so an index count of 0 tells the caller
// there is nothing to draw.
void renderer_get_submesh_info(Renderer* r, u64 submesh, RendererSubmeshInfo* out) {
    memset(out, 0, sizeof(*out));
    const RendererSubmesh* s = renderer_get_submesh(r->geometry, submesh);
    if (!s) return;
    const GeometryLayout* l = &s->range.layout;
    out->vertex_first = s->range.vertex_first;
    out->words_per_vertex = l->words_per_vertex;
    out->index_first = s->range.index_first;
    out->index_count = s->range.index_count;
    const f32 mn[3] = {l->aabb_min.x, l->aabb_min.y, l->aabb_min.z};
    const f32 mx[3] = {l->aabb_max.x, l->aabb_max.y, l->aabb_max.z};
    for (u32 i = 0; i < 3; ++i) {
        out->bounds_min[i] = mn[i];
        // Bounds are given as a corner and a size, not two corners: from -1 to 3 becomes -1 with
        // size 4.
        out->bounds_size[i] = mx[i] - mn[i];
    }
    // Packs the vertex layout into bits. A second UV set with 16-bit joint indices gives 1 + 2 =
    // 3; half-float colours give 4 + 8 = 12, as bit 8 is raised only together with bit 4.
    out->format_flags = (l->has_uv1 ? 1u : 0u) | (l->joint_index_bits == 16 ? 2u : 0u) | (l->has_colors ? 4u : 0u) |
                        (l->has_colors && l->colors_f16 ? 8u : 0u) | (l->has_aux ? 16u : 0u) |
                        (l->has_outline_normals ? 32u : 0u);
}

b32 renderer_gbuffer_enabled(const Renderer* r) { return r->gbuffer; }
f32 renderer_get_exposure_ev100(const Renderer* r) { return r->ev100; }
GpuBuffer renderer_geometry_index_buffer(Renderer* r) { return geometry_pool_index_buffer(r->geometry->pool); }
u16* renderer_geometry_index_data(Renderer* r) { return (u16*)gpu_staged_buffer_ptr(&r->geometry->pool->indices); }
