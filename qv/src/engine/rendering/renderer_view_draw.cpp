/*
 * Draws a chosen list of instances into the currently open view pass. The list is filtered into
 * draw items with 64-bit sort keys, sorted by key and then slot, and joined into runs that each
 * become one instanced draw. For the length of those draws the view's own scene and lighting
 * blocks and an identity index buffer replace the frame's, and are put back afterwards. Pipelines
 * are made on demand for the pass's target layout and cached by a hash of it. A separate readiness
 * query walks the same kind of list before a pass is opened and requests the colour pipelines it
 * would need.
 */
#include "qv/src/engine/rendering/renderer_view_draw.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

// Limits an order to what fits 15 key bits once 16384 is added: -16384 becomes 0 and 16383 becomes
// 32767.
static i32 clamp_order(i32 v) { return v < -16384 ? -16384 : v > 16383 ? 16383 : v; }

// Filters the instances and writes one item for each pass to draw, returning the number written.
// `out` needs room for instance_count items, or that times RENDERER_MAX_PASSES_PER_INSTANCE in
// material mode.
u32 renderer_draw_items_build(Renderer* r, const RendererDrawInstancesDesc* d, RendererDrawItem* out) {
    RendererGeometry* g = r->geometry;
    // A view mask of 0 means the default layer, bit 0, not "nothing".
    const u8 mask = d->view_mask ? d->view_mask : 1;
    const i32 override_row = d->mode == RENDERER_DRAW_OVERRIDE ? renderer_override_row(r, d->override_pipeline) : -1;
    u32 n = 0;
    for (u32 i = 0; i < d->instance_count; ++i) {
        const u64 h = d->instances[i];
        const RendererInstance* inst = renderer_instance_get(g, h);
        if (!inst || !(inst->flags & RENDERER_INSTANCE_VISIBLE) || !(inst->mask & mask)) continue;
        const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, inst->draw_template);
        if (!t || inst->draw_template >= r->templates.count) continue;
        // Without planes no culling takes place.
        if (d->planes && !aabb_inside_planes(&inst->world_bounds, &d->planes[0].x, d->plane_count)) continue;
        const b32 blended = (inst->flags & RENDERER_INSTANCE_TRANSPARENT) != 0;
        if (d->mode == RENDERER_DRAW_DEPTH && blended) continue;
        // The low 32 bits of an instance handle are its slot, which the shader later uses to find
        // the instance.
        const u32 slot = (u32)h;
        RendererDrawItem item = {};
        item.slot = slot;
        item.first_index = t->first_index;
        item.index_count = t->index_count;
        item.material = t->material;
        const u64 tindex = inst->draw_template;
        if (d->mode == RENDERER_DRAW_DEPTH) {
            const RendererMaterial* m = renderer_material_shared(&r->materials, t->material);
            // Such a material cannot use the shared depth pipeline, so the item keeps its own row
            // and asks for variant 1, which has colour writes off.
            if (m && m->skips_depth_prepass) {
                item.row = (i32)t->pipeline_row;
                item.variant = 1;
                // Shared-depth items have zero in the upper half of the key, so row + 1 keeps row
                // 0 distinct from them and sorts these items behind them.
                item.key = tindex | (u64)(t->pipeline_row + 1) << 32;
            } else {
                item.row = -1;
                item.key = tindex;
            }
            out[n++] = item;
            continue;
        }
        if (d->mode == RENDERER_DRAW_OVERRIDE) {
            if (override_row < 0) continue;
            item.row = override_row;
            item.key = tindex | (u64)(u32)override_row << 32;
            out[n++] = item;
            continue;
        }
        u64 blended_key = 0;
        if (blended) {
            const f32* m = d->view->view.m;
            const vec3 c = aabb_center(&inst->world_bounds);
            // Distance in front of the camera: the view-space z of the bounds centre, negated
            // because the view looks down -z.
            f32 depth = -(m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]);
            // Centres behind the camera, and NaN, become 0. The bit trick below depends on the
            // value not being negative.
            if (!(depth > 0.0f)) depth = 0.0f;
            u32 bits;
            // The bits of non-negative floats sort in the same order as their values, so
            // subtracting them puts far items first. Depth 1.0 is 0x3F800000 and gives 0x407FFFFF;
            // depth 2.0 is 0x40000000 and gives 0x3FFFFFFF, which sorts earlier.
            memcpy(&bits, &depth, 4);
            const u64 override_bit = renderer_instance_uses_projection_override(r, slot) ? 1ull << 62 : 0;
            const i32 priority = clamp_order(g->info[slot].sort_priority);
            // From the top: bit 63 puts blended items after all opaque ones, bit 62 puts
            // projection-override instances last among them, bits 47 to 61 hold the priority, bits
            // 16 to 46 the inverted depth, and the low 16 bits are left for the template index.
            blended_key = 1ull << 63 | override_bit | (u64)(u32)(priority + 16384) << 47 |
                          (u64)(0x7FFFFFFFu - bits) << 16 | tindex;
        }
        if (inst->pass_mask & 1) {
            item.row = (i32)t->pipeline_row;
            // Opaque keys hold the order from bit 48, the row from bit 32 and the template below.
            // The main pass uses 16384, which is order 0, so extra passes with a negative order
            // come before it and positive ones after. Within an order, items group by pipeline.
            item.key = blended ? blended_key : tindex | (u64)t->pipeline_row << 32 | (u64)16384 << 48;
            out[n++] = item;
        }
        const RendererMaterial* m = t->extra_passes ? renderer_material_shared(&r->materials, t->material) : nullptr;
        if (m && (inst->pass_mask & 0xFEu)) {
            for (u32 l = 0; l < m->extra_pass_count; ++l) {
                // Bit 0 is the main pass, so extra pass l is bit l + 1: a pass mask of 5 selects
                // the main pass and extra pass 1.
                if (!(inst->pass_mask & (2u << l))) continue;
                item.row = (i32)m->extra_pipeline[l];
                item.key = blended ? blended_key
                                   : tindex | (u64)m->extra_pipeline[l] << 32 |
                                         (u64)(clamp_order(m->extra_order[l]) + 16384) << 48;
                out[n++] = item;
            }
        }
    }
    return n;
}

// Orders items by key, and by slot among equal keys, so that neighbouring slots can be joined into
// runs. Radix sort is stable, so sorting by slot first and by key second gives that combined
// order.
void renderer_sort_draw_items(RendererDrawItem* items, u32 count) {
    if (count < 2) return;
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    Arena* a = scope.arena;
    u32* slots = (u32*)arena_push(a, (u64)count * 4, 16, 0);
    u32* order = (u32*)arena_push(a, (u64)count * 4, 16, 0);
    u32* tmp_slots = (u32*)arena_push(a, (u64)count * 4, 16, 0);
    u32* tmp_order = (u32*)arena_push(a, (u64)count * 4, 16, 0);
    u64* keys = (u64*)arena_push(a, (u64)count * 8, 16, 0);
    u64* tmp_keys = (u64*)arena_push(a, (u64)count * 8, 16, 0);
    RendererDrawItem* copy = (RendererDrawItem*)arena_push(a, (u64)count * sizeof(RendererDrawItem), 16, 0);
    memcpy(copy, items, (u64)count * sizeof(RendererDrawItem));
    for (u32 i = 0; i < count; ++i) {
        slots[i] = items[i].slot;
        // The payload is each item's original index; the items themselves stay in `copy` and are
        // gathered once at the end.
        order[i] = i;
    }
    const RadixSortDesc all = {};
    RadixSortResult by_slot = radix_sort_u32(slots, order, tmp_slots, tmp_order, count, &all);
    for (u32 i = 0; i < count; ++i) keys[i] = copy[by_slot.payload[i]].key;
    // The first sort may leave its result in either buffer. It is copied to the other one, so the
    // second sort gets its input and its scratch space in two separate arrays.
    u32* payload = by_slot.payload == order ? tmp_order : order;
    memcpy(payload, by_slot.payload, (u64)count * 4);
    u32* tmp_payload = by_slot.payload;
    const RadixSortResult by_key = radix_sort_u64(keys, payload, tmp_keys, tmp_payload, count, &all);
    for (u32 i = 0; i < count; ++i) items[i] = copy[by_key.payload[i]];
    arena_temp_end(&scope);
}

// Joins neighbouring sorted items into runs and returns their number. `runs` needs room for
// `count` entries, since in the worst case nothing joins.
u32 renderer_draw_item_runs(const RendererDrawItem* items, u32 count, RendererDrawRun* runs) {
    u32 n = 0;
    for (u32 i = 0; i < count; ++i) {
        if (n) {
            RendererDrawRun* last = &runs[n - 1];
            const RendererDrawItem* prev = &items[last->first_item + last->count - 1];
            // The slot must be exactly one higher, because a draw passes just its first slot and
            // the rest follow by counting up. Slots 4, 5, 6, 9 with equal keys and indices give
            // the runs {0, 3} and {3, 1}.
            if (items[i].key == prev->key && items[i].slot == prev->slot + 1 && items[i].first_index == prev->first_index) {
                ++last->count;
                continue;
            }
        }
        runs[n++] = RendererDrawRun{i, 1};
    }
    return n;
}

// Words of the lighting block a view pass changes (slot offset / 4 + word).
#define VIEW_LIGHTING_FOG 0u
#define VIEW_LIGHTING_AERIAL 40u
#define VIEW_LIGHTING_CLUSTERS 48u
#define VIEW_LIGHTING_DECALS 60u
#define VIEW_LIGHTING_AMBIENT 64u
#define VIEW_LIGHTING_REFLECTION 72u
#define VIEW_LIGHTING_CLOUDS 80u
#define VIEW_LIGHTING_SHADOW 192u
#define VIEW_LIGHTING_CLOUD_SHADOW 288u
#define VIEW_LIGHTING_AO 300u
#define VIEW_LIGHTING_EXPOSURE 320u

// Overwrites the lights, exposure and ambient in a view's copies of the two blocks with the
// caller's own, and turns off the frame's environment, shadows, cloud shadow and fog. Both
// pointers must be to copies, not to the frame's blocks.
void renderer_view_lighting_apply(u32* scene, u32* lighting, const RendererViewLighting* l) {
    const f32 stops = exp2f(l->ev100);
    // Each step of ev100 halves the exposure: ev100 0 gives 0.833, ev100 3 gives 0.833 / 8 =
    // 0.104.
    const f32 exposure = 0.8333333f / stops;
    const u32 count = l->light_count < 4 ? l->light_count : 4;
    scene[RENDERER_SCENE_WORD_VIEW_MODE] = 0;
    scene[RENDERER_SCENE_WORD_LIGHT_COUNT] = count;
    memcpy(&scene[RENDERER_SCENE_WORD_EXPOSURE], &exposure, 4);
    for (u32 i = 0; i < count; ++i) {
        const RendererViewLighting::Light* src = &l->lights[i];
        const vec3 d = src->direction;
        const f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        // A zero direction stays zero instead of dividing by zero and spreading NaN through the
        // lighting.
        const f32 k = len > 0.0f ? 1.0f / len : 0.0f;
        // Eight words for each light: unit direction, a zero, linear colour, then the intensity.
        // The intensity is already divided by 2^ev100, just as the ambient below is already
        // multiplied by the exposure.
        const f32 words[8] = {d.x * k,
                              d.y * k,
                              d.z * k,
                              0.0f,
                              renderer_srgb_to_linear(src->color.x),
                              renderer_srgb_to_linear(src->color.y),
                              renderer_srgb_to_linear(src->color.z),
                              src->intensity * 0.26525822f / stops};
        memcpy(&scene[RENDERER_SCENE_WORD_LIGHTS + 8 * i], words, sizeof words);
    }
    const f32 ambient[4] = {renderer_srgb_to_linear(l->ambient_color.x), renderer_srgb_to_linear(l->ambient_color.y),
                            renderer_srgb_to_linear(l->ambient_color.z), l->ambient_intensity * exposure};
    memcpy(&scene[RENDERER_SCENE_WORD_AMBIENT], ambient, sizeof ambient);
    // Shaders get the reciprocal too: at ev100 0 it is 1 / 0.833 = 1.2.
    const f32 inverse = 1.0f / exposure;
    lighting[VIEW_LIGHTING_EXPOSURE] = 0;
    memcpy(&lighting[VIEW_LIGHTING_EXPOSURE + 1], &inverse, 4);
    const i32 none = -1;
    memcpy(&lighting[VIEW_LIGHTING_AMBIENT], &none, 4);
    // Words 1 to 3 of the ambient slot. The last of them is byte 268, the kAmbientSh word, so the
    // sky harmonics go off together with the cube.
    memset(&lighting[VIEW_LIGHTING_AMBIENT + 1], 0, 3 * 4);
    // Word 192 + 86 = 278 is byte 1112, the cascade count that renderer_lit_terms tests. Zero
    // means no shadows.
    lighting[VIEW_LIGHTING_SHADOW + 86] = 0;
    lighting[VIEW_LIGHTING_CLOUD_SHADOW + 3] = 0;
    lighting[VIEW_LIGHTING_FOG + 6] = 0;
}

// Compares the matrices byte for byte, so a view counts as the main one if it was built from the
// very same values, not merely close ones.
b32 renderer_is_main_view(Renderer* r, const RendererView* view) {
    const RendererView* main = &r->settings->main_view;
    return !memcmp(&view->view_proj_jittered, &main->view_proj_jittered, sizeof(mat4)) &&
           !memcmp(&view->view_proj, &main->view_proj, sizeof(mat4));
}

// Builds the scene and lighting blocks for one view from copies of the frame's, so the frame's own
// blocks are not changed. The result is allocated from uniform memory for this call and is not
// cached.
RendererViewUniforms renderer_view_pass_uniforms(Renderer* r, const RendererDrawInstancesDesc* d) {
    const RendererView* view = d->view;
    RendererFrameSettings* s = r->settings;
    u32 scene[RENDERER_SCENE_BLOCK_BYTES / 4];
    memcpy(scene, s->scene, sizeof scene);
    renderer_scene_write_matrix(scene, 0, &view->view_proj_jittered);
    renderer_scene_write_matrix(scene, 16, &view->view);
    renderer_scene_write_matrix(scene, 32, &view->view_proj);
    renderer_scene_write_matrix(scene, 48, &view->prev_view_proj);
    // Word 64 follows the four 16-word matrices written above.
    memcpy(&scene[64], &view->position, 12);
    scene[RENDERER_SCENE_WORD_LOD_BIAS] = 0;
    scene[RENDERER_SCENE_WORD_SIZE] = view->width;
    scene[RENDERER_SCENE_WORD_SIZE + 1] = view->height;
    memcpy(&scene[RENDERER_SCENE_WORD_PLANES], &view->near_plane, 4);
    memcpy(&scene[RENDERER_SCENE_WORD_PLANES + 1], &view->far_plane, 4);
    scene[RENDERER_SCENE_WORD_SAMPLES] = 1;  // the view passes draw single-sampled targets
    // The override matrices are set to this view's own, so instances that use a projection
    // override are drawn with the view's projection and not the one meant for the frame.
    memcpy(&scene[RENDERER_SCENE_WORD_OVERRIDE], &scene[0], 64);
    memcpy(&scene[RENDERER_SCENE_WORD_OVERRIDE + 16], &scene[32], 64);
    memcpy(&scene[RENDERER_SCENE_WORD_OVERRIDE + 32], &scene[48], 64);
    // The 2.0 and the two 1.0 values match what renderer_settings_init stores for "no projection
    // override".
    const f32 params[8] = {2.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    memcpy(&scene[RENDERER_SCENE_WORD_OVERRIDE_PARAMS], params, sizeof params);
    if (!renderer_is_main_view(r, view)) {  // no scene-copy or frame depth of its own to sample
        scene[RENDERER_SCENE_WORD_OTHER_VIEW] = 1;
        // Shaders may still sample these two slots, so they get a black texture and the default
        // target's depth rather than the main view's images.
        scene[RENDERER_SCENE_WORD_COPY_DEPTH] = gpu_get_texture_srv_index(renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK));
        scene[RENDERER_SCENE_WORD_DEPTH] = gpu_get_texture_srv_index(gpu_get_render_target_depth_texture(r->default_depth));
    }
    if (d->no_ambient_input) scene[RENDERER_SCENE_WORD_AMBIENT + 3] = 0;

    renderer_lighting_uniforms(r);  // the frame's block, current
    u32 lighting[RENDERER_LIGHTING_BLOCK_BYTES / 4];
    // Has to come after the call above, which may rebuild s->lighting.
    memcpy(lighting, s->lighting, sizeof lighting);
    const i32 none = -1;
    memcpy(&lighting[VIEW_LIGHTING_AO], &none, 4);
    lighting[VIEW_LIGHTING_REFLECTION] = 0;
    // Byte 192 + 28 = 220, the kClusterWords value; zero turns the clustered lights off. The
    // neighbouring lines do the same for other terms: decals + 2 is byte 248 and clouds + 109 is
    // byte 756, both also read by renderer_lit_terms.
    lighting[VIEW_LIGHTING_CLUSTERS + 7] = 0;
    lighting[VIEW_LIGHTING_DECALS + 2] = 0;
    lighting[VIEW_LIGHTING_AERIAL + 3] = 0;
    lighting[VIEW_LIGHTING_CLOUDS + 109] = 0;
    lighting[VIEW_LIGHTING_FOG + 7] = 0;
    // Fog words 8 to 23 take this view's inverse rotation and words 24 to 26 its forward
    // direction, because the frame's values belong to the main camera.
    memcpy(&lighting[VIEW_LIGHTING_FOG + 8], view->inv_view_proj_rotation.m, 64);
    memcpy(&lighting[VIEW_LIGHTING_FOG + 24], &view->forward, 12);
    if (d->no_shadow_input) lighting[VIEW_LIGHTING_SHADOW + 86] = 0;
    if (d->no_ambient_input) {
        memcpy(&lighting[VIEW_LIGHTING_AMBIENT], &none, 4);
        // Clears the remaining seven words of the 32-byte ambient slot.
        memset(&lighting[VIEW_LIGHTING_AMBIENT + 1], 0, 7 * 4);
        lighting[VIEW_LIGHTING_FOG + 6] = 0;
    }

    RendererViewUniforms u = {};
    void* cpu = nullptr;
    // Comes last on purpose: the caller's lights and ambient must win over the frame's values and
    // over the ambient cleared by no_ambient_input.
    if (d->lighting) renderer_view_lighting_apply(scene, lighting, d->lighting);
    u.scene = gpu_alloc_uniforms(sizeof scene, &cpu);
    if (cpu) memcpy(cpu, scene, sizeof scene);
    // Reset so the second check cannot pass on the pointer left by the first allocation.
    cpu = nullptr;
    u.lighting = gpu_alloc_uniforms(sizeof lighting, &cpu);
    if (cpu) memcpy(cpu, lighting, sizeof lighting);
    return u;
}

// Hashes the parts of a target layout that a pipeline depends on. `kind` keeps depth, row and
// no-colour variants of one layout apart, and 0 samples hash like 1. With two colour targets, 5 +
// 2 words, or 28 bytes, are hashed.
u64 renderer_layout_hash(const RendererTargetLayout* l, u32 kind) {
    const u32 colors = l->color_count < RENDERER_LAYOUT_MAX_COLORS ? l->color_count : RENDERER_LAYOUT_MAX_COLORS;
    u32 words[5 + RENDERER_LAYOUT_MAX_COLORS] = {kind, l->color_count, l->sample_count ? l->sample_count : 1u,
                                                 l->depth_enabled, l->depth_format};
    for (u32 i = 0; i < colors; ++i) words[5 + i] = l->color_formats[i];
    return fnv1a64_bytes(words, (5 + colors) * 4);
}

// Adapts a pipeline description to the target layout while leaving its shaders and other state
// alone. A nonzero variant keeps the colour formats but stops colour writes.
void renderer_pipeline_desc_apply_layout(GpuPipelineDesc* d, const RendererTargetLayout* l, u32 variant) {
    const u32 colors = l->color_count < RENDERER_LAYOUT_MAX_COLORS ? l->color_count : RENDERER_LAYOUT_MAX_COLORS;
    d->color_attachment_count = colors;
    for (u32 i = 0; i < colors; ++i) d->color_formats[i] = l->color_formats[i];
    d->sample_count = l->sample_count ? l->sample_count : 1;
    d->no_depth = !l->depth_enabled;
    if (l->depth_enabled) {
        d->depth_format = l->depth_format;
    } else {
        // This back end names a pipeline's depth by its test: without a depth target there is none.
        d->depth_test = 0;
        d->depth_write = 0;
    }
    d->color_write_disabled = variant != 0 || colors == 0;
    for (u32 i = 0; i < d->texture_binding_count; ++i)
        if (d->texture_bindings[i].stage & GPU_STAGE_VERTEX) d->vs_uses_bindless = 1;
}

GpuPipeline renderer_default_depth_pipeline(Renderer* r) {
    RendererVisibility* v = r->visibility;
    const u64 key = renderer_layout_hash(&r->view_pass.layout, RENDERER_LAYOUT_KIND_DEPTH);
    const RendererPipelineTargetVariant* cached = renderer_target_variant_find(v->depth_variants, v->depth_variant_count, key);
    if (cached) return cached->pipeline;
    GpuPipelineDesc d = *standard_static_depth_desc();
    renderer_pipeline_desc_apply_layout(&d, &r->view_pass.layout, 1);
    // Set after the layout is applied, since that step clears test and write when the layout has
    // no depth. GREATER keeps the larger depth value, so nearer surfaces are the ones with larger
    // depth.
    d.depth_test = 1;
    d.depth_write = 1;
    d.depth_compare = GPU_COMPARE_GREATER;
    const GpuPipeline made = gpu_make_pipeline_counted(&d);
    // Stored whatever its status, so a pipeline that is still compiling is found again by key
    // rather than made a second time.
    renderer_target_variant_push(&r->allocator, {&v->depth_variants, &v->depth_variant_count, &v->depth_variant_capacity},
                                 key, made);
    return made;
}

// Returns the row's pipeline for the open pass's layout, making it on first use. A missing row or
// description gives an empty pipeline, which the callers' readiness checks then reject.
GpuPipeline renderer_pipeline_for_layout(Renderer* r, u32 pipeline_row, u32 variant) {
    RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    if (!row || !row->desc) return GpuPipeline{};
    const u64 key = renderer_layout_hash(&r->view_pass.layout,
                                         variant ? RENDERER_LAYOUT_KIND_ROW_NO_COLOR : RENDERER_LAYOUT_KIND_ROW);
    const RendererPipelineTargetVariant* cached = renderer_target_variant_find(row->variants, row->variant_count, key);
    if (cached) return cached->pipeline;
    // Works on a copy, because the row's description is the base for every other layout as well.
    GpuPipelineDesc d = *row->desc;
    renderer_pipeline_desc_apply_layout(&d, &r->view_pass.layout, variant);
    const GpuPipeline made = r->pipelines.make_pipeline(&d);
    renderer_target_variant_push(r->pipelines.allocator, {&row->variants, &row->variant_count, &row->variant_capacity},
                                 key, made);
    return made;
}

// The pipeline a sorted item draws with: the shared depth pipeline, the override row's own, or the
// row's variant for the open pass's layout.
static GpuPipeline item_pipeline(Renderer* r, const RendererDrawItem* it, u32 mode) {
    // A negative row marks the shared depth pipeline, so it must be tested before the row is used
    // as an index.
    if (it->row < 0) return renderer_default_depth_pipeline(r);
    if (mode == RENDERER_DRAW_OVERRIDE) {
        const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, (u32)it->row);
        return row ? row->pipeline : GpuPipeline{};
    }
    return renderer_pipeline_for_layout(r, (u32)it->row, it->variant);
}

// Draws the sorted runs; pipelines, uniform blocks and bindings are applied again only where the
// pipeline row or variant, the material or its binding identities change.
static void draw_runs(Renderer* r, const RendererDrawInstancesDesc* d, const RendererDrawItem* items,
                      const RendererDrawRun* runs, u32 run_count) {
    RendererVisibility* v = r->visibility;
    b32 applied = 0;
    i32 bound_row = 0;
    u32 bound_variant = 0;
    u64 bound_material = 0, bound_binding = 0, bound_ext = 0;
    for (u32 k = 0; k < run_count; ++k) {
        const RendererDrawItem* it = &items[runs[k].first_item];
        if (it->slot >= v->view_identity_count) continue;
        const GpuPipeline pipeline = item_pipeline(r, it, d->mode);
        // Skipping here leaves the bound state untouched, so the next run compares against what is
        // really applied.
        if (gpu_pipeline_status(pipeline) != GPU_PIPELINE_READY) continue;  // still compiling
        // `applied` is needed because bound_row starts at 0, which is also a valid row; without it
        // a first item in row 0 would draw with no pipeline applied.
        const b32 changed = !applied || it->row != bound_row || it->variant != bound_variant;
        if (changed) {
            gpu_apply_pipeline(pipeline);
            applied = 1;
            bound_row = it->row;
            bound_variant = it->variant;
        }
        if (it->row < 0) {
            // The shared depth pipeline uses no material, so its inputs depend on the pipeline
            // alone.
            if (changed) {
                renderer_apply_scene_uniforms(r, 0);
                renderer_apply_depth_tables(r);
            }
        } else {
            const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, (u32)it->row);
            const RendererMaterial* m = renderer_material_shared(&r->materials, it->material);
            if (changed || it->material != bound_material) {
                renderer_apply_shared_uniforms(r, row);
                renderer_apply_draw_params(row, m);
            }
            const u64 binding = m ? renderer_material_binding_id(m) : 0, ext = m ? renderer_material_ext_binding_id(m) : 0;
            // Different materials can share binding identities; then their uniforms are applied
            // again but the buffers and textures stay bound.
            if (changed || binding != bound_binding || ext != bound_ext) {
                GpuBindings bindings = {};
                bindings.index_buffer = renderer_geometry_index_buffer(r);
                bindings.index_format = GPU_INDEX_FORMAT_U16;
                renderer_resolve_storage_buffers(&r->pipelines, row, m, &bindings);
                renderer_material_fill_textures(row, m, &bindings);
                gpu_apply_bindings(&bindings);
            }
            // The shared depth branch does not update these. That is sound because going back to a
            // row sets `changed`, which applies everything again.
            bound_material = it->material;
            bound_binding = binding;
            bound_ext = ext;
        }
        // A run is consecutive slots: through the identity indices its first slot is its base.
        const u32 base = it->slot;
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(it->index_count, runs[k].count, it->first_index, 0);
    }
}

// Entry point for view passes: must run on the main thread inside the draw-frame callback with a
// pass open. It builds, sorts and joins the items, then draws them with the view's uniforms in
// place.
void renderer_draw_instances(Renderer* r, const RendererDrawInstancesDesc* d) {
    QV_ASSERT_MSG(is_main_thread() && r->view_pass.in_draw_frame, RENDERER_MSG_DRAW_INSTANCES_CALLER);
    RendererVisibility* v = r->visibility;
    if (!r->view_pass.open) {
        if (!v->view_draw_logged) QV_ERROR("rendering", RENDERER_MSG_DRAW_INSTANCES_NO_PASS);
        // One flag covers both errors in this function, so after either has been logged the other
        // stays silent too.
        v->view_draw_logged = 1;
        return;
    }
    if (!d || !d->view || !d->instances || !d->instance_count) return;
    if (d->mode == RENDERER_DRAW_OVERRIDE && renderer_override_row(r, d->override_pipeline) < 0) {
        if (!v->view_draw_logged) QV_ERROR("rendering", RENDERER_MSG_DRAW_INSTANCES_NO_OVERRIDE);
        v->view_draw_logged = 1;
        return;
    }
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    // Material mode can write several items for an instance, while the depth and override modes
    // write at most one.
    const u32 per = d->mode == RENDERER_DRAW_MATERIALS ? RENDERER_MAX_PASSES_PER_INSTANCE : 1;
    RendererDrawItem* items =
        (RendererDrawItem*)arena_push(scope.arena, (u64)d->instance_count * per * sizeof(RendererDrawItem), 16, 0);
    const u32 n = renderer_draw_items_build(r, d, items);
    if (n) {
        renderer_sort_draw_items(items, n);
        RendererDrawRun* runs = (RendererDrawRun*)arena_push(scope.arena, (u64)n * sizeof(RendererDrawRun), 16, 0);
        const u32 run_count = renderer_draw_item_runs(items, n, runs);
        const RendererViewUniforms uniforms = renderer_view_pass_uniforms(r, d);
        // Points at a local variable, so it must be cleared again before this block ends. While it
        // is set, the shared uniform functions bind this view's blocks.
        r->settings->view_uniforms = &uniforms;
        const GpuBuffer frame_indices = r->pipelines.buffers[MAT_SRV_INSTANCE_INDICES];
        // Shaders read the instance slot through this index buffer. With the identity contents,
        // entry n is n, so base slot 40 and three instances reach slots 40, 41 and 42. The frame's
        // buffer is put back after the draws.
        r->pipelines.buffers[MAT_SRV_INSTANCE_INDICES] = gpu_staged_buffer_handle(&v->view_identity);
        draw_runs(r, d, items, runs, run_count);
        r->pipelines.buffers[MAT_SRV_INSTANCE_INDICES] = frame_indices;
        r->settings->view_uniforms = nullptr;
    }
    arena_temp_end(&scope);
}

// Tells whether the material pipelines for these instances are ready for a given layout. Asking
// also makes the missing ones, so calling it ahead of a pass starts their compilation. Planes are
// ignored, so instances outside the view count too.
b32 renderer_draw_instances_ready(Renderer* r, const RendererTargetLayout* layout, const RendererDrawInstancesDesc* d) {
    QV_ASSERT_MSG(is_main_thread() && !r->view_pass.open, RENDERER_MSG_DRAW_READY_CALLER);
    // With nothing to draw there is nothing to wait for.
    if (!d || !d->instances) return 1;
    const RendererTargetLayout saved = r->view_pass.layout;
    // renderer_pipeline_for_layout takes the layout from view_pass, so it is swapped in for the
    // loop and restored before returning. This is why no pass may be open.
    r->view_pass.layout = *layout;
    RendererGeometry* g = r->geometry;
    const u8 mask = d->view_mask ? d->view_mask : 1;
    auto ready = [r](u32 row) { return gpu_pipeline_status(renderer_pipeline_for_layout(r, row, 0)) == GPU_PIPELINE_READY; };
    // The loop goes on after the first pipeline that is not ready, so one call requests all of
    // them instead of one per call.
    b32 all = 1;
    for (u32 i = 0; i < d->instance_count; ++i) {
        const RendererInstance* inst = renderer_instance_get(g, d->instances[i]);
        if (!inst || !(inst->flags & RENDERER_INSTANCE_VISIBLE) || !(inst->mask & mask)) continue;
        const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, inst->draw_template);
        if (!t || inst->draw_template >= r->templates.count) continue;
        const u8 passes = inst->pass_mask;
        if ((passes & 1) && !ready(t->pipeline_row)) all = 0;
        const RendererMaterial* m = t->extra_passes ? renderer_material_shared(&r->materials, t->material) : nullptr;
        for (u32 l = 0; m && (passes & 0xFEu) && l < m->extra_pass_count; ++l)
            if ((passes & (2u << l)) && !ready(m->extra_pipeline[l])) all = 0;
    }
    r->view_pass.layout = saved;
    return all;
}
