// The renderer's object operations: run-time submeshes and their joints, instance setters with
// their shadow-cache reports, and materials from assets (property values, the asset table, hot
// reload and the return of idle materials to deduplication).
#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_submesh_sink.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Submeshes

u64 create_submesh(Renderer* r, const SubMeshDesc* desc) {
    // All the checks run before the geometry upload, so a refused description leaves nothing
    // behind in the pool.
    QV_ASSERT_MSG(desc->vertex_count != 0, RENDERER_MSG_SUBMESH_NO_VERTICES);
    QV_ASSERT_MSG(desc->index_format == GPU_INDEX_FORMAT_U16, RENDERER_MSG_SUBMESH_INDEX_FORMAT);
    // With at most 65535 vertices the highest index is 65534, which fits a 16-bit index.
    QV_ASSERT_MSG(desc->vertex_count <= 65535u, RENDERER_MSG_SUBMESH_U16_LIMIT);
    RendererGeometry* g = r->geometry;
    // A max_capacity of 0 makes the present capacity the limit.
    const u32 limit = g->submeshes.max_capacity ? g->submeshes.max_capacity : g->submeshes.capacity;
    QV_ASSERT_MSG(g->submeshes.count < limit, RENDERER_MSG_SUBMESH_LIMIT);
    GeometryRange range;
    geometry_upload_submesh(&range, g->pool, desc);
    // A description without a material gives the submesh material handle 0; otherwise a handle is
    // made here and passed on to the submesh row.
    const u64 material = desc->material ? renderer_create_material(&r->materials, desc->material) : 0;
    return renderer_submesh_add(g, &range, material);
}

void renderer_destroy_submesh(Renderer* r, u64 submesh) { renderer_destroy_submesh(r->geometry, submesh); }

// Adapter from the sink's untyped callback to create_submesh; user must be the Renderer that
// renderer_submesh_sink stored.
static u64 sink_create(void* user, const SubMeshDesc* desc) { return create_submesh((Renderer*)user, desc); }

// The sink keeps the bare renderer pointer, so it must not be used after the renderer is gone.
PgSubmeshSink renderer_submesh_sink(Renderer* r) { return PgSubmeshSink{sink_create, r}; }

GpuBuffer renderer_geometry_vertex_buffer(Renderer* r) { return geometry_pool_vertex_buffer(r->geometry->pool); }
u32* renderer_geometry_vertex_data(Renderer* r) { return geometry_pool_vertex_ptr(r->geometry->pool, 0); }

// Replaces the joint indices and weights of a skinned submesh. If the stored index width can hold
// the new joints, the skin words are rewritten in place from joint_indices and joint_weights
// alone. If an 8-bit submesh receives an index of 256 or more, each vertex is packed again with
// 16-bit joints, and desc must then carry the other vertex streams too. A dead handle does
// nothing.
void update_joints(Renderer* r, u64 submesh, const SubMeshDesc* desc) {
    RendererSubmesh* s = renderer_get_submesh(r->geometry, submesh);
    if (!s) return;
    GeometryLayout* l = &s->range.layout;
    QV_ASSERT_MSG(l->joint_index_bits == 8 || l->joint_index_bits == 16, RENDERER_MSG_JOINTS_UNSKINNED);
    QV_ASSERT_MSG(desc->vertex_count == l->vertex_count, RENDERER_MSG_JOINTS_COUNT);
    const u32 n = l->vertex_count;
    b32 wide = 0;
    // Stops at the first index that needs more than 8 bits: 255 still fits, 256 does not.
    for (u32 i = 0; i < 4 * n && !wide; ++i) wide = desc->joint_indices[i] >= 256;

    GeometryPool* pool = r->geometry->pool;
    // A 16-bit submesh stays 16-bit even when the new indices would fit in 8 bits; the width only
    // ever grows here.
    if (l->joint_index_bits == 16 || !wide) {
        const u32 stride = l->words_per_vertex;
        // Joints take two words at 16 bits and one at 8 bits, and the packed weights take one
        // more. With a stride of 9 words and 8-bit joints, the skin words are words 7 and 8.
        const u32 skin = stride - (l->joint_index_bits == 16 ? 3 : 2);  // the skin words close the vertex
        u32* words = geometry_pool_vertex_ptr(pool, s->range.vertex_first);
        for (u32 v = 0; v < n; ++v) {
            const u16* j = desc->joint_indices + 4 * v;
            u32* w = words + (u64)v * stride + skin;
            if (l->joint_index_bits == 16) {
                // Two joints per word, the first in the low half: joints 1, 2, 3, 4 give
                // 0x00020001 and 0x00040003.
                w[0] = (u32)j[0] | ((u32)j[1] << 16);
                w[1] = (u32)j[2] | ((u32)j[3] << 16);
                w[2] = pack_joint_weights(desc->joint_weights + 4 * v);
            } else {
                // Four joints per word, the first in the low byte: joints 1, 2, 3, 4 give
                // 0x04030201. The masks cut nothing off, because this branch is reached only when
                // no index exceeds 255.
                w[0] = (u32)(j[0] & 0xFF) | ((u32)(j[1] & 0xFF) << 8) | ((u32)(j[2] & 0xFF) << 16) |
                       ((u32)(j[3] & 0xFF) << 24);
                w[1] = pack_joint_weights(desc->joint_weights + 4 * v);
            }
        }
        // The words were written straight through the pool's pointer, so the changed range has to
        // be reported for upload.
        geometry_pool_mark_vertices_dirty(pool, &s->range);
        return;
    }
    // Promotion to 16-bit joints: the whole submesh is packed again in its own quantisation ranges.
    QV_ASSERT_MSG(!l->has_colors || desc->colors, RENDERER_MSG_PROMOTE_COLORS);
    QV_ASSERT_MSG(!l->has_uv1 || desc->uvs1, RENDERER_MSG_PROMOTE_UV1);
    QV_ASSERT_MSG(!l->has_aux || desc->aux, RENDERER_MSG_PROMOTE_AUX);
    QV_ASSERT_MSG(!l->has_outline_normals || desc->outline_normals, RENDERER_MSG_PROMOTE_OUTLINE);
    // Unlike the in-place path, this one rebuilds whole vertices, so positions, normals, tangents
    // and uvs are read from desc as well.
    MeshPackVerticesDesc p = {};
    p.vertex_count = n;
    p.positions = desc->positions;
    p.normals = desc->normals;
    p.tangents = desc->tangents;
    p.uvs = desc->uvs;
    // A stream the submesh was made without is passed as null even when desc supplies it. The new
    // layout may differ from the old one by the extra joint word alone.
    p.uvs1 = l->has_uv1 ? desc->uvs1 : nullptr;
    p.colors = l->has_colors ? desc->colors : nullptr;
    p.colors_f16 = l->colors_f16;
    p.aux = l->has_aux ? desc->aux : nullptr;
    p.outline_normals = l->has_outline_normals ? desc->outline_normals : nullptr;
    p.joint_indices = desc->joint_indices;
    p.joint_weights = desc->joint_weights;
    p.joint_index_bits = 16;
    // Positions and uvs are packed against the ranges already stored in the layout, not against
    // ranges measured from desc, so the layout's stored ranges still decode the new words.
    p.pos_min = l->aabb_min;
    const vec3 ext = {l->aabb_max.x - l->aabb_min.x, l->aabb_max.y - l->aabb_min.y, l->aabb_max.z - l->aabb_min.z};
    // A flat mesh has an extent of 0 on one axis; the minimum keeps the quantisation range from
    // being zero.
    p.pos_extent = vec3{fmaxf(ext.x, GEOMETRY_MIN_EXTENT), fmaxf(ext.y, GEOMETRY_MIN_EXTENT), fmaxf(ext.z, GEOMETRY_MIN_EXTENT)};
    p.uv_min = l->uv_min;
    p.uv_extent = vec2{fmaxf(l->uv_extent.x, GEOMETRY_MIN_EXTENT), fmaxf(l->uv_extent.y, GEOMETRY_MIN_EXTENT)};
    // Only the joints grow, from one word to two, so a 9-word vertex becomes a 10-word vertex.
    const u32 stride = l->words_per_vertex + 1;
    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    // The packed words live in scratch memory, so the pool has to take them over before
    // tctx_temp_end releases it. Widening stride to 64 bits keeps the size from wrapping.
    u32* words = (u32*)scope.allocator.alloc(scope.allocator.user, (u64)stride * n * 4, 16, 1);
    geometry_pack_vertices(words, &p);
    geometry_pool_replace_vertices(pool, &s->range, words, stride);
    tctx_temp_end(&scope.temp);
    // Written last, so later calls for this submesh take the in-place branch whatever indices they
    // bring.
    l->joint_index_bits = 16;
}

// ---------------------------------------------------------------------------
// Instances

static b32 bit_get(const u64* bits, u32 i) { return (bits[i >> 6] >> (i & 63)) & 1; }
// Bits are kept 64 to a word: index 70 is bit 6 of word 1.
static void bit_set(u64* bits, u32 i, b32 on) {
    if (on) bits[i >> 6] |= 1ull << (i & 63);
    else bits[i >> 6] &= ~(1ull << (i & 63));
}

// True when the instance both casts shadows and is marked static, the combination whose changes
// are reported to the shadow cache. Visibility is not part of the test, so a hidden instance can
// still be a static caster.
static b32 static_caster(const RendererInstance* inst) {
    const u8 both = RENDERER_INSTANCE_STATIC_SHADOW | RENDERER_INSTANCE_CASTS_SHADOW;
    return (inst->flags & both) == both;
}

// Hands the instance's present world box to the optional callback. A caller that changes the box
// must report once before the write and once after it, because only the box held at the time of
// the call is passed.
static void report(Renderer* r, const RendererInstance* inst) {
    if (r->caster_bounds_changed) r->caster_bounds_changed(r->caster_bounds_user, &inst->world_bounds);
}

// The low 32 bits of an instance handle are its slot, which also indexes its block of GPU words.
// After writing through this pointer, call draw_words_dirty, or the change is not marked for
// upload.
static u32* draw_words(Renderer* r, u64 instance) {
    return (u32*)gpu_staged_buffer_ptr(&r->geometry->gpu_instances) + (u64)(u32)instance * RENDERER_GPU_INSTANCE_WORDS;
}

static void draw_words_dirty(Renderer* r, u64 instance) {
    gpu_staged_buffer_mark_dirty(&r->geometry->gpu_instances, (u32)instance, 1);
}

u64 renderer_instantiate(Renderer* r, const RendererInstanceDesc* desc) { return renderer_instantiate(r->geometry, desc); }

RendererInstance* renderer_get_instance(Renderer* r, u64 instance) { return renderer_instance_get(r->geometry, instance); }

// Undoes what the renderer keeps per slot outside the geometry: the projection override, bone
// ownership, the draw template reference and the material link. The slot can be used again later,
// so anything left set would pass to its next occupant. It needs a handle that still resolves, so
// it must run before the slot is freed.
void renderer_instance_leaving(Renderer* r, u64 instance) {
    RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    if (!inst) return;
    // A hidden static caster is not reported here; renderer_set_instance_visible already reported
    // its box when it was hidden.
    if ((inst->flags & RENDERER_INSTANCE_VISIBLE) && static_caster(inst)) report(r, inst);
    const u32 slot = (u32)instance;
    if (bit_get(r->projection_override, slot)) {
        bit_set(r->projection_override, slot, 0);
        --r->projection_override_count;
        // Bit 23 of draw word 14 mirrors the slot's projection_override bit, so bit, count and
        // word are cleared together.
        draw_words(r, instance)[14] &= ~(1u << 23);
        draw_words_dirty(r, instance);
    }
    bit_set(r->bones_owned, slot, 0);
    renderer_draw_template_release(&r->templates, inst->draw_template);
    // A stored material of 0 means there is no link to undo.
    if (r->instance_material[slot]) renderer_material_unlink_instance(&r->materials, slot);
}

// The geometry frees the transform record and the slot; renderer_instance_leaving runs on the way.
void renderer_destroy_instance(Renderer* r, u64 instance) { renderer_destroy_instance(r->geometry, instance); }

// World bounds of local bounds under (position, rotation, scale); s = 2 / |q| (0 for a zero quaternion).
static aabb transformed_bounds(const aabb* local, const RendererTransform* t) {
    const f32 x = t->rotation.x, y = t->rotation.y, z = t->rotation.z, w = t->rotation.w;
    const f32 len = sqrtf(x * x + y * y + z * z + w * w);
    const f32 s = len > 0.0f ? 2.0f / len : 0.0f;
    f32 m[3][3] = {{1 - s * (y * y + z * z), s * (x * y - w * z), s * (x * z + w * y)},
                   {s * (x * y + w * z), 1 - s * (x * x + z * z), s * (y * z - w * x)},
                   {s * (x * z - w * y), s * (y * z + w * x), 1 - s * (x * x + y * y)}};
    // Scale multiplies the columns of the rotation, which means it acts along the local axes
    // before the rotation does.
    const f32 sc[3] = {t->scale.x, t->scale.y, t->scale.z};
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 3; ++j) m[i][j] *= sc[j];
    const f32 lmin[3] = {local->min.x, local->min.y, local->min.z};
    const f32 lmax[3] = {local->max.x, local->max.y, local->max.z};
    const f32 pos[3] = {t->position.x, t->position.y, t->position.z};
    f32 out_min[3], out_max[3];
    // Each world axis starts at the position and adds the smaller and the larger product of every
    // column, which gives the box of all eight corners without visiting them. Unrotated, with x
    // scale 2, position 10 and local x from -1 to 3, the products are -2 and 6, so x runs from 8
    // to 16. fminf and fmaxf also keep the order right under a negative scale.
    for (u32 i = 0; i < 3; ++i) {
        out_min[i] = out_max[i] = pos[i];
        for (u32 j = 0; j < 3; ++j) {
            const f32 a = m[i][j] * lmin[j], b = m[i][j] * lmax[j];
            out_min[i] += fminf(a, b);
            out_max[i] += fmaxf(a, b);
        }
    }
    return aabb{vec3{out_min[0], out_min[1], out_min[2]}, vec3{out_max[0], out_max[1], out_max[2]}};
}

#define NO_TRANSFORM_RECORD 0xFFFFFFFFu

// The instance's own records of a new transform: the transform, the instance's copy and bounds, and
// its GPU words. Returns the transform record whose upload and motion are still to be published
// (NO_TRANSFORM_RECORD for a borrowed transform).
static u32 write_transform_local(RendererGeometry* g, RendererInstance* inst, u32 slot, const RendererTransform* t) {
    // The memory written here belongs to this instance or to its own record. Upload range and
    // motion are left to publish_move, so a batch can do them later.
    g->transforms[slot] = *t;
    inst->position = t->position;
    inst->rotation = t->rotation;
    inst->scale = t->scale;
    inst->world_bounds = transformed_bounds(&g->local_bounds[slot], t);
    inst->flags |= RENDERER_INSTANCE_CREATED;  // bit 1: the transform changed
    // A borrowed record is owned elsewhere, so its GPU words must not be written from here. The
    // instance's own copy and bounds are already up to date at this point.
    if (inst->flags & RENDERER_INSTANCE_BORROWED_TRANSFORM) return NO_TRANSFORM_RECORD;
    const u32 record = (u32)g->transform_record[slot];
    // A record spans two blocks of RENDERER_GPU_TRANSFORM_WORDS and only the first is written
    // here; record 3 starts at block 6.
    u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_transforms) + (u64)record * 2 * RENDERER_GPU_TRANSFORM_WORDS;
    pack_gpu_transform(words, t->position, t->rotation, t->scale);
    return record;
}

// The shared half of a move: the record's upload range and its motion.
static void publish_move(RendererGeometry* g, u32 record) {
    gpu_staged_buffer_mark_dirty(&g->gpu_transforms, record, 1);
    renderer_geometry_transform_moved(g, record);
}

// Moves one instance at once, reporting a static caster's old and new boxes to the shadow cache.
// renderer_write_instance_local is the batched counterpart.
void renderer_set_instance_transform(Renderer* r, u64 instance, const RendererTransform* t) {
    RendererGeometry* g = r->geometry;
    RendererInstance* inst = renderer_instance_get(g, instance);
    if (!inst) return;
    const u32 slot = (u32)instance;
    // The comparison is bytewise: an identical transform leaves the changed flag, the upload range
    // and the shadow cache alone, while 0.0 against -0.0 counts as a change.
    if (memcmp(&g->transforms[slot], t, sizeof(RendererTransform)) == 0) return;
    // This reports the box being left, and the call after the write reports the box being entered.
    // If a caster moves from x 0..1 to x 5..6, cached shadows are out of date at both places.
    if (static_caster(inst)) report(r, inst);
    const u32 record = write_transform_local(g, inst, slot, t);
    if (record != NO_TRANSFORM_RECORD) publish_move(g, record);
    if (static_caster(inst)) report(r, inst);
}

// Batched form of the visibility, shadow, priority and transform setters. The instance's own data
// is written now, while shared work is queued in moves until renderer_publish_moves. A return of 0
// means nothing was written and the caller has to use the ordinary setters; 1 means done, which
// includes a dead handle.
b32 renderer_write_instance_local(Renderer* r, u64 instance, const RendererInstanceState* state, RendererMoves* moves) {
    RendererGeometry* g = r->geometry;
    RendererInstance* inst = renderer_instance_get(g, instance);
    if (!inst) return 1;
    if (inst->flags & RENDERER_INSTANCE_STATIC_SHADOW) return 0;  // its bounds reach the shadow cache
    // One call adds at most one record, and room for it is required even if this call ends up
    // adding none.
    QV_ASSERT(moves->count < RENDERER_MOVES_MAX);
    u8 flags = state->visible ? (u8)(inst->flags | RENDERER_INSTANCE_VISIBLE) : (u8)(inst->flags & ~RENDERER_INSTANCE_VISIBLE);
    const b32 casts = state->casts_shadow && r->desc.shadows_enabled;
    flags = casts ? (u8)(flags | RENDERER_INSTANCE_CASTS_SHADOW) : (u8)(flags & ~RENDERER_INSTANCE_CASTS_SHADOW);
    // No shadow report is needed: without the static flag the instance is not a static caster
    // before or after this write.
    inst->flags = flags;
    const u32 slot = (u32)instance;
    g->info[slot].sort_priority = state->sort_priority;
    const RendererTransform* t = state->transform;
    // A null transform leaves the old one in place; flags and priority have been applied by now.
    if (!t || memcmp(&g->transforms[slot], t, sizeof(RendererTransform)) == 0) return 1;
    const u32 record = write_transform_local(g, inst, slot, t);
    // Until this record is published, its new GPU words are neither marked for upload nor counted
    // as a move.
    if (record != NO_TRANSFORM_RECORD) moves->records[moves->count++] = record;
    return 1;
}

// Finishes the moves queued by renderer_write_instance_local and empties the list, so the same
// batch can be filled again and a second call does nothing.
void renderer_publish_moves(Renderer* r, RendererMoves* moves) {
    for (u32 i = 0; i < moves->count; ++i) publish_move(r->geometry, moves->records[i]);
    moves->count = 0;
}

void renderer_set_instance_visible(Renderer* r, u64 instance, u32 visible) {
    RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    if (!inst) return;
    const u8 flags = visible ? (u8)(inst->flags | RENDERER_INSTANCE_VISIBLE) : (u8)(inst->flags & ~RENDERER_INSTANCE_VISIBLE);
    if (flags == inst->flags) return;
    // Showing and hiding both change the cached shadow, and the box is the same either way, so one
    // report is enough.
    if (static_caster(inst)) report(r, inst);
    inst->flags = flags;
}

void renderer_set_instance_cast_shadows(Renderer* r, u64 instance, u32 casts) {
    RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    if (!inst) return;
    // With shadows disabled in the renderer's description the flag is forced off, whatever the
    // caller asks.
    const b32 on = casts && r->desc.shadows_enabled;
    const u8 flags = on ? (u8)(inst->flags | RENDERER_INSTANCE_CASTS_SHADOW) : (u8)(inst->flags & ~RENDERER_INSTANCE_CASTS_SHADOW);
    if (flags == inst->flags) return;
    const b32 was = static_caster(inst);
    inst->flags = flags;
    // Both states are tested because switching off ends a static caster and switching on may
    // create one; either way its box has to be refreshed.
    if (was || static_caster(inst)) report(r, inst);
}

void renderer_set_instance_static_shadow(Renderer* r, u64 instance, u32 is_static) {
    RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    if (!inst) return;
    const b32 on = is_static && r->desc.shadows_enabled;
    const u8 flags = on ? (u8)(inst->flags | RENDERER_INSTANCE_STATIC_SHADOW) : (u8)(inst->flags & ~RENDERER_INSTANCE_STATIC_SHADOW);
    if (flags == inst->flags) return;
    inst->flags = flags;
    inst->cascade_dirty = 0;
    // The static flag has just flipped, so a casting instance either was a static caster or has
    // become one. Testing the casting flag alone covers both.
    if (inst->flags & RENDERER_INSTANCE_CASTS_SHADOW) report(r, inst);
}

// Gives the instance another material while keeping its index range. Passing the material it
// already has skips the relinking but still refreshes the template, the transparent flag and the
// draw word. Nothing changes if either handle is dead or the instance has no template.
void renderer_set_instance_material(Renderer* r, u64 instance, u64 material) {
    RendererGeometry* g = r->geometry;
    RendererInstance* inst = renderer_instance_get(g, instance);
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    if (!inst || !m) return;
    const RendererDrawTemplate* old = renderer_draw_template_get(&r->templates, inst->draw_template);
    if (!old) return;
    // The new template is acquired before the old one is released, because its index range is read
    // through old.
    const u16 made = renderer_draw_template_acquire(&r->templates, material, m, old->first_index, old->index_count);
    renderer_draw_template_release(&r->templates, inst->draw_template);
    inst->draw_template = made;
    const u32 slot = (u32)instance;
    if (r->instance_material[slot] != material) {
        // Unlinking is by slot alone, so it has to happen before the slot is linked to the new
        // material.
        if (r->instance_material[slot]) renderer_material_unlink_instance(&r->materials, slot);
        renderer_material_link_instance(&r->materials, material, slot);
        g->info[slot].material = material;
    }
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, m->pipeline_index);
    // A material whose pipeline row cannot be found is treated as opaque.
    if (row && row->transparent) inst->flags |= RENDERER_INSTANCE_TRANSPARENT;
    else inst->flags &= (u8)~RENDERER_INSTANCE_TRANSPARENT;
    // Draw word 2 holds the start of the material's data range, which has to follow the material.
    draw_words(r, instance)[2] = m->buffer_view.first;
    draw_words_dirty(r, instance);
}

void renderer_set_instance_sort_priority(Renderer* r, u64 instance, i16 priority) {
    if (renderer_instance_get(r->geometry, instance)) r->geometry->info[(u32)instance].sort_priority = priority;
}

void renderer_set_instance_projection_override(Renderer* r, u64 instance, u32 on) {
    if (!renderer_instance_get(r->geometry, instance)) return;
    const u32 slot = (u32)instance;
    // Returning on an unchanged state keeps projection_override_count equal to the number of set
    // bits. Any nonzero on counts as 1 in the comparison.
    if (bit_get(r->projection_override, slot) == (on != 0)) return;
    bit_set(r->projection_override, slot, on != 0);
    u32* w = draw_words(r, instance);
    if (on) {
        ++r->projection_override_count;
        w[14] |= 1u << 23;
    } else {
        --r->projection_override_count;
        w[14] &= ~(1u << 23);
    }
    draw_words_dirty(r, instance);
}

// Takes a bare slot, not a handle, so no generation is checked. A reused slot still answers
// correctly because renderer_instance_leaving clears the bit.
b32 renderer_instance_uses_projection_override(const Renderer* r, u32 slot) {
    return slot < r->desc.max_submesh_instances && bit_get(r->projection_override, slot);
}

void renderer_set_instance_render_lists(Renderer* r, u64 instance, u8 mask) {
    RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    if (!inst || inst->mask == mask) return;
    const u8 active = r->active_render_lists;
    // Only lists in active_render_lists matter to the shadow cache. With active lists 0b0011,
    // going from mask 0b0001 to 0b0101 reports nothing, while going to 0b0011 does.
    if ((inst->mask & active) != (mask & active) && static_caster(inst)) report(r, inst);
    inst->mask = mask;
}

void renderer_set_instance_pass_mask(Renderer* r, u64 instance, u8 mask) {
    RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    if (inst) inst->pass_mask = mask;
}

void renderer_set_instance_draw_byte(Renderer* r, u64 instance, u8 value) {
    if (!renderer_instance_get(r->geometry, instance)) return;
    u32* w = draw_words(r, instance);
    // Replaces the top byte and keeps the low 24 bits, which include the projection override's bit
    // 23: 0x00800001 with value 0x12 becomes 0x12800001.
    w[DRAW_WORD_FLAGS] = (w[DRAW_WORD_FLAGS] & 0x00FFFFFFu) | (u32)value << 24;
    draw_words_dirty(r, instance);
}

void renderer_set_instance_bones(Renderer* r, u64 instance, const f32* matrices, u32 count) {
    if (!renderer_instance_get(r->geometry, instance)) return;
    const u32 slot = (u32)instance;
    const i32 offset = r->geometry->info[slot].bone_offset;
    // A negative offset means the instance has no bones, and the call is silently ignored. Writing
    // through a borrowed palette is a caller error and asserts instead.
    if (offset < 0) return;
    QV_ASSERT_MSG(bit_get(r->bones_owned, slot), RENDERER_MSG_BONES_BORROWED);
    renderer_set_bones(&r->geometry->bones, (u32)offset, matrices, count);
}

// Applies the chosen fields through the individual setters, so each keeps its own early return and
// shadow reports.
void renderer_update_instance(Renderer* r, u64 instance, const RendererInstanceUpdate* u) {
    if (u->set_transform) renderer_set_instance_transform(r, instance, &u->transform);
    if (u->set_visible) renderer_set_instance_visible(r, instance, u->visible);
    if (u->set_casts_shadow) renderer_set_instance_cast_shadows(r, instance, u->casts_shadow);
}

// Returns 0 for a dead handle.
u64 renderer_get_instance_material(Renderer* r, u64 instance) {
    return renderer_instance_get(r->geometry, instance) ? r->instance_material[(u32)instance] : 0;
}

u32 renderer_get_instance_template(Renderer* r, u64 instance) {
    const RendererInstance* inst = renderer_instance_get(r->geometry, instance);
    return inst ? inst->draw_template : RENDERER_TEMPLATE_NONE;
}

// ---------------------------------------------------------------------------
// Materials

u64 renderer_create_material(Renderer* r, const MaterialDesc* desc) { return renderer_create_material(&r->materials, desc); }

RendererMaterial* renderer_material_edit(Renderer* r, u64 material) {
    return renderer_material_make_unique(&r->materials, material);
}

RendererMaterialRef* renderer_material_ref_get(Renderer* r, u64 material) {
    return renderer_material_ref(&r->materials, material);
}

// Writes a material asset's values into a material, then binds its textures. Returns 0 when at
// least one texture is not ready yet, which asks the caller to try again later, and 1 when another
// try is not needed. Everything that could be applied has been applied in both cases.
u32 renderer_apply_material_properties(Renderer* r, u64 material, AssetSystem* assets, const MaterialBlobAsset* blob) {
    RendererMaterials* m = &r->materials;
    const MaterialPropertyBlob* values = nullptr;
    u32 n = 0;
    const char* source = blob_string_get(&blob->shader_source.path);
    if (!renderer_blob_read_table(source, "properties", &blob->properties, "MaterialPropertyBlob",
                                  sizeof(MaterialPropertyBlob), 0xffffffffu, (const void**)&values, &n))
        return 1;  // a mistyped table is refused with one error; retrying cannot mend it
    renderer_apply_material_asset_properties(m, material, blob);  // every kind but textures
    const u32 texture_type = fnv1a32_cstr("TextureBlobAsset");
    u32 result = 1;
    for (u32 i = 0; i < n; ++i) {
        const MaterialPropertyBlob* v = &values[i];
        // Without an asset system the textures are skipped and the result stays 1.
        if (v->type != MAT_PROP_TEXTURE || !assets) continue;
        const BlobAssetRef* ref = &v->texture;
        const char* path = blob_string_get(&ref->path);
        // A reference with neither a usable handle nor a path names no texture, so the material
        // keeps what it has.
        if (!handle_has_generation(ref->handle) && !path[0]) continue;
        const char* name = blob_string_get(&v->name);
        if (ref->typehash != texture_type) {
            // A cooked reference to another type: this value is left alone, the rest applies.
            QV_ERROR("rendering", RENDERER_MSG_TEXTURE_REF_TYPE, source, name, ref->typehash);
            continue;
        }
        const AssetHandle h = handle_has_generation(ref->handle) ? ref->handle : asset_get_handle_by_path(assets, path);
        // A path that yields no handle is treated like a texture still loading: the result becomes
        // 0 and the remaining properties are still handled.
        if (!h || !asset_is_ready(assets, h)) {
            result = 0;
            continue;
        }
        // A ready asset without data is skipped without asking for a retry.
        if (!asset_get_data(assets, h)) continue;
        const GpuTexture texture = r->asset_texture ? r->asset_texture(r->asset_texture_user, h) : GpuTexture{};
        // Covers both a missing asset_texture callback, which gives an empty texture, and a
        // callback that returned none.
        if (!texture.generation) continue;
        material_set_texture(m, material, name, texture);
    }
    return result;
}

// Adds an asset and material pair to the table. The first pair for an asset stays; a later call
// with another material is ignored, so the table holds one pair per asset.
void renderer_register_asset_material(Renderer* r, u64 asset, u64 material) {
    for (u32 i = 0; i < r->asset_material_count; ++i)
        if (r->asset_materials[i].asset == asset) return;
    if (r->asset_material_count == r->asset_material_capacity) {
        // Doubling needs a table that starts with a capacity above 0.
        const u32 cap = r->asset_material_capacity * 2;
        AssetMaterialPair* grown = (AssetMaterialPair*)arena_push(r->arena, sizeof(AssetMaterialPair) * cap, 16, 0);
        memcpy(grown, r->asset_materials, sizeof(AssetMaterialPair) * r->asset_material_count);
        // The table moves when it grows, so pointers into asset_materials must not be kept across
        // a registration.
        r->asset_materials = grown;
        r->asset_material_capacity = cap;
    }
    r->asset_materials[r->asset_material_count++] = AssetMaterialPair{asset, material};
}

// Finds the material made for an asset, or makes it from the blob on first use. A null blob turns
// the call into a plain lookup. An asset handle without a generation is not tracked: each such
// call with a blob makes a material that is neither registered nor reloaded with the asset.
u64 renderer_material_for_asset(Renderer* r, AssetSystem* assets, u64 asset, const MaterialBlobAsset* blob) {
    const b32 tracked = handle_has_generation(asset);
    u64 material = tracked ? renderer_find_asset_material(r, asset) : 0;
    if (material || !blob) return material;
    material = renderer_create_material_from_blob(&r->materials, assets, blob);
    if (!material) return 0;
    // Making the material writes every value but its textures, which come from the asset cache.
    const u32 bound = renderer_apply_material_properties(r, material, assets, blob);
    if (!tracked) return material;
    // Tracking clears textures_pending, so the flag can only be raised after this call.
    renderer_track_material_asset(r, material, asset, asset_get_version(assets, asset));
    RendererMaterialRef* ref = renderer_material_ref(&r->materials, material);
    // Makes renderer_reload_dirty_materials try again even though the asset's version has not
    // changed.
    if (ref && !bound) ref->textures_pending = 1;
    renderer_register_asset_material(r, asset, material);
    return material;
}

// Removes the asset's pair from the table and releases the material handle the table held. An
// unknown asset does nothing.
void renderer_release_asset_material(Renderer* r, u64 asset) {
    for (u32 i = 0; i < r->asset_material_count; ++i) {
        if (r->asset_materials[i].asset != asset) continue;
        const u64 material = r->asset_materials[i].material;
        // The last pair fills the gap, so the table's order is not kept. Stopping after one match
        // is enough because registration refuses duplicates.
        r->asset_materials[i] = r->asset_materials[--r->asset_material_count];
        renderer_release_material(&r->materials, material);
        return;
    }
}

u64 renderer_find_asset_material(Renderer* r, u64 asset) {
    for (u32 i = 0; i < r->asset_material_count; ++i)
        if (r->asset_materials[i].asset == asset) return r->asset_materials[i].material;
    return 0;
}

void renderer_set_material_asset(Renderer* r, u64 material, u64 asset) {
    RendererMaterialRef* ref = renderer_material_ref(&r->materials, material);
    if (!ref) return;
    ref->asset = handle_has_generation(asset) ? asset : 0;
    // Called after the asset field is written, so the hot reload list is updated from the new
    // value.
    renderer_material_hot_reload_update(&r->materials, material);
}

// Ties the material to an asset at the version its values came from; a later difference from that
// version triggers a reload.
void renderer_track_material_asset(Renderer* r, u64 material, u64 asset, u32 version) {
    RendererMaterialRef* ref = renderer_material_ref(&r->materials, material);
    if (!ref) return;
    ref->asset_version = version;
    ref->textures_pending = 0;
    renderer_set_material_asset(r, material, asset);
}

u64 renderer_get_material_asset(Renderer* r, u64 material) {
    const RendererMaterialRef* ref = renderer_material_ref(&r->materials, material);
    return ref ? ref->asset : 0;
}

// Brings materials on the hot reload list up to date when their asset's version has changed or
// textures were pending. A material whose asset or textures are not ready stays marked as outdated
// and is tried again at the next call.
void renderer_reload_dirty_materials(Renderer* r, AssetSystem* assets) {
    if (!assets) return;
    RendererMaterials* m = &r->materials;
    for (u32 i = 0; i < m->hot_reload_count; ++i) {
        const u64 material = m->hot_reload[i];
        RendererMaterialRef* ref = renderer_material_ref(m, material);
        if (!ref) continue;
        // Read before the values are applied, so the version recorded afterwards is not newer than
        // the data used.
        const u32 version = asset_get_version(assets, ref->asset);
        if (version == ref->asset_version && !ref->textures_pending) continue;
        if (!asset_is_ready(assets, ref->asset)) continue;  // retried at the next call
        const MaterialBlobAsset* blob = (const MaterialBlobAsset*)asset_get_data(assets, ref->asset);
        if (!blob) continue;
        // On a result of 0 the old version is kept. With recorded version 3 and asset version 4,
        // the material stays at 3 and all its values are applied again next time.
        if (renderer_apply_material_properties(r, material, assets, blob) == 1) {
            // The reference is looked up again instead of trusting a pointer held across the
            // property setters.
            ref = renderer_material_ref(m, material);
            if (ref) {
                ref->asset_version = version;
                ref->textures_pending = 0;
            }
        }
    }
}

// Applies the asset's values again to every material handle tied to it, whatever version was
// recorded. It scans all references, so it also reaches handles absent from the asset table.
// Recorded versions and pending flags are left alone.
void renderer_reapply_material_asset(Renderer* r, AssetSystem* assets, u64 asset) {
    if (!assets || !handle_has_generation(asset) || !asset_is_ready(assets, asset)) return;
    const MaterialBlobAsset* blob = (const MaterialBlobAsset*)asset_get_data(assets, asset);
    if (!blob) return;
    RendererMaterials* m = &r->materials;
    for (u32 i = 0; i < m->refs.count; ++i) {
        const RendererMaterialRef* ref = (const RendererMaterialRef*)m->refs.items + i;
        if (ref->asset != asset) continue;
        const u32 slot = m->refs.item_slots[i];
        // Rebuilds the handle from its slot, with the generation in the high half: generation 5 in
        // slot 9 gives 0x0000000500000009.
        const u64 material = (u64)m->refs.slots[slot].generation << 32 | slot;
        renderer_apply_material_properties(r, material, assets, blob);
    }
}

void renderer_merge_idle_materials(Renderer* r) { renderer_materials_intern_pass(&r->materials); }

// Fills the uniform blocks a pipeline row marks as draw parameters. The first word is the start of
// the material's data range, or 0 without a material.
void renderer_apply_draw_params(const RendererPipelineRecord* row, const RendererMaterial* material) {
    for (u32 i = 0; i < row->ub_count; ++i) {
        if (row->ub_semantics[i] != MAT_UB_DRAW_PARAMS) continue;
        const u32 params[4] = {material ? material->buffer_view.first : 0u, 0, 0, 0};
        gpu_apply_uniform_data(row->ub_bindings[i], params, sizeof params);
    }
}

// The row's pipeline for the lighting block this draw binds: where that block switches lighting
// terms off, a variant that compiles them out (made on first use, asynchronously, and used once it
// is ready; at most RENDERER_LIT_VARIANTS_MAX per row), else the row's own.
static GpuPipeline lit_pipeline(Renderer* r, RendererPipelineRecord* row) {
    // Variants are derived from the row's stored description, so a row without one can only use
    // its own pipeline.
    if (!row->made || r->settings->view_uniforms) return row->pipeline;
    renderer_lighting_uniforms(r);
    const u32 terms = renderer_lit_terms(r);
    if (terms == RENDERER_LIT_ALL) return row->pipeline;
    const u64 key = RENDERER_LIT_VARIANT_KEY | terms;
    const RendererPipelineTargetVariant* found = renderer_target_variant_find(row->variants, row->variant_count, key);
    GpuPipeline pipeline = found ? found->pipeline : GpuPipeline{};
    if (!found) {
        // At the limit, combinations already made are still found and used; a new one draws with
        // the row's own pipeline.
        if (row->lit_variant_count >= RENDERER_LIT_VARIANTS_MAX) return row->pipeline;
        // The description is copied so the lighting terms and the asynchronous flag do not alter
        // the row's own.
        GpuPipelineDesc d = *row->made;
        d.fs_constant_count = 1;
        d.fs_constants[0] = terms;
        d.compile_async = 1;
        pipeline = r->pipelines.make_pipeline(&d);
        renderer_target_variant_push(r->pipelines.allocator, {&row->variants, &row->variant_count, &row->variant_capacity},
                                     key, pipeline);
        ++row->lit_variant_count;
    }
    // A variant still compiling, or one that failed, falls back to the row's pipeline, so the draw
    // does not wait for it.
    return gpu_pipeline_status(pipeline) == 1 ? pipeline : row->pipeline;
}

// Applies the pipeline, uniforms and resources a draw with this material needs. Returns 0 with
// nothing applied when the material or its pipeline row is missing, and the caller must then skip
// the draw.
u32 renderer_bind_material(Renderer* r, u64 material, GpuBindings* bindings) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    RendererPipelineRecord* row = m ? renderer_pipeline_row(&r->pipelines, m->pipeline_index) : nullptr;
    if (!row) return 0;
    const i32 current = r->features.current_feature;
    // An opaque material that does not write depth in the HDR opaque phase depends on the prepass
    // having written it. If the current feature records no prepass, that is logged once per
    // feature slot and the bind carries on.
    if (r->prepass_runs && current >= 0 && !row->transparent && !row->depth_write && !m->skips_depth_prepass &&
        r->current_phase == RENDERER_PHASE_HDR_OPAQUE) {
        RendererFeatureSlot* s = &r->features.slots[current];
        if (!s->record[RENDERER_PHASE_DEPTH_PREPASS] && !s->prepass_warned) {
            s->prepass_warned = 1;
            QV_ERROR("rendering", RENDERER_MSG_NO_PREPASS_RECORD, s->name);
        }
    }
    gpu_apply_pipeline(lit_pipeline(r, row));
    renderer_apply_shared_uniforms(r, row);
    renderer_apply_draw_params(row, m);
    // The caller's bindings are completed with the material's storage buffers and textures first,
    // since gpu_apply_bindings has to see them filled in.
    renderer_resolve_storage_buffers(&r->pipelines, row, m, bindings);
    renderer_material_fill_textures(row, m, bindings);
    gpu_apply_bindings(bindings);
    return 1;
}

MaterialPipelineState renderer_material_pipeline_state(Renderer* r, u64 material) {
    // Zeroed, so a dead handle returns valid as 0.
    MaterialPipelineState st = {};
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    const RendererPipelineRecord* row = m ? renderer_pipeline_row(&r->pipelines, m->pipeline_index) : nullptr;
    if (!row) return st;
    st.valid = 1;
    st.depth_test = row->depth_test;
    st.depth_write = row->depth_write;
    st.is_transparent = row->transparent;
    st.cull_mode = row->cull_mode;
    // This is the status of the row's own pipeline; a lighting variant chosen by lit_pipeline may
    // still be compiling.
    st.status = gpu_pipeline_status(row->pipeline);
    return st;
}

u64 renderer_material_binding_id(const RendererMaterial* material) { return material->binding_id; }
u64 renderer_material_ext_binding_id(const RendererMaterial* material) { return material->ext_binding_id; }

u32 renderer_material_read_property(Renderer* r, u64 material, const MaterialProperty* property, void* dst, u32 bytes) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    if (!m || !property) return 0;
    // The property must come from this material's own table, because its offset is applied to this
    // material's words. dst must have room for bytes.
    memcpy(dst, renderer_material_words(&r->materials, m) + property->offset, bytes);
    return 1;
}

// Sends the material's stored property values through the typed setters once more. Entries without
// a name or with a semantic are passed over.
void renderer_material_reapply_values(Renderer* r, u64 material) {
    RendererMaterials* ms = &r->materials;
    const RendererMaterial* m = renderer_material_shared(ms, material);
    if (!m) return;
    // The setters may give the handle a private record: work from a copy of the table.
    const u32 count = m->base.property_count;
    for (u32 i = 0; i < count; ++i) {
        // The record is looked up again for each property and the entry copied by value, since the
        // setter called in the previous round may have replaced the record.
        m = renderer_material_shared(ms, material);
        const MaterialProperty p = m->base.properties[i];
        if (!p.name || p.semantic != MAT_SEMANTIC_NONE) continue;
        // The same stored bytes are read as floats, as a u32 and as a u64; the property's type
        // decides which reading is used.
        f32 f[4];
        memcpy(f, p.value, sizeof f);
        u32 u;
        memcpy(&u, p.value, 4);
        u64 tex;
        memcpy(&tex, p.value, 8);
        const ColorF32 c = {f[0], f[1], f[2], f[3]};
        switch (p.type) {
        case MAT_PROP_FLOAT: material_set_float(ms, material, p.name, f[0]); break;
        case MAT_PROP_VEC2: material_set_vec2(ms, material, p.name, vec2{f[0], f[1]}); break;
        case MAT_PROP_VEC3: {
            const vec3 v = {f[0], f[1], f[2]};
            material_set_vec3(ms, material, p.name, &v);
            break;
        }
        case MAT_PROP_VEC4: {
            const vec4 v = {f[0], f[1], f[2], f[3]};
            material_set_vec4(ms, material, p.name, &v);
            break;
        }
        case MAT_PROP_COLOR3: material_set_color3(ms, material, p.name, &c); break;
        case MAT_PROP_COLOR4: material_set_color4(ms, material, p.name, &c); break;
        case MAT_PROP_UINT: material_set_uint(ms, material, p.name, u); break;
        case MAT_PROP_TEXTURE:
            // A texture property whose stored id has no generation was never given a texture, so
            // there is nothing to set.
            if (gpu_handle_generation(tex)) material_set_texture(ms, material, p.name, gpu_texture_from_id(tex));
            break;
        default: break;  // matrices and render targets are not kept
        }
    }
}

u32 renderer_material_data_offset(Renderer* r, u64 material) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    // 0 is returned for a dead handle but is also a possible offset, so it cannot serve as a
    // validity test.
    return m ? m->buffer_view.first : 0;
}

// Counts the base pass along with the extra ones: two extra passes give 3, and 0 means a dead
// handle. out_shared, if given, receives the record, or null for a dead handle.
u32 renderer_material_pass_count(Renderer* r, u64 material, const RendererMaterial** out_shared) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    if (out_shared) *out_shared = m;
    return m ? m->extra_pass_count + 1 : 0;
}

// 0 means either a dead handle or a material with just its base pass; renderer_material_pass_count
// tells the two apart.
u32 renderer_material_extra_pass_count(Renderer* r, u64 material) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    return m ? m->extra_pass_count : 0;
}

GpuBuffer renderer_material_data_buffer(Renderer* r) { return gpu_staged_buffer_handle(&r->materials.data); }
u32 renderer_material_count(const Renderer* r) { return r->materials.refs.count; }
// Counts shared records, not handles. Several handles can share one record, so this may be lower
// than renderer_material_count.
u32 renderer_material_record_count(const Renderer* r) { return r->materials.shared.count; }

// Reports live handles and the most there can be; a max_capacity of 0 means the present capacity
// is the limit.
void renderer_material_counts(const Renderer* r, u32* live, u32* capacity) {
    *live = r->materials.refs.count;
    *capacity = r->materials.refs.max_capacity ? r->materials.refs.max_capacity : r->materials.refs.capacity;
}
