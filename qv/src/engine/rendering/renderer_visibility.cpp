#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/engine/rendering/renderer_models.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// ---------------------------------------------------------------------------
// Lists and keys

b32 renderer_lane_push_entry(RendererLaneLists* l, u32 slot, u32 draw_template) {
    if (l->entry_count >= l->entry_capacity) {
        ++l->entries_dropped;
        return 0;
    }
    l->entries[l->entry_count++] = RendererDrawEntry{slot, draw_template};
    return 1;
}

b32 renderer_lane_push_transparent(RendererLaneLists* l, const RendererTransparentDraw* d) {
    if (l->transparent_count >= l->transparent_capacity) {
        ++l->transparent_dropped;
        return 0;
    }
    l->transparent[l->transparent_count++] = *d;
    return 1;
}

void renderer_lane_report_dropped(RendererLaneLists* lanes, u32 lane_count) {
    u32 entries = 0, transparent = 0, entry_cap = 0, transparent_cap = 0;
    for (u32 i = 0; i < lane_count; ++i) {
        entries += lanes[i].entries_dropped;
        transparent += lanes[i].transparent_dropped;
        entry_cap = lanes[i].entry_capacity;
        transparent_cap = lanes[i].transparent_capacity;
        lanes[i].entries_dropped = lanes[i].transparent_dropped = 0;
    }
    if (entries)
        QV_ERROR("rendering", RENDERER_MSG_LANE_LIST_FULL, entries, "opaque", entry_cap, "max_visible_instances");
    if (transparent)
        QV_ERROR("rendering", RENDERER_MSG_LANE_LIST_FULL, transparent, "transparent", transparent_cap,
                 "max_transparent_instances");
}

u64 renderer_transparent_sort_key(i16 priority, f32 depth) {
    i32 p = priority < -16384 ? -16384 : priority > 16383 ? 16383 : priority;
    u32 d;
    memcpy(&d, &depth, 4);
    u32 s = (d & 0x80000000u) ? ~d : d ^ 0x80000000u;
    if (s == 0x7FFFFFFFu) s = 0x80000000u;  // negative zero sorts as positive zero
    return (u64)(u32)(p + 16384) << 48 | (u64)(u32)~s << 16;
}

u32 renderer_transparent_merge(const RendererLaneLists* lanes, u32 lane_count, RendererTransparentDraw* gathered,
                               u64* keys, u64* tmp, u32* sorted, u32 capacity) {
    u32 total = 0;
    for (u32 i = 0; i < lane_count; ++i) total += lanes[i].transparent_count;
    u32 limit = capacity < RENDERER_TRANSPARENT_SORT_MAX ? capacity : RENDERER_TRANSPARENT_SORT_MAX;
    if (total > RENDERER_TRANSPARENT_SORT_MAX)
        QV_ERROR("rendering", RENDERER_MSG_TRANSPARENT_EXCESS, total - RENDERER_TRANSPARENT_SORT_MAX,
                 RENDERER_TRANSPARENT_SORT_MAX);
    u32 n = 0;
    for (u32 i = 0; i < lane_count && n < limit; ++i) {
        const RendererLaneLists* l = &lanes[i];
        for (u32 k = 0; k < l->transparent_count && n < limit; ++k, ++n) {
            gathered[n] = l->transparent[k];
            keys[n] = (gathered[n].key & ~0xFFFFull) | n;
        }
    }
    RadixSortDesc desc = {};
    desc.lo_bit = 16;
    const RadixSortResult res = radix_sort_u64(keys, nullptr, tmp, nullptr, n, &desc);
    const u64* out = (const u64*)res.keys;
    for (u32 i = 0; i < n; ++i) sorted[i] = (u32)(out[i] & 0xFFFFu);
    return n;
}

// ---------------------------------------------------------------------------
// Creation

void renderer_visibility_create(Renderer* r) {
    RendererVisibility* v = (RendererVisibility*)arena_push(r->arena, sizeof(RendererVisibility), 64, 1);
    r->visibility = v;
    const u32 opaque = r->desc.max_visible_instances * r->max_passes_per_instance;
    v->index_capacity = opaque + r->max_transparent_instances;
    GpuStreamBufferDesc d = {};
    d.kind = 2;
    d.stride = 4;
    d.count = v->index_capacity;
    d.allocator = &r->allocator;
    d.name = "renderer: instance indices";
    gpu_stream_buffer_create(&v->instance_indices, &d);
    r->pipelines.buffers[MAT_SRV_INSTANCE_INDICES] = gpu_stream_buffer_handle(&v->instance_indices);
    v->frame_indices = (u32*)arena_push(r->arena, (u64)v->index_capacity * 4, 16, 0);
    {
        // Uploaded with the frame's other buffers (a buffer made with data would be copied by a
        // list of its own).
        const u32 n = r->desc.max_submesh_instances;
        GpuStagedBufferDesc bd = {};
        bd.kind = 2;
        bd.stride = 4;
        bd.count = n;
        bd.name = "renderer: view identity indices";
        gpu_staged_buffer_create(&v->view_identity, &bd);
        u32* ids = (u32*)gpu_staged_buffer_ptr(&v->view_identity);
        for (u32 i = 0; i < n; ++i) ids[i] = i;
        gpu_staged_buffer_mark_dirty(&v->view_identity, 0, n);
        v->view_identity_count = n;
    }
    renderer_batches_init(r);
    v->transparent_capacity = r->max_transparent_instances;
    const u32 t = v->transparent_capacity;
    v->transparent = (RendererTransparentDraw*)arena_push(r->arena, (u64)t * sizeof(RendererTransparentDraw), 16, 0);
    v->transparent_keys = (u64*)arena_push(r->arena, (u64)t * 8, 16, 0);
    v->transparent_tmp = (u64*)arena_push(r->arena, (u64)t * 8, 16, 0);
    v->transparent_sorted = (u32*)arena_push(r->arena, (u64)t * 4, 16, 0);
}

void renderer_visibility_destroy(Renderer* r) {
    RendererVisibility* v = r->visibility;
    if (!v) return;
    gpu_stream_buffer_destroy(&v->instance_indices);
    gpu_staged_buffer_destroy(&v->view_identity);
    for (u32 i = 0; i < RENDERER_MAX_LANES; ++i) arena_destroy(v->lanes[i].arena);
    r->visibility = nullptr;
}

// Lists for lanes that have none yet (main lane, before the lanes cull).
static void ensure_lanes(Renderer* r, u32 lane_count) {
    RendererVisibility* v = r->visibility;
    const u32 entries = r->desc.max_visible_instances * r->max_passes_per_instance;
    const u32 transparent = r->max_transparent_instances;
    for (u32 i = 0; i < lane_count; ++i) {
        RendererLaneLists* l = &v->lanes[i];
        if (l->arena) continue;
        const u64 bytes = (u64)entries * sizeof(RendererDrawEntry) + (u64)transparent * sizeof(RendererTransparentDraw);
        l->arena = QV_ARENA_CREATE(bytes + QV_KB(64), QV_KB(64));
        l->entries = (RendererDrawEntry*)arena_push(l->arena, (u64)entries * sizeof(RendererDrawEntry), 16, 0);
        l->entry_capacity = entries;
        l->transparent =
            (RendererTransparentDraw*)arena_push(l->arena, (u64)transparent * sizeof(RendererTransparentDraw), 16, 0);
        l->transparent_capacity = transparent;
    }
}

// ---------------------------------------------------------------------------
// The kernel

static void sync_lanes(ThreadContext* ctx) {
    if (ctx && ctx->lane_count > 1) lane_sync(ctx, __FILE__, (u32)__LINE__);
}

// View-space depth (distance in front of the camera) of a point, from the camera's view matrix.
static f32 view_depth(const Camera* cam, vec3 p) {
    const f32* m = cam->view.m;
    return -(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

static void visibility_lane(Renderer* r, const Camera* cam, u32 lane, LaneRange range) {
    RendererVisibility* v = r->visibility;
    RendererLaneLists* l = &v->lanes[lane];
    l->entry_count = 0;
    l->transparent_count = 0;
    RendererGeometry* g = r->geometry;
    const RendererInstance* items = (const RendererInstance*)g->instances.items;
    const u32 template_count = r->templates.count;
    const u8 lists = r->active_render_lists;
    for (u32 i = range.min; i < range.max; ++i) {
        const RendererInstance* inst = &items[i];
        if (!(inst->flags & RENDERER_INSTANCE_VISIBLE) || !(inst->mask & lists)) continue;
        if (inst->draw_template >= template_count || !(inst->reserved_ff & 1)) continue;
        const u32 slot = g->instances.item_slots[i];
        const b32 override_projection = renderer_instance_uses_projection_override(r, slot);
        if (!override_projection && !cpu_cull_test_aabb(&v->camera, &inst->world_bounds)) continue;
        if (!(inst->flags & RENDERER_INSTANCE_TRANSPARENT)) {
            renderer_lane_push_entry(l, slot, inst->draw_template);
            continue;
        }
        const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, inst->draw_template);
        if (!t) continue;
        RendererTransparentDraw d = {};
        const vec3 c = aabb_center(&inst->world_bounds);
        d.key = renderer_transparent_sort_key(g->info[slot].sort_priority, view_depth(cam, c)) |
                (override_projection ? 1ull << 63 : 0);
        d.slot = slot;
        d.pipeline_row = t->pipeline_row;
        d.first_index = t->first_index;
        d.index_count = t->index_count;
        d.material = t->material;
        d.binding_id = t->binding_id;
        renderer_lane_push_transparent(l, &d);
    }
}

// ---------------------------------------------------------------------------
// The merge (main lane)

template <typename T>
static T* grow(Renderer* r, T* items, u32* capacity, u32 need) {
    if (need <= *capacity) return items;
    u32 cap = *capacity ? *capacity : 64;
    while (cap < need) cap *= 2;
    T* fresh = (T*)arena_push(r->arena, (u64)cap * sizeof(T), 16, 1);
    if (items) memcpy(fresh, items, (u64)*capacity * sizeof(T));
    *capacity = cap;
    return fresh;
}

// Buckets in draw order: order (signed), then pipeline row, then binding id; ties keep their order.
static b32 bucket_before(const RendererDrawBucket* a, const RendererDrawBucket* b) {
    if (a->order != b->order) return a->order < b->order;
    if (a->pipeline != b->pipeline) return a->pipeline < b->pipeline;
    return a->binding_key < b->binding_key;
}

static void merge(Renderer* r) {
    RendererVisibility* v = r->visibility;
    RendererDrawBuckets* b = &r->buckets;
    const u32 lanes = v->lane_count;
    renderer_lane_report_dropped(v->lanes, lanes);

    // Opaque: count per template, one bucket per counted template.
    const u32 templates = r->templates.count;
    u32 tc = v->template_capacity;
    v->template_counts = grow(r, v->template_counts, &tc, templates);
    v->template_bucket = grow(r, v->template_bucket, &v->template_capacity, templates);
    if (templates) memset(v->template_counts, 0, (u64)templates * 4);
    for (u32 i = 0; i < lanes; ++i) {
        const RendererLaneLists* l = &v->lanes[i];
        for (u32 k = 0; k < l->entry_count; ++k) ++v->template_counts[l->entries[k].draw_template];
    }
    renderer_draw_buckets_reset(b);
    for (u32 t = 0; t < templates; ++t) {
        v->template_bucket[t] = RENDERER_BUCKET_NONE;
        if (!v->template_counts[t]) continue;
        const RendererDrawTemplate* dt = renderer_draw_template_get(&r->templates, t);
        if (!dt) continue;
        const u16 k = renderer_draw_bucket_get(b, dt->pipeline_row, dt->first_index, dt->index_count, dt->binding_id,
                                               dt->material, 0, 0);
        if (k == RENDERER_BUCKET_NONE) continue;
        v->template_bucket[t] = k;
        b->buckets[k].count += v->template_counts[t];
    }
    // Batches: their live slots join the bucket of their template, behind the lanes' slots.
    RendererBatches* batches = &v->batches;
    u32 batch_instances = 0;
    for (u32 i = 0; i < batches->batches.count && batches->region_size; ++i) {
        RendererInstanceBatch* bt = (RendererInstanceBatch*)batches->batches.items + i;
        const u32 t = bt->draw_template;
        if (!bt->live_count || t >= templates) continue;
        if (v->template_bucket[t] == RENDERER_BUCKET_NONE) {
            const RendererDrawTemplate* dt = renderer_draw_template_get(&r->templates, t);
            if (!dt) continue;
            v->template_bucket[t] = renderer_draw_bucket_get(b, dt->pipeline_row, dt->first_index, dt->index_count,
                                                             dt->binding_id, dt->material, 0, 0);
            if (v->template_bucket[t] == RENDERER_BUCKET_NONE) continue;
        }
        b->buckets[v->template_bucket[t]].count += bt->live_count;
        batch_instances += bt->live_count;
    }
    v->bucket_order = grow(r, v->bucket_order, &v->bucket_order_capacity, b->count);
    for (u32 k = 0; k < b->count; ++k) {
        u32 at = k;
        while (at > 0 && bucket_before(&b->buckets[k], &b->buckets[v->bucket_order[at - 1]])) {
            v->bucket_order[at] = v->bucket_order[at - 1];
            --at;
        }
        v->bucket_order[at] = (u16)k;
    }
    u32 visible = 0;
    for (u32 k = 0; k < b->count; ++k) {
        RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        bucket->first = visible;
        bucket->reserved = 0;
        visible += bucket->count;
    }
    u32 transparent = 0;
    for (u32 i = 0; i < lanes; ++i) transparent += v->lanes[i].transparent_count;
    if (transparent > RENDERER_TRANSPARENT_SORT_MAX) transparent = RENDERER_TRANSPARENT_SORT_MAX;

    v->visible_count = 0;
    v->transparent_count = 0;
    if (visible + transparent > v->index_capacity) {
        QV_ERROR("rendering", RENDERER_MSG_INDEX_RESERVE, visible + transparent, visible, transparent);
        b->count = 0;
        for (u32 i = 0; i < batches->batches.count && batches->region_size; ++i)
            ((RendererInstanceBatch*)batches->batches.items + i)->live_count = 0;
        return;
    }
    u32* indices = v->frame_indices;
    for (u32 i = 0; i < lanes; ++i) {
        const RendererLaneLists* l = &v->lanes[i];
        for (u32 k = 0; k < l->entry_count; ++k) {
            const u16 bk = v->template_bucket[l->entries[k].draw_template];
            if (bk == RENDERER_BUCKET_NONE) continue;
            RendererDrawBucket* bucket = &b->buckets[bk];
            indices[bucket->first + bucket->reserved++] = l->entries[k].slot;
        }
    }
    for (u32 i = 0; i < batches->batches.count && batches->region_size; ++i) {
        RendererInstanceBatch* bt = (RendererInstanceBatch*)batches->batches.items + i;
        const u32 t = bt->draw_template;
        if (bt->live_count && t < templates && v->template_bucket[t] != RENDERER_BUCKET_NONE) {
            RendererDrawBucket* bucket = &b->buckets[v->template_bucket[t]];
            for (u32 k = 0; k < bt->live_count; ++k) indices[bucket->first + bucket->reserved++] = bt->first_record + k;
        }
        bt->live_count = 0;
    }
    batches->frame_instances = batch_instances;
    v->visible_count = visible;

    // Transparent: sorted back to front behind the opaque indices.
    const u32 n = renderer_transparent_merge(v->lanes, lanes, v->transparent, v->transparent_keys, v->transparent_tmp,
                                             v->transparent_sorted, v->transparent_capacity);
    for (u32 i = 0; i < n; ++i) indices[visible + i] = v->transparent[v->transparent_sorted[i]].slot;
    v->transparent_count = n;
    v->transparent_base = visible;
    if (visible + n) {
        memcpy(gpu_stream_buffer_ptr(&v->instance_indices), indices, (u64)(visible + n) * 4);
        gpu_stream_buffer_mark_dirty(&v->instance_indices, 0, visible + n);
    }
    gpu_stream_buffer_flush(&v->instance_indices);
    gpu_staged_buffer_flush(&v->view_identity);
}

void renderer_prepare_frame(Renderer* r, const RendererFrameDesc* frame) {
    RendererVisibility* v = r->visibility;
    ThreadContext* ctx = tctx_get();
    const b32 main = !ctx || is_main_thread();
    const u32 lane = ctx ? ctx->lane : 0;
    const u32 lane_count = ctx ? ctx->lane_count : 1;
    const u64 t0 = main ? os_time_ns() : 0;
    if (main) {
        ensure_lanes(r, lane_count);
        v->lane_count = lane_count;
        const Camera* cam = frame ? frame->camera : nullptr;
        v->camera.view_count = cam ? 1 : 0;
        if (cam) v->camera.views[0] = cam->frustum;
        renderer_models_prepare(r, cam);  // LOD rows settle before the instances are culled
    }
    sync_lanes(ctx);
    const u64 t1 = main ? os_time_ns() : 0;
    const Camera* cam = frame ? frame->camera : nullptr;
    const LaneRange range =
        ctx ? lane_range(r->geometry->instances.count, __FILE__, (u32)__LINE__) : LaneRange{0, r->geometry->instances.count};
    if (cam) {
        visibility_lane(r, cam, lane, range);
    } else {
        v->lanes[lane].entry_count = v->lanes[lane].transparent_count = 0;
    }
    sync_lanes(ctx);
    if (!main) return;
    const u64 t2 = os_time_ns();
    merge(r);
    r->transparent_draw_count = v->transparent_count;
    const u64 t3 = os_time_ns();
    RendererPrepareStats* s = &v->stats;
    s->prologue_ns = os_time_diff_ns(t1, t0);
    s->kernel_ns = os_time_diff_ns(t2, t1);
    s->merge_ns = os_time_diff_ns(t3, t2);
    s->total_ns = os_time_diff_ns(t3, t0);
    s->instances = r->geometry->instances.count;
    s->visible_indices = v->visible_count;
    s->batch_instances = v->batches.frame_instances;
    s->transparent_draws = v->transparent_count;
    s->buckets = r->buckets.count;
}

// ---------------------------------------------------------------------------
// Drawing (main lane, inside the renderer's pass)

// Applies the material's pipeline, its uniform blocks (the frame's, or the open view pass's),
// buffers and draw parameters; 0 when the row is missing or its pipeline is not ready yet.
b32 renderer_bind_instance_draw(Renderer* r, u32 pipeline_row, u64 material) {
    RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    if (!row || gpu_pipeline_status(row->pipeline) != 1) return 0;
    GpuBindings bindings = {};
    bindings.index_buffer = renderer_geometry_index_buffer(r);
    bindings.index_format = GPU_INDEX_FORMAT_U16;
    return renderer_bind_material(r, material, &bindings) != 0;
}

GpuPipeline renderer_make_prepass_pipeline(Renderer* r) {
    GpuPipelineDesc d = r->prepass_normals ? *standard_static_depth_normal_desc() : *standard_static_depth_desc();
    renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_DEPTH_PREPASS, &d);
    return gpu_make_pipeline_counted(&d);
}

void renderer_draw_prepass_instances(Renderer* r, GpuPipeline pipeline) {
    RendererVisibility* v = r->visibility;
    if (!v || !v->visible_count || gpu_pipeline_status(pipeline) != 1) return;
    gpu_apply_pipeline(pipeline);
    renderer_apply_scene_uniforms(r, 0);
    const GpuBuffer* buffers = r->pipelines.buffers;
    BlendshapeSystem* bs = r->geometry->blendshapes;
    GpuBindings bindings;
    if (gpu_bindless_supported()) {  // the normals form binds the same tables
        standard_static_depth_Bindings b = {};
        b.index_buffer = renderer_geometry_index_buffer(r);
        b.index_format = GPU_INDEX_FORMAT_U16;
        b.draw_data = buffers[MAT_SRV_DRAW_DATA];
        b.instance_indices = buffers[MAT_SRV_INSTANCE_INDICES];
        b.vertex_data = buffers[MAT_SRV_VERTEX_DATA];
        b.material_data_fs = buffers[MAT_SRV_MATERIAL_DATA];
        b.transforms = buffers[MAT_SRV_TRANSFORMS];
        b.bone_palette = buffers[MAT_SRV_BONE_DATA];
        b.bs_data = blendshapes_data_buffer(bs);
        b.bs_weights = blendshapes_weights_buffer(bs);
        standard_static_depth_bindings(&bindings, b);
    } else {
        standard_static_depth_per_binding_Bindings b = {};
        b.index_buffer = renderer_geometry_index_buffer(r);
        b.index_format = GPU_INDEX_FORMAT_U16;
        b.draw_data = buffers[MAT_SRV_DRAW_DATA];
        b.instance_indices = buffers[MAT_SRV_INSTANCE_INDICES];
        b.vertex_data = buffers[MAT_SRV_VERTEX_DATA];
        b.material_data_fs = buffers[MAT_SRV_MATERIAL_DATA];
        b.transforms = buffers[MAT_SRV_TRANSFORMS];
        b.bone_palette = buffers[MAT_SRV_BONE_DATA];
        b.bs_data = blendshapes_data_buffer(bs);
        b.bs_weights = blendshapes_weights_buffer(bs);
        b.albedo = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE);
        standard_static_depth_per_binding_bindings(&bindings, b);
    }
    if (!gpu_apply_bindings(&bindings)) return;
    const RendererDrawBuckets* b = &r->buckets;
    for (u32 k = 0; k < b->count; ++k) {
        const RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        if (!bucket->count || bucket->extra_pass) continue;
        const RendererMaterial* m = renderer_material_shared(&r->materials, bucket->material);
        if (m && m->skips_depth_prepass) continue;
        const u32 base = bucket->first;
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(bucket->key2, bucket->count, bucket->key1, 0);
    }
}

void renderer_draw_opaque_instances(Renderer* r) {
    RendererVisibility* v = r->visibility;
    if (!v || !v->visible_count) return;
    const RendererDrawBuckets* b = &r->buckets;
    // The pipeline, its uniform blocks and the bindings change only where the bucket's row or its
    // material's binding identities do; between materials that share both, only the draw
    // parameters follow the material.
    u32 bound_row = RENDERER_NO_PIPELINE;
    u64 bound_material = 0, bound_binding = 0, bound_ext = 0;
    b32 ready = 0;
    for (u32 k = 0; k < b->count; ++k) {
        const RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        if (!bucket->count) continue;
        const RendererMaterial* m = renderer_material_shared(&r->materials, bucket->material);
        if (!m) continue;
        if (bucket->pipeline != bound_row || m->binding_id != bound_binding || m->ext_binding_id != bound_ext) {
            ready = renderer_bind_instance_draw(r, bucket->pipeline, bucket->material);
            bound_row = bucket->pipeline;
            bound_binding = m->binding_id;
            bound_ext = m->ext_binding_id;
        } else if (ready && bucket->material != bound_material) {
            renderer_apply_draw_params(renderer_pipeline_row(&r->pipelines, bucket->pipeline), m);
        }
        bound_material = bucket->material;
        if (!ready) continue;
        const u32 base = bucket->first;
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(bucket->key2, bucket->count, bucket->key1, 0);
    }
}

void renderer_log_draw_stats(Renderer* r) {
    const RendererVisibility* v = r->visibility;
    const RendererDrawBuckets* b = &r->buckets;
    for (u32 k = 0; v && k < b->count; ++k) {
        const RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        const u64 per_instance = bucket->key2 / 3;
        const u64 triangles = per_instance * bucket->count;
        if (triangles < RENDERER_DRAW_STATS_MIN_TRIANGLES) continue;
        const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, bucket->pipeline);
        QV_INFO("rendering", RENDERER_MSG_DRAW_STATS, row ? row->name : "", bucket->pipeline, bucket->key1, bucket->order,
                bucket->extra_pass, per_instance, bucket->count, triangles);
    }
}

b32 renderer_transparent_reads_depth(Renderer* r) {
    const RendererVisibility* v = r->visibility;
    for (u32 i = 0; v && i < v->transparent_count; ++i) {
        const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, v->transparent[i].pipeline_row);
        if (row && row->reads_scene_depth) return 1;
    }
    return 0;
}

void renderer_draw_transparent_instances(Renderer* r, const RendererFrameDesc* frame) {
    RendererVisibility* v = r->visibility;
    const u32 count = v ? v->transparent_count : 0;
    u64 bound_material = 0;
    u32 bound_row = 0xFFFFFFFFu;
    b32 ready = 0, phase_ran = 0;
    for (u32 i = 0; i < count; ++i) {
        const RendererTransparentDraw* d = &v->transparent[v->transparent_sorted[i]];
        if (!phase_ran && (d->key >> 63)) {  // the projection-override draws come after the phase
            renderer_run_transparent_phase(r, frame);
            phase_ran = 1;
            bound_row = 0xFFFFFFFFu;  // the phase may have applied other pipelines
        }
        if (d->material != bound_material || d->pipeline_row != bound_row) {
            ready = renderer_bind_instance_draw(r, d->pipeline_row, d->material);
            bound_material = d->material;
            bound_row = d->pipeline_row;
        }
        if (!ready) continue;
        const u32 base = v->transparent_base + i;
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(d->index_count, 1, d->first_index, 0);
    }
    if (!phase_ran) renderer_run_transparent_phase(r, frame);
}
