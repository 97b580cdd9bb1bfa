// The renderer's shadow passes: fit through the provider, caster collection into shadow buckets,
// the static-cache rebuild, the restore of the atlas and the caster draws.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_instance_batch.h"
#include "qv/src/engine/rendering/renderer_instances.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/lib/memory.h"

namespace {

// One collected caster value on its way into its bucket's range.
struct ShadowEntry {
    // Packs the draw-data slot above a four-bit view index, `slot << 4 | view`: slot 37 in view 2
    // becomes 594. The slot therefore has 28 bits to live in.
    u32 value;
    u16 table;  // static * 4 + view table
    // Index into the buckets of the table named by `table`. The second pass of the collection uses
    // the pair to find the range the value belongs to.
    u16 bucket;
};

// With one pass, the views share table 0 and are told apart by the low bits of the value alone, so
// a caster seen by three views adds three values to the same bucket.
u32 table_view(const RendererShadowFrame* f, u32 view) { return f->one_pass ? 0u : view; }

// The table a (view, static) key lives in: view 0's when one pass draws every view.
RendererDrawBuckets* shadow_table(RendererShadowFrame* f, u32 view, u32 static_flag) {
    return &f->tables[static_flag ? 1 : 0][table_view(f, view & 3u)];
}

// Rectangles are half-open, so a zeroed one is empty. That is why clearing `dirty` with memset
// means that nothing was touched.
b32 rect_empty(const RendererShadowRect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

// An empty rectangle is the neutral element on either side. Without the two early returns, a
// zeroed `into` would drag the result to the corner 0,0. Example: empty with {100,200,150,260}
// gives the latter, and adding {120,180,170,220} then gives {100,180,170,260}.
void rect_union(RendererShadowRect* into, const RendererShadowRect& r) {
    if (rect_empty(r)) return;
    if (rect_empty(*into)) {
        *into = r;
        return;
    }
    if (r.x0 < into->x0) into->x0 = r.x0;
    if (r.y0 < into->y0) into->y0 = r.y0;
    if (r.x1 > into->x1) into->x1 = r.x1;
    if (r.y1 > into->y1) into->y1 = r.y1;
}

// A viewport is x, y, width, height and a depth range, while a rectangle holds its end corner:
// {1024, 0, 1024, 1024, 0, 1} becomes {1024, 0, 2048, 1024}.
RendererShadowRect whole_viewport(const f32 v[6]) {
    return RendererShadowRect{(i32)v[0], (i32)v[1], (i32)(v[0] + v[2]), (i32)(v[1] + v[3])};
}

// Min goes to out[0..2] and max to out[3..5], the flat form the plane and cascade tests take. Two
// copies keep padding between the two vectors out of the result.
void bounds_of(const aabb* box, f32 out[6]) {
    memcpy(out, &box->min, 12);
    memcpy(out + 3, &box->max, 12);
}

// Overrides whatever the shader's description says about targets, so the result writes depth
// alone. Casters keep the greater depth value; the clear and restore pipelines need ALWAYS,
// because they must replace a stored depth whether it is larger or smaller.
GpuPipeline make_pipeline(GpuPipelineDesc d, u32 format, b32 depth_always) {
    d.color_attachment_count = 0;
    d.color_write_disabled = 1;
    d.sample_count = 1;
    d.depth_format = format;
    d.depth_test = d.depth_write = 1;
    d.depth_compare = depth_always ? GPU_COMPARE_ALWAYS : GPU_COMPARE_GREATER;
    d.cull_mode = GPU_CULL_NONE;
    return gpu_make_pipeline_counted(&d);
}

void ensure_pipelines(RendererShadowFrame* f, u32 format) {
    // The three pipelines are made and destroyed together, so the default one's handle answers for
    // them all. They are made again only when the provider's atlas depth format changes.
    if (gpu_handle_generation(gpu_pipeline_id(f->default_pipeline)) && f->pipeline_format == format) return;
    if (gpu_handle_generation(gpu_pipeline_id(f->default_pipeline))) gpu_destroy_pipeline_counted(f->default_pipeline);
    if (gpu_handle_generation(gpu_pipeline_id(f->clear_pipeline))) gpu_destroy_pipeline_counted(f->clear_pipeline);
    if (gpu_handle_generation(gpu_pipeline_id(f->restore_pipeline))) gpu_destroy_pipeline_counted(f->restore_pipeline);
    GpuPipelineDesc d = f->one_pass ? *standard_shadow_views_desc() : *standard_shadow_desc();
    // Must agree with set_view_viewports, which sets four viewports however many views are in use.
    if (f->one_pass) d.viewport_count = 4;
    // Casters beyond the near or far end of a view's depth range are then not clipped away, so an
    // object between the light and the fitted volume can still cast its shadow.
    d.depth_clip_disable = 1;
    // Negative because the depth test keeps the greater value: the bias lowers the depth written
    // for steep surfaces, which weakens self-shadowing. The clear and restore pipelines go without
    // it, as they must write exact depths.
    d.slope_scaled_depth_bias = -3.4f;
    f->default_pipeline = make_pipeline(d, format, 0);
    f->clear_pipeline = make_pipeline(*shadow_clear_desc(), format, 1);
    f->restore_pipeline = make_pipeline(*shadow_restore_desc(), format, 1);
    f->pipeline_format = format;
}

// Made on first use and kept in the renderer's arena. `one_pass` is settled here once, since the
// table layout, the pipeline description and the draw loop must agree on it for the life of the
// state.
RendererShadowFrame* frame_state(Renderer* r) {
    if (r->shadow_frame) return r->shadow_frame;
    RendererShadowFrame* f = (RendererShadowFrame*)arena_push(r->arena, sizeof(RendererShadowFrame), 64, 1);
    f->one_pass = gpu_supports_viewport_index();
    for (auto& row : f->tables)
        for (RendererDrawBuckets& t : row) renderer_draw_buckets_init(&t, &r->allocator);
    r->shadow_frame = f;
    return f;
}

void ensure_indices(Renderer* r, RendererShadowFrame* f) {
    if (f->indices_made) return;
    // Room for one value per caster and view, with four views at most: 1000 casters give 4000
    // values.
    const u32 n = r->desc.max_shadow_caster_instances * 4u;
    f->value_capacity = n;
    GpuStreamBufferDesc d = {};
    d.kind = 2;
    d.stride = 4;
    // A limit of 0 still makes a buffer of one element, so there is a handle to bind.
    // `value_capacity` stays 0, so the collection accepts no values.
    d.count = n ? n : 1;
    d.allocator = &r->allocator;
    d.name = "renderer: shadow indices";
    gpu_stream_buffer_create(&f->indices, &d);
    f->values = (u32*)arena_push(r->arena, (u64)d.count * 4, 16, 0);
    f->entries = arena_push(r->arena, (u64)d.count * sizeof(ShadowEntry), 16, 0);
    f->indices_made = 1;
    // Publishes the handle in the shared buffer table, from which shadow_tables takes it. Bindings
    // for the frame must therefore be built after this has run.
    r->pipelines.buffers[MAT_SRV_SHADOW_INDICES] = gpu_stream_buffer_handle(&f->indices);
}

// The direction of the first shadow-casting directional light; invalid without one.
RendererMainLight shadow_light(const Renderer* r) {
    RendererMainLight m = {};
    const RendererFrameSettings* s = r->settings;
    // A negative index means that no light casts shadows, and one past the light count is treated
    // the same way. The result then stays zeroed with `valid` 0.
    if (s->shadow_light < 0 || (u32)s->shadow_light >= s->light_count) return m;
    m.valid = 1;
    // Lights lie in the scene block in records of 8 words, the direction in the first three: light
    // 2 starts 16 words after the first one.
    memcpy(m.direction, &s->scene[RENDERER_SCENE_WORD_LIGHTS + 8u * (u32)s->shadow_light], 12);
    memcpy(m.color, s->light_color[s->shadow_light], 12);
    m.intensity = s->light_intensity[s->shadow_light];
    return m;
}

// Entries past the view count stay zero, as does the light direction when there is no valid light.
ShadowPassParams pass_params(const Renderer* r, const RendererShadowFrame* f) {
    ShadowPassParams p = {};
    const RendererShadowViews* v = &f->views;
    for (u32 j = 0; j < v->view_count && j < 4; ++j) {
        renderer_scene_write_matrix((u32*)p.view_proj[j], 0, &v->view_proj[j]);  // rows first, as the scene block
        memcpy(p.bias[j], &v->bias[j], 16);
    }
    const RendererMainLight l = shadow_light(r);
    if (l.valid) memcpy(p.light_direction, l.direction, 12);
    return p;
}

// Every view's viewport for the one-pass pipeline (views past the count repeat view 0's).
void set_view_viewports(const RendererShadowViews* v) {
    GpuViewport vp[4];
    // Copies the six floats of a view's viewport straight over the GpuViewport from `x` on, so the
    // two layouts must stay in step.
    for (u32 j = 0; j < 4; ++j) memcpy(&vp[j].x, v->viewport[j < v->view_count ? j : 0], sizeof vp[j]);
    gpu_set_viewports(vp, 4);
}

// Loads the depth instead of clearing it, because passes build on each other: casters are drawn
// over a restored atlas or over freshly cleared tiles.
void begin_on(GpuRenderTarget target) {
    GpuPassDesc p = {};
    p.render_target = target;
    p.load_depth = 1;
    gpu_begin_pass(&p);
}

// The geometry tables and the shadow indices the default shadow pipeline reads, for either
// binding form.
template <typename B>
B shadow_tables(Renderer* r) {
    // One template serves both binding structs because they name these fields alike. A table added
    // to one shader form must be added to the other as well.
    const GpuBuffer* t = r->pipelines.buffers;
    B b = {};
    b.index_buffer = renderer_geometry_index_buffer(r);
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.draw_data = t[MAT_SRV_DRAW_DATA];
    b.instance_indices = t[MAT_SRV_INSTANCE_INDICES];
    b.vertex_data = t[MAT_SRV_VERTEX_DATA];
    b.material_data_fs = t[MAT_SRV_MATERIAL_DATA];
    b.transforms = t[MAT_SRV_TRANSFORMS];
    b.bone_palette = t[MAT_SRV_BONE_DATA];
    b.shadow_indices = t[MAT_SRV_SHADOW_INDICES];
    return b;
}

// The default shadow pipeline's bindings of this frame.
void base_bindings(Renderer* r, GpuBindings* out) {
    // The per-binding form has an albedo slot that must hold a texture, so the default white one
    // fills it. The set is built once a frame and shared by the buckets on the default row.
    if (gpu_bindless_supported()) {
        standard_shadow_bindings(out, shadow_tables<standard_shadow_Bindings>(r));
    } else {
        standard_shadow_per_binding_Bindings b = shadow_tables<standard_shadow_per_binding_Bindings>(r);
        b.albedo = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE);
        standard_shadow_per_binding_bindings(out, b);
    }
}

// Applies a bucket's pipeline with the frame's blocks and its bindings; 0 when it cannot draw.
b32 bind_bucket(const RendererShadowPassContext* ctx, const RendererDrawBucket* b, GpuBindings* scratch) {
    Renderer* r = ctx->renderer;
    RendererPipelineRecord* row = nullptr;
    if (b->pipeline == RENDERER_SHADOW_DEFAULT_ROW) {
        const GpuPipeline pipeline = r->shadow_frame->default_pipeline;
        // A pipeline that is not ready yet makes the bucket sit out this frame instead of stopping
        // the pass.
        if (gpu_pipeline_status(pipeline) != GPU_PIPELINE_READY) return 0;
        gpu_apply_pipeline(pipeline);
        // The default pipeline has fixed slots, scene in 0 and shadow parameters in 1. A
        // material's own row declares its slots, so below the shadow block goes wherever the row
        // has the MAT_UB_SHADOW_PASS semantic.
        renderer_apply_scene_uniforms(r, 0);
        gpu_apply_uniform_data(1, &ctx->params, sizeof ctx->params);
    } else {
        row = renderer_pipeline_row(&r->pipelines, b->pipeline);
        if (!row || gpu_pipeline_status(row->pipeline) != GPU_PIPELINE_READY) return 0;
        gpu_apply_pipeline(row->pipeline);
        renderer_apply_shared_uniforms(r, row);
        for (u32 i = 0; i < row->ub_count; ++i)
            if (row->ub_semantics[i] == MAT_UB_SHADOW_PASS)
                gpu_apply_uniform_data(row->ub_bindings[i], &ctx->params, sizeof ctx->params);
    }
    // Null means that the row or the material could not be found. The bucket is then skipped, like
    // one whose pipeline is not ready.
    const GpuBindings* bindings = renderer_shadow_bucket_bindings(r, b->pipeline, b->material, &ctx->base_bindings, scratch);
    if (!bindings || !gpu_apply_bindings(bindings)) return 0;
    if (row) renderer_apply_draw_params(row, renderer_material_shared(&r->materials, b->material));
    return 1;
}

// Draws the buckets of one table (inside an open pass); the number of values drawn.
u32 draw_table(const RendererShadowPassContext* ctx, const RendererDrawBuckets* t) {
    GpuBindings scratch;
    // The start values are meant to match no bucket, so that the first one with values goes
    // through bind_bucket.
    u32 bound_row = RENDERER_NO_PIPELINE - 1u;
    u64 bound_binding = ~0ull;
    b32 ready = 0;
    u32 drawn = 0;
    for (u32 k = 0; k < t->count; ++k) {
        const RendererDrawBucket* b = &t->buckets[k];
        if (!b->count) continue;
        // State is applied only when the pipeline or the binding key changes. A failed bind is
        // remembered too: later buckets in a run with the same pair are skipped through `ready`
        // without another try.
        if (b->pipeline != bound_row || b->binding_key != bound_binding) {
            ready = bind_bucket(ctx, b, &scratch);
            bound_row = b->pipeline;
            bound_binding = b->binding_key;
        }
        if (!ready) continue;
        // The push constant tells the shader where the bucket's values start in the shadow index
        // buffer. One instanced draw then covers the bucket, with one instance per value.
        const u32 first = b->first;
        gpu_set_push_constants(&first, 4);
        gpu_draw_indexed(b->key2, b->count, b->key1, 0);
        drawn += b->count;
    }
    return drawn;
}

// Copies rectangles of the static depth into the atlas, one draw per rectangle.
u32 restore_rects(RendererShadowFrame* f, GpuRenderTarget atlas, GpuTexture cache, const RendererShadowRect* rects,
                  u32 count, vec2 size) {
    // Returns 0 when there is nothing to copy or the pipeline is not ready, and in both cases
    // leaves the list in `restored` as it was.
    if (!count || gpu_pipeline_status(f->restore_pipeline) != GPU_PIPELINE_READY) return 0;
    begin_on(atlas);
    gpu_apply_pipeline(f->restore_pipeline);
    shadow_restore_Bindings b = {};
    b.cache = cache;
    shadow_restore_apply_bindings(b);
    for (u32 i = 0; i < count; ++i) {
        const RendererShadowRect& q = rects[i];
        f->restored[i] = q;
        // The viewport confines the three-vertex draw to the rectangle, so neighbouring tiles keep
        // their depth.
        GpuViewport vp = {(f32)q.x0, (f32)q.y0, (f32)(q.x1 - q.x0), (f32)(q.y1 - q.y0), 0.0f, 1.0f};
        gpu_set_viewports(&vp, 1);
        // Offset and extent of the rectangle as fractions of the target, to read the cache at the
        // same place. Example: {1024, 0, 2048, 1024} in a 2048 x 2048 target gives 0.5, 0, 0.5,
        // 0.5.
        const f32 block[16] = {(f32)q.x0 / size.x, (f32)q.y0 / size.y, (f32)(q.x1 - q.x0) / size.x,
                               (f32)(q.y1 - q.y0) / size.y};
        gpu_apply_uniform_data(0, block, sizeof block);
        gpu_draw(3, 1);
    }
    gpu_end_pass();
    return count;
}

}  // namespace

// Besides the setting and a fit callback, the feature behind the provider must still be active.
// Otherwise its callbacks and targets are left alone for the frame.
b32 renderer_shadow_provider_ready(Renderer* r) {
    const RendererFrameSettings* s = r->settings;
    if (!r->desc.shadows_enabled || !s->shadow_provider.fit) return 0;
    const RendererFeatureSlot* slot = renderer_feature_slot(&r->features, s->shadow_provider_feature);
    return slot && slot->in_use && slot->active;
}

u32 renderer_shadow_cascade_mask(Renderer* r, const RendererInstanceBatch* b) {
    if (!r->desc.shadows_enabled || !b || !b->cast_shadows) return 0;
    // Only the low four bits name cascades, and none set means all of them: 0x12 gives 2, while 0
    // gives 15.
    const u32 m = b->shadow_cascades & 15u;
    return m ? m : 15u;
}

// Bit j of the result stands for view j, the convention of the other view masks here. Views past
// the count have bit 0.
u32 renderer_shadow_views_cull_box(const RendererShadowViews* v, const aabb* box) {
    f32 b[6];
    bounds_of(box, b);
    u32 mask = 0;
    for (u32 j = 0; j < v->view_count && j < 4; ++j)
        if (shadow_box_touches_planes(v->frustum[j], b)) mask |= 1u << j;
    return mask;
}

// Grows `rects[j]` by the pixels the box covers in view j, for the views in `mask`. It only adds,
// so the caller clears the rectangles before the first box of a frame.
void renderer_shadow_dirty_rects(const RendererShadowViews* v, const aabb* box, u32 mask, RendererShadowRect rects[4]) {
    const vec3 c = {0.5f * (box->min.x + box->max.x), 0.5f * (box->min.y + box->max.y), 0.5f * (box->min.z + box->max.z)};
    const vec3 h = {0.5f * (box->max.x - box->min.x), 0.5f * (box->max.y - box->min.y), 0.5f * (box->max.z - box->min.z)};
    for (u32 j = 0; j < v->view_count && j < 4; ++j) {
        if (!(mask & (1u << j))) continue;
        const f32* vp = v->viewport[j];
        const f32 x = vp[0], y = vp[1], w = vp[2], hh = vp[3];
        const f32* m = v->view_proj[j].m;
        RendererShadowRect q;
        // The centre and half-extent projection below holds only for an affine matrix, whose last
        // row is 0, 0, 0, 1. With any other matrix the whole tile counts as touched, which is
        // larger than needed but misses nothing.
        if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) {
            q = whole_viewport(vp);
        } else {
            const f32 cx = m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12];
            const f32 cy = m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13];
            // The absolute values add up the largest reach of the rotated box along the axis, so
            // eight corners need not be projected.
            const f32 ex = fabsf(m[0]) * h.x + fabsf(m[4]) * h.y + fabsf(m[8]) * h.z;
            const f32 ey = fabsf(m[1]) * h.x + fabsf(m[5]) * h.y + fabsf(m[9]) * h.z;
            // Maps -1..1 to pixels, rounds outward, adds a pixel on each side and clamps to the
            // tile. With cx 0, ex 0.25, w 1024 and x 0 the range 384..640 becomes 383..641. A box
            // beyond the tile's edge ends up with x1 <= x0, which rect_union ignores.
            q.x0 = (i32)fmaxf(floorf(((cx - ex) * 0.5f + 0.5f) * w + x) - 1.0f, x);
            q.x1 = (i32)fminf(ceilf(((cx + ex) * 0.5f + 0.5f) * w + x) + 1.0f, x + w);
            // Y runs the other way, with +1 at the top row. With cy 0.5, ey 0.25, hh 1024 and y 0
            // the range 128..384 becomes 127..385.
            q.y0 = (i32)fmaxf(floorf((1.0f - (cy + ey)) * 0.5f * hh + y) - 1.0f, y);
            q.y1 = (i32)fminf(ceilf((1.0f - (cy - ey)) * 0.5f * hh + y) + 1.0f, y + hh);
        }
        rect_union(&rects[j], q);
    }
}

u16 renderer_shadow_bucket_get(Renderer* r, u32 first_index, u32 index_count, u32 row, u32 view, u32 static_flag,
                               u64 material, u64 binding_id) {
    // Without shadow state there are no tables, and the caller gets RENDERER_BUCKET_NONE.
    // Otherwise the key goes through shadow_table, so with one pass the same mesh and binding
    // share a bucket across views.
    if (!r->shadow_frame) return RENDERER_BUCKET_NONE;
    RendererDrawBuckets* t = shadow_table(r->shadow_frame, view, static_flag);
    return renderer_draw_bucket_get(t, row, first_index, index_count, binding_id, material, 0, 0);
}

u16 renderer_shadow_bucket_find(Renderer* r, u32 first_index, u32 index_count, u32 row, u32 view, u32 static_flag,
                                u64 binding_id) {
    // Looks in the table renderer_shadow_bucket_get would use for the same view and static flag,
    // so the two agree in both pass modes.
    if (!r->shadow_frame) return RENDERER_BUCKET_NONE;
    return renderer_draw_bucket_find(shadow_table(r->shadow_frame, view, static_flag), row, first_index, index_count,
                                     binding_id);
}

void renderer_lod_row_set_shadow_byte(Renderer* r, const RendererModelInstance* mi, u32 row, u8 byte) {
    // A row past the end is ignored, and so is a handle that no longer leads to an instance.
    if (row >= mi->lod_count) return;
    const RendererModelLod* lod = &mi->lods[row];
    for (u32 k = 0; k < lod->mesh_count; ++k) {
        const u64* hs = (const u64*)lod->meshes[k].instances.items;
        for (u32 i = 0; i < lod->meshes[k].instances.count; ++i)
            if (RendererInstance* inst = renderer_get_instance(r, hs[i])) inst->shadow_lod = byte;
    }
}

// Picks a level of detail per shadow view and writes the outcome to the rows as a byte. Bits 0 to
// 3 name the views the row casts into, and 0x80 marks a row drawn for shadows alone.
// renderer_shadow_collect reads that byte from the instances.
void renderer_shadow_lod_select(Renderer* r, RendererModelInstance* mi, const RendererShadowViews* v, u32 mask,
                                f32 texel_scale) {
    const u32 n = mi->lod_count;
    // One row leaves no choice. The unsigned arithmetic on `n - 1` below also relies on this
    // return.
    if (n < 2) return;
    const u32 c = mi->current_lod;
    const vec3 e = {mi->world_bounds.max.x - mi->world_bounds.min.x, mi->world_bounds.max.y - mi->world_bounds.min.y,
                    mi->world_bounds.max.z - mi->world_bounds.min.z};
    const f32 radius = 0.5f * sqrtf(e.x * e.x + e.y * e.y + e.z * e.z);
    // Shadows use a row one or two steps past the one on screen, held to the last row. With 4
    // rows, a current row of 1 allows 2 to 3, and a current row of 3 allows only 3.
    const u32 lo = c + 1 < n - 1 ? c + 1 : n - 1, hi = c + 2 < n - 1 ? c + 2 : n - 1;
    u8 bytes[256] = {};
    const u32 rows = n < 256 ? n : 256;
    for (u32 i = 0; i < v->view_count && i < 4; ++i) {
        if (!(mask & (1u << i))) continue;
        // The bounding radius in shadow texels, divided by the output height so that it compares
        // with the coverage thresholds. Example: 1024 texels over 64 units, radius 2 and height
        // 1024 give 16 * 2 / 1024 = 0.03125. A view without a world size gives 0.
        const f32 metric = v->world_size[i] > 0.0f ? (f32)v->resolution[i] / v->world_size[i] * radius * texel_scale : 0.0f;
        u32 pick = 0;
        // Runs from the last row down and stops at the first threshold above the metric. Row 0 is
        // what remains when none is.
        for (u32 k = n - 1; k >= 1; --k)
            if (metric < mi->lods[k].switch_coverage) {
                pick = k;
                break;
            }
        const u32 prev = mi->shadow_lod_rows[i];
        // Hysteresis against flicker: going back to a lower row needs 5 % more than the old row's
        // threshold. With row 2 switching at 0.10, a metric of 0.102 keeps row 2 and 0.105 or more
        // lets it go. `prev < n` guards against a remembered row the model does not have.
        if (pick < prev && prev < n && metric < 1.05f * mi->lods[prev].switch_coverage) pick = prev;
        const u32 row = pick > lo ? (pick < hi ? pick : hi) : lo;
        mi->shadow_lod_rows[i] = (u8)row;
        if (row < rows) bytes[row] |= (u8)(1u << i);
    }
    for (u32 k = 0; k < rows; ++k) {
        u8 b = bytes[k];
        // The current row also takes the views outside `mask`, and unused rows return to 15.
        // Example: 4 rows, current row 0, mask 3, view 0 picking row 1 and view 1 picking row 2
        // give the bytes 0x0c, 0x81, 0x82 and 15.
        if (k == c) b |= (u8)(~mask & 15u);
        else if (b) b |= 0x80u;
        else b = 15;
        RendererModelLod* lod = &mi->lods[k];
        // Instances are touched only when the row's byte changes, so a model whose choice holds
        // costs no walk over its meshes.
        if (b == lod->shadow_lod) continue;
        const b32 newly_shadow_only = (b & 0x80u) && !(lod->shadow_lod & 0x80u);
        lod->shadow_lod = b;
        renderer_lod_row_set_shadow_byte(r, mi, k, b);
        if (newly_shadow_only) {
            // A row drawn for shadows alone follows the instance's transform and pose box from now on.
            model_row_push_transform(r, mi, k);
            if (mi->palette_first != RENDERER_MODEL_NO_PALETTE) model_row_push_bounds(r, mi, k);
        }
    }
    // Tells select_model_lods that there are bytes to undo once this instance no longer qualifies.
    mi->shadow_lod_active = 1;
}

// Puts the rows back to 15: open to the four views and no longer drawn for shadows alone. Rows
// already at 15 are passed over.
void renderer_shadow_mark_all_dirty(Renderer* r, RendererModelInstance* mi) {
    for (u32 k = 0; k < mi->lod_count; ++k) {
        if (mi->lods[k].shadow_lod == 15) continue;
        mi->lods[k].shadow_lod = 15;
        renderer_lod_row_set_shadow_byte(r, mi, k, 15);
    }
    mi->shadow_lod_active = 0;
}

// Shadow rows of the frame's model instances, before their casters are collected.
static void select_model_lods(Renderer* r, const RendererShadowViews* v) {
    if (!r->model_instances) return;
    HandleArray* arr = &r->model_instances->instances;
    const f32 height = (f32)r->view.output_height * r->pixel_ratio;
    // The height is held to at least 1, so a view without a size does not divide by zero.
    const f32 texel_scale = 1.0f / (height > 1.0f ? height : 1.0f);
    for (u32 i = 0; i < arr->count; ++i) {
        RendererModelInstance* mi = (RendererModelInstance*)handle_array_at(arr, sizeof(RendererModelInstance), i);
        // An instance that is hidden, stops casting or has no shadow views left falls to the other
        // branch, which undoes an earlier selection once.
        if (mi->cast_shadows && mi->visible && mi->lod_count >= 2 && v->view_count)
            renderer_shadow_lod_select(r, mi, v, (1u << v->view_count) - 1u, texel_scale);
        else if (mi->shadow_lod_active)
            renderer_shadow_mark_all_dirty(r, mi);
    }
}

// Sorts casters into buckets in two passes: count the values per bucket, turn the counts into
// ranges, then write each value into its range. Returns the number of values, 0 on overflow.
// `cached_views` and `rebuilt_views` must be set beforehand, as they decide between the static and
// the dynamic table.
u32 renderer_shadow_collect(Renderer* r) {
    RendererShadowFrame* f = r->shadow_frame;
    for (auto& row : f->tables)
        for (RendererDrawBuckets& t : row) renderer_draw_buckets_reset(&t);
    memset(f->dirty, 0, sizeof f->dirty);
    const RendererShadowViews* v = &f->views;
    if (!v->view_count) return 0;
    ensure_indices(r, f);
    RendererGeometry* g = r->geometry;
    const RendererInstance* items = (const RendererInstance*)g->instances.items;
    const u32 cached = f->cached_views, rebuilt = f->rebuilt_views;
    // First pass: count per bucket, keeping each value with its bucket.
    ShadowEntry* entries = (ShadowEntry*)f->entries;
    u32 n = 0;
    b32 short_reserve = 0;
    u32 wanted = 0;
    // One value of draw-data slot `slot` drawn with template t into view j.
    auto add = [&](const RendererDrawTemplate* t, u32 slot, u32 j, u32 sflag) {
        // Counts past the capacity as well, so that the error can report how much room the frame
        // would have needed.
        ++wanted;
        if (n >= f->value_capacity) {
            short_reserve = 1;
            return;
        }
        const u32 row = t->shadow_row == RENDERER_MATERIAL_NO_INDEX ? RENDERER_SHADOW_DEFAULT_ROW : t->shadow_row;
        // Materials without a shadow row share binding 0, so their casters can merge by mesh
        // whatever their material is.
        const u64 binding = row == RENDERER_SHADOW_DEFAULT_ROW ? 0 : t->binding_id;
        const u16 k = renderer_shadow_bucket_get(r, t->first_index, t->index_count, row, j, sflag, t->material, binding);
        if (k == RENDERER_BUCKET_NONE) return;
        ++shadow_table(f, j, sflag)->buckets[k].count;
        entries[n++] = ShadowEntry{slot << 4 | j, (u16)(sflag * 4 + table_view(f, j)), k};
    };
    for (u32 i = 0; i < g->instances.count; ++i) {
        const RendererInstance* inst = &items[i];
        // Visible instances draw their row's shadow views; a row only shadows use is drawn though hidden.
        if (!(inst->flags & RENDERER_INSTANCE_CASTS_SHADOW)) continue;
        if (!(inst->flags & RENDERER_INSTANCE_VISIBLE) && !(inst->shadow_lod & 0x80u)) continue;
        // Skips instances outside the active render lists, and those whose template index lies
        // past the table.
        if (!(inst->mask & r->active_render_lists) || inst->draw_template >= r->templates.count) continue;
        f32 b[6];
        bounds_of(&inst->world_bounds, b);
        // A view remains only if its frustum touches the box and the instance's row was chosen for
        // it: views 0 to 2 touched (7) with a byte of 0x82 leave 2, view 1 alone.
        u32 mask = renderer_shadow_views_cull_box(v, &inst->world_bounds) & inst->shadow_lod & 15u;
        mask = shadow_cull_cascade_mask(&v->light_basis, v->inner_rects, v->inner_mask, mask, b);
        if (!mask) continue;
        const RendererDrawTemplate* t = &r->templates.items[inst->draw_template];
        const b32 is_static = (inst->flags & RENDERER_INSTANCE_STATIC_SHADOW) != 0;
        const u32 slot = g->instances.item_slots[i];
        u32 dynamic_views = 0;
        for (u32 j = 0; j < v->view_count; ++j) {
            const u32 bit = 1u << j;
            if (!(mask & bit)) continue;
            u32 sflag = 0;
            // A static caster goes to the static table only while its cached view is being
            // rebuilt. In a view without a cache it is drawn every frame like a dynamic one.
            if (is_static && (cached & bit)) {
                if (!(rebuilt & bit)) continue;  // its cached copy stays
                sflag = 1;
            } else {
                dynamic_views |= bit;
            }
            add(t, slot, j, sflag);
        }
        // Only cached views need a record of what dynamic casters covered, since the next frame
        // repairs those places from the cache. Uncached tiles are cleared whole.
        if (dynamic_views & cached) renderer_shadow_dirty_rects(v, &inst->world_bounds, dynamic_views & cached, f->dirty);
    }
    // Instance batches the frame drew: dynamic casters without bounds, so every view of their
    // cascade mask takes them and a cached view redraws its whole tile over them.
    const RendererBatches* batches = &r->visibility->batches;
    for (u32 i = 0; batches->region_size && i < batches->batches.count; ++i) {
        const RendererInstanceBatch* bt = (const RendererInstanceBatch*)batches->batches.items + i;
        const u32 mask = renderer_shadow_cascade_mask(r, bt) & ((1u << v->view_count) - 1u);
        const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, bt->draw_template);
        if (!bt->frame_count || !mask || !t) continue;
        for (u32 j = 0; j < v->view_count && j < 4; ++j) {
            if (!(mask & (1u << j))) continue;
            rect_union(&f->dirty[j], whole_viewport(v->viewport[j]));
            for (u32 k = 0; k < bt->frame_count; ++k) add(t, bt->first_record + k, j, 0);
        }
    }
    // Too many casters drop the whole collection for the frame, not just the excess. Example: a
    // limit of 100 instances gives 400 values, and the 401st leads here.
    if (short_reserve) {
        QV_ERROR("rendering", RENDERER_MSG_SHADOW_RESERVE, wanted, f->value_capacity);
        for (auto& row : f->tables)
            for (RendererDrawBuckets& t : row) renderer_draw_buckets_reset(&t);
        return 0;
    }
    // Ranges follow one another through all tables in one buffer: counts 3, 0 and 2 start at 0, 3
    // and 3. `reserved` becomes the write position within the range for the pass below, so it must
    // start at 0.
    u32 at = 0;
    for (auto& row : f->tables)
        for (RendererDrawBuckets& t : row)
            for (u32 k = 0; k < t.count; ++k) {
                t.buckets[k].first = at;
                t.buckets[k].reserved = 0;
                at += t.buckets[k].count;
            }
    // Takes the entries in the order they were collected, so values keep that order inside their
    // bucket.
    for (u32 e = 0; e < n; ++e) {
        RendererDrawBucket* b = &f->tables[entries[e].table / 4][entries[e].table % 4].buckets[entries[e].bucket];
        f->values[b->first + b->reserved++] = entries[e].value;
    }
    if (n) {
        // Only the used part is copied and marked. The upload itself waits for the flush in
        // renderer_shadow_frame.
        memcpy(gpu_stream_buffer_ptr(&f->indices), f->values, (u64)n * 4);
        gpu_stream_buffer_mark_dirty(&f->indices, 0, n);
    }
    return n;
}

void renderer_shadow_fit_views(Renderer* r, const Camera* camera, RendererShadowViews* out) {
    // Cleared first, so a missing camera, provider or light leaves a view count of 0, which
    // callers read as no shadows.
    memset(out, 0, sizeof *out);
    if (!camera || !renderer_shadow_provider_ready(r)) return;
    RendererShadowFrame* f = frame_state(r);
    const RendererShadowProviderDesc* p = &r->settings->shadow_provider;
    // Grows only when the provider asks for more, and the earlier block stays in the arena. What
    // fit leaves in the scratch is handed to apply at the end of the frame, so nothing may reuse
    // it in between.
    if (p->scratch_size > f->scratch_size) {
        f->scratch = (u8*)arena_push(r->arena, p->scratch_size, 16, 1);
        f->scratch_size = p->scratch_size;
    }
    const RendererMainLight light = shadow_light(r);
    if (light.valid) p->fit(p->user, camera, &light, out, f->scratch);
}

// Clears single tiles by drawing over them with the ALWAYS pipeline. The pass loads depth because
// the other tiles in the same target must survive.
void renderer_shadow_clear_tiles(Renderer* r, GpuRenderTarget target, const RendererShadowViews* views, u32 mask) {
    const RendererShadowFrame* f = r->shadow_frame;
    for (u32 j = 0; j < views->view_count && j < 4; ++j) {
        if (!(mask & (1u << j))) continue;
        const f32* v = views->viewport[j];
        GpuPassDesc p = {};
        p.render_target = target;
        p.load_depth = 1;
        p.viewport_x = (u32)v[0];
        p.viewport_y = (u32)v[1];
        p.viewport_width = (u32)v[2];
        p.viewport_height = (u32)v[3];
        gpu_begin_pass(&p);
        if (f && gpu_pipeline_status(f->clear_pipeline) == GPU_PIPELINE_READY) {
            gpu_apply_pipeline(f->clear_pipeline);
            gpu_draw(3, 1);
        }
        gpu_end_pass();
    }
}

void renderer_shadow_restore(Renderer* r, GpuRenderTarget atlas, GpuRenderTarget static_target,
                             const RendererShadowViews* views, u32 cached) {
    RendererShadowFrame* f = r->shadow_frame;
    if (!f) return;
    // The cache is read here, so it changes to the read state and goes back to depth writing at
    // the end, ready for the next rebuild.
    const GpuTexture cache = gpu_get_render_target_depth_texture(static_target);
    const vec2 size = gpu_get_render_target_size(static_target, 0);
    gpu_texture_transition(cache, GPU_RESOURCE_USAGE_READ);
    // Records of the last frame mean something only for the same pair of targets. With a new atlas
    // or cache the whole depth is brought over.
    const b32 same = f->prev_atlas == atlas.id && f->prev_static == static_target.id && size.x > 0.0f && size.y > 0.0f;
    RendererShadowRect rects[4];
    u32 n = 0;
    b32 all_full = 1;
    for (u32 j = 0; j < views->view_count && j < 4 && same; ++j) {
        if (!(cached & (1u << j))) continue;
        // A tile is restored whole if it was not cached last frame, has just been rebuilt or has
        // moved. Otherwise only the part last frame's dynamic casters drew over differs from the
        // cache.
        const b32 full = !(f->prev_cached & (1u << j)) || (views->rebuilt_cached & (1u << j)) ||
                         memcmp(f->prev_viewport[j], views->viewport[j], sizeof f->prev_viewport[j]) != 0;
        const RendererShadowRect q = full ? whole_viewport(views->viewport[j]) : f->prev_dirty[j];
        if (!full) all_full = 0;
        // A tile nothing was drawn over still matches the cache and needs no rectangle. If that
        // holds for every cached tile, no pass is opened.
        if (!rect_empty(q)) rects[n++] = q;
    }
    // When no tile can be repaired in part, one transfer replaces the separate rectangles. It also
    // covers tiles of uncached views, so those must be cleared after this call, not before.
    if (!same || all_full) {
        // The whole static depth: a copy where the two depths match, else one full-size rectangle.
        const GpuTexture atlas_depth = gpu_get_render_target_depth_texture(atlas);
        GpuTextureInfo a = {}, c = {};
        if (gpu_get_texture_info(atlas_depth, &a) && gpu_get_texture_info(cache, &c) && a.width && a.height &&
            a.width == c.width && a.height == c.height) {
            gpu_copy_texture(atlas_depth, cache);
            f->restored[0] = RendererShadowRect{0, 0, (i32)c.width, (i32)c.height};
            f->restore_rects = 1;
        } else {
            // Takes the atlas size when the cache reports none, which also keeps the divisions in
            // restore_rects away from zero.
            const vec2 s = size.x > 0.0f ? size : gpu_get_render_target_size(atlas, 0);
            const RendererShadowRect whole = {0, 0, (i32)s.x, (i32)s.y};
            f->restore_rects = restore_rects(f, atlas, cache, &whole, 1, s);
        }
    } else {
        f->restore_rects = restore_rects(f, atlas, cache, rects, n, size);
    }
    gpu_texture_transition(cache, GPU_RESOURCE_USAGE_DEPTH_WRITE);
}

void renderer_shadow_run_phase(const RendererShadowPassContext* ctx, i32 view, u32 size, u32 static_flag,
                               u32 view_mask) {
    Renderer* r = ctx->renderer;
    // Spares the setup when no feature draws in the shadow phase. The callers have a pass open on
    // the target, and the features draw into it.
    if (!r->active_counts[RENDERER_PHASE_SHADOW]) return;
    const RendererShadowViews* v = renderer_shadow_views_get(r);
    RendererPhaseParams p = {};
    p.camera = ctx->camera;
    p.width = p.height = size;
    p.frame_time = ctx->frame_time;
    p.shadow_view_count = v->view_count;
    // A view of -1 says that the pass covers several views at once. `view_mask` then names them.
    p.shadow_view_index = view;
    for (u32 j = 0; j < v->view_count && j < 4; ++j) {
        p.shadow_view_proj[j] = v->view_proj[j];
        p.shadow_bias[j] = v->bias[j];
    }
    memcpy(p.main_light_direction, ctx->params.light_direction, 12);
    p.static_flag = static_flag;
    p.view_mask = view_mask;
    renderer_run_phase(r, RENDERER_PHASE_SHADOW, &p);
}

void renderer_shadow_draw_casters(Renderer* r, const RendererShadowPassContext* ctx, GpuRenderTarget target,
                                  u32 static_flag, u32 mask, b32 dynamic_phase, u32 static_phase_mask) {
    RendererShadowFrame* f = r->shadow_frame;
    if (!f || !mask) return;
    const u32 sflag = static_flag ? 1u : 0u;
    const RendererShadowViews* v = &f->views;
    // Looks for work before opening a pass, so a frame without casters costs none. Feature phases
    // count as work, because what they will draw is not known here.
    b32 any = dynamic_phase || static_phase_mask;
    for (u32 j = 0; j < 4 && !any; ++j) {
        const RendererDrawBuckets* t = &f->tables[sflag][j];
        for (u32 k = 0; k < t->count && !any; ++k) any = t->buckets[k].count != 0;
    }
    if (!any) return;
    if (f->one_pass) {
        begin_on(target);
        set_view_viewports(v);
        // Table 0 holds every view's values here, so `mask` does not filter them. It need not: the
        // collection puts static values only into views being rebuilt.
        f->drawn_values[sflag] += draw_table(ctx, &f->tables[sflag][0]);
        if (dynamic_phase) renderer_shadow_run_phase(ctx, -1, v->cell_size, 0, mask);
        if (static_phase_mask) renderer_shadow_run_phase(ctx, -1, v->cell_size, 1, static_phase_mask);
        gpu_end_pass();
        return;
    }
    for (u32 j = 0; j < v->view_count && j < 4; ++j) {
        if (!(mask & (1u << j))) continue;
        begin_on(target);
        GpuViewport vp;
        memcpy(&vp.x, v->viewport[j], sizeof v->viewport[j]);
        gpu_set_viewports(&vp, 1);
        f->drawn_values[sflag] += draw_table(ctx, &f->tables[sflag][j]);
        // Each view has its own pass in this mode, so features are called once per view with its
        // index, its resolution and a mask of that one bit.
        if (dynamic_phase) renderer_shadow_run_phase(ctx, (i32)j, v->resolution[j], 0, 1u << j);
        if (static_phase_mask & (1u << j)) renderer_shadow_run_phase(ctx, (i32)j, v->resolution[j], 1, 1u << j);
        gpu_end_pass();
    }
}

const GpuBindings* renderer_shadow_bucket_bindings(Renderer* r, u32 pipeline_row, u64 material,
                                                   const GpuBindings* base, GpuBindings* scratch) {
    // The default row uses the frame's shared set untouched. For other rows the result lies in
    // `scratch` and lasts until the next call that uses the same scratch.
    if (pipeline_row == RENDERER_SHADOW_DEFAULT_ROW) return base;
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    // Null tells bind_bucket to skip the bucket.
    if (!row || !m) return nullptr;
    // The index buffer stays; the tables follow the row's own layout, not the default pipeline's.
    *scratch = *base;
    scratch->srv_buffer_count = 0;
    scratch->texture_count = 0;
    memset(scratch->srv_buffers, 0, sizeof scratch->srv_buffers);
    memset(scratch->textures, 0, sizeof scratch->textures);
    renderer_resolve_storage_buffers(&r->pipelines, row, m, scratch);
    renderer_material_fill_textures(row, m, scratch);
    return scratch;
}

void renderer_shadow_frame(Renderer* r, const RendererFrameDesc* frame) {
    // Done before any early return, so renderer_shadow_views_get does not report last frame's
    // views on a frame without shadows.
    if (r->shadow_frame) r->shadow_frame->views.view_count = 0;
    if (!renderer_shadow_provider_ready(r)) return;
    RendererShadowFrame* f = frame_state(r);
    const RendererShadowProviderDesc* p = &r->settings->shadow_provider;
    renderer_shadow_fit_views(r, frame->camera, &f->views);
    // The per-view arrays hold four entries, so a larger count from the provider is cut here
    // before anything loops over it.
    const u32 n = f->views.view_count < 4 ? f->views.view_count : 4;
    f->views.view_count = n;
    select_model_lods(r, &f->views);
    if (!n) {
        // The collection does not run on this path, so the tables are emptied here. The null
        // passed to apply tells the provider that the frame has no shadows.
        for (auto& row : f->tables)
            for (RendererDrawBuckets& t : row) renderer_draw_buckets_reset(&t);
        p->apply(p->user, nullptr);
        return;
    }
    const RendererShadowViews* views = &f->views;
    const GpuRenderTarget atlas = {p->atlas_target};
    const GpuRenderTarget cache = {p->static_target};
    const b32 has_cache = cache.id && gpu_handle_generation(cache.id);
    ensure_pipelines(f, p->atlas_depth_format);
    const u32 all = (1u << n) - 1u;
    // Views with usable or fresh cache content. With four views, valid 6 and rebuilt 8, `cached`
    // is 14 and `rebuild` 8, while view 0 is cleared and drawn in full.
    const u32 cached = has_cache ? all & (views->valid_cached | views->rebuilt_cached) : 0u;
    const u32 rebuild = cached & views->rebuilt_cached;
    f->all_views = all;
    f->cached_views = cached;
    f->rebuilt_views = rebuild;
    f->restore_rects = 0;
    f->drawn_values[0] = f->drawn_values[1] = 0;
    // Reads the masks stored just above and, on its first run, creates the index buffer. The flush
    // and base_bindings below depend on that, so they come after it.
    renderer_shadow_collect(r);
    gpu_stream_buffer_flush(&f->indices);

    RendererShadowPassContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.renderer = r;
    ctx.camera = frame->camera;
    ctx.frame_time = frame->frame_time;
    ctx.params = pass_params(r, f);
    base_bindings(r, &ctx.base_bindings);
    // Features draw their own casters in the dynamic pass: none keeps static shadow content.
    const b32 feature_casters = r->active_counts[RENDERER_PHASE_SHADOW] != 0;
    const b32 per_step_scopes = r->gpu_profiling >= 2;
    if (r->gpu_profiling && !per_step_scopes) renderer_note_scope(r, "g.shadows");

    // 1. Rebuild the cached views that changed.
    if (per_step_scopes) renderer_note_scope(r, "g.shadows.rebuild");
    if (rebuild) {
        // Cleared first, as the static table holds only the casters present now and old depth
        // would leave the shadows of those that are gone.
        renderer_shadow_clear_tiles(r, cache, views, rebuild);
        renderer_shadow_draw_casters(r, &ctx, cache, 1, rebuild, 0, 0);
    }
    // 2. Restore the atlas from the cache, or clear it.
    if (per_step_scopes) renderer_note_scope(r, "g.shadows.restore");
    if (cached) {
        renderer_shadow_restore(r, atlas, cache, views, cached);
        // After the restore, since a full copy also brings old static depth into the tiles of
        // uncached views.
        renderer_shadow_clear_tiles(r, atlas, views, all & ~cached);
    } else {
        // Nothing to keep, so a pass that does not load depth clears the atlas in one go.
        GpuPassDesc clear = {};
        clear.render_target = atlas;
        gpu_begin_pass(&clear);
        gpu_end_pass();
    }
    // 3. Dynamic casters on top.
    if (per_step_scopes) renderer_note_scope(r, "g.shadows.casters");
    renderer_shadow_draw_casters(r, &ctx, atlas, 0, all, feature_casters, 0);
    // The casters must be drawn and the atlas readable before apply hands it on for shading.
    gpu_texture_transition(gpu_get_render_target_depth_texture(atlas), GPU_RESOURCE_USAGE_READ);

    p->apply(p->user, f->scratch);
    // 4. What the next frame's restore needs.
    f->prev_cached = cached;
    f->prev_atlas = atlas.id;
    f->prev_static = cache.id;
    for (u32 j = 0; j < 4; ++j) {
        memcpy(f->prev_viewport[j], views->viewport[j], sizeof f->prev_viewport[j]);
        // Saved last, because the restore above still needed the previous frame's values. Features
        // report no bounds for what they draw, so with them active the whole tile counts as
        // touched.
        f->prev_dirty[j] = (feature_casters && (cached & (1u << j))) ? whole_viewport(views->viewport[j]) : f->dirty[j];
    }
}

// Never null: before the first shadow frame it returns an empty set with a view count of 0.
// Otherwise it points at live state that the next frame overwrites.
const RendererShadowViews* renderer_shadow_views_get(Renderer* r) {
    static const RendererShadowViews none = {};
    return r->shadow_frame ? &r->shadow_frame->views : &none;
}

GpuTexture renderer_shadow_atlas_depth(Renderer* r) {
    const RendererShadowProviderDesc* p = &r->settings->shadow_provider;
    // An empty handle means that there is no shadow atlas to read.
    if (!r->desc.shadows_enabled || !p->atlas_target) return GpuTexture{};
    return gpu_get_render_target_depth_texture(GpuRenderTarget{p->atlas_target});
}

void renderer_shadow_frame_destroy(Renderer* r) {
    // Releases what the state holds outside the arena: bucket tables, index buffer and pipelines.
    // The state's own memory stays with the arena, and clearing the pointer makes a second call do
    // nothing.
    RendererShadowFrame* f = r->shadow_frame;
    if (!f) return;
    for (auto& row : f->tables)
        for (RendererDrawBuckets& t : row) renderer_draw_buckets_release(&t);
    // The index buffer exists only if some frame had at least one view to collect for.
    if (f->indices_made) gpu_stream_buffer_destroy(&f->indices);
    if (gpu_handle_generation(gpu_pipeline_id(f->default_pipeline))) gpu_destroy_pipeline_counted(f->default_pipeline);
    if (gpu_handle_generation(gpu_pipeline_id(f->clear_pipeline))) gpu_destroy_pipeline_counted(f->clear_pipeline);
    if (gpu_handle_generation(gpu_pipeline_id(f->restore_pipeline))) gpu_destroy_pipeline_counted(f->restore_pipeline);
    r->shadow_frame = nullptr;
}
