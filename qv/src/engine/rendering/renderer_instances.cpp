#include "qv/src/engine/rendering/renderer_instances.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/vertex_pack.h"

RendererTransform renderer_instance_transform(const RendererInstanceDesc* d) {
    if (d->scale.x == 0.0f && d->scale.y == 0.0f && d->scale.z == 0.0f)
        return RendererTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    return RendererTransform{d->position, d->rotation, d->scale};
}

u8 renderer_instance_flags(const RendererInstanceDesc* d, b32 transparent, b32 shadows_enabled) {
    u32 f = RENDERER_INSTANCE_CREATED | RENDERER_INSTANCE_VISIBLE;
    if (transparent) f |= RENDERER_INSTANCE_TRANSPARENT;
    if (shadows_enabled && d->static_shadow) f |= RENDERER_INSTANCE_STATIC_SHADOW;
    if (shadows_enabled && d->casts_shadow) f |= RENDERER_INSTANCE_CASTS_SHADOW;
    return (u8)f;
}

void pack_gpu_transform(u32 out[RENDERER_GPU_TRANSFORM_WORDS], vec3 p, quat q, vec3 s) {
    if (q.w < 0.0f) q = quat{-q.x, -q.y, -q.z, -q.w};
    memcpy(&out[0], &p.x, 4);
    memcpy(&out[1], &p.y, 4);
    memcpy(&out[2], &p.z, 4);
    out[3] = (u32)float_to_snorm16(q.x) | (u32)float_to_snorm16(q.y) << 16;
    out[4] = (u32)float_to_half(s.x) | (u32)float_to_snorm16(q.z) << 16;
    out[5] = (u32)float_to_half(s.y) | (u32)float_to_half(s.z) << 16;
}

aabb renderer_instance_world_bounds(const aabb* local, vec3 position, quat rotation, vec3 scale) {
    f32 r[9];
    quat_to_mat3(r, rotation);
    const f32 s[3] = {scale.x, scale.y, scale.z};
    const f32* lo = &local->min.x;
    const f32* hi = &local->max.x;
    const f32* p = &position.x;
    aabb out;
    f32* omin = &out.min.x;
    f32* omax = &out.max.x;
    for (u32 i = 0; i < 3; ++i) {
        omin[i] = omax[i] = p[i];
        for (u32 j = 0; j < 3; ++j) {
            const f32 m = r[3 * i + j] * s[j];
            const f32 a = m * lo[j], b = m * hi[j];
            omin[i] += fminf(a, b);
            omax[i] += fmaxf(a, b);
        }
    }
    return out;
}

static u32 half2(f32 a, f32 b) { return (u32)float_to_half(a) | (u32)float_to_half(b) << 16; }

void renderer_fill_gpu_instance(u32 out[RENDERER_GPU_INSTANCE_WORDS], const RendererGpuInstanceFields* f) {
    const GeometryLayout* l = &f->range->layout;
    const u32 layout_flags = (l->has_uv1 ? DRAW_LAYOUT_UV1 : 0u) | (l->has_colors ? DRAW_LAYOUT_COLORS : 0u) |
                             (l->has_colors && l->colors_f16 ? DRAW_LAYOUT_COLORS_F16 : 0u) |
                             (l->has_aux ? DRAW_LAYOUT_AUX : 0u) | (l->has_outline_normals ? DRAW_LAYOUT_OUTLINE : 0u);
    out[DRAW_WORD_VERTEX_FIRST] = f->range->vertex_first;
    out[DRAW_WORD_LAYOUT] = draw_layout_word(l->words_per_vertex, l->joint_index_bits, layout_flags);
    out[DRAW_WORD_MATERIAL] = f->material_view;
    memcpy(&out[DRAW_WORD_POS_MIN], &l->aabb_min, 12);
    const vec3 ext = {l->aabb_max.x - l->aabb_min.x, l->aabb_max.y - l->aabb_min.y, l->aabb_max.z - l->aabb_min.z};
    memcpy(&out[DRAW_WORD_POS_EXTENT], &ext, 12);
    out[DRAW_WORD_UV_MIN] = half2(l->uv_min.x, l->uv_min.y);
    out[DRAW_WORD_UV_EXTENT] = half2(l->uv_extent.x, l->uv_extent.y);
    out[DRAW_WORD_PALETTE] = f->bone_offset;
    out[DRAW_WORD_BS_HEADER] = f->blendshape_base;
    out[DRAW_WORD_BS_WEIGHTS] = f->weight_slot;
    // Bits 8..10 carry the level of detail; 24..31 the render-list mask (all lists when made).
    out[DRAW_WORD_FLAGS] = ((f->lod_level > 7 ? 7u : f->lod_level) << 8) | 0xFFu << 24;
    out[DRAW_WORD_TRANSFORM] = f->transform_record * 2 * RENDERER_GPU_TRANSFORM_WORDS;
}

void renderer_bones_create(RendererBones* b, u32 max_bones, b32 two_halves) {
    memset(b, 0, sizeof(*b));
    b->max_bones = max_bones;
    b->two_halves = two_halves;
    GpuStagedBufferDesc d = {};
    d.kind = 2;
    d.stride = RENDERER_BONE_FLOATS * 4;
    d.count = max_bones * (two_halves ? 2 : 1);
    d.name = "renderer: bones";
    gpu_staged_buffer_create(&b->buffer, &d);
}

void renderer_bones_destroy(RendererBones* b) { gpu_staged_buffer_destroy(&b->buffer); }

u32 renderer_bones_offset(const RendererBones* b) { return b->two_halves ? b->parity * b->max_bones : 0; }
u32 renderer_prev_bones_offset(const RendererBones* b) { return b->two_halves ? (1 - b->parity) * b->max_bones : 0; }

void renderer_set_bones(RendererBones* b, u32 first, const f32* matrices, u32 count) {
    const u32 at = first + renderer_bones_offset(b);
    QV_ASSERT(at + count <= b->max_bones * (b->two_halves ? 2 : 1));
    f32* mapped = (f32*)gpu_staged_buffer_ptr(&b->buffer);
    memcpy(mapped + (u64)at * RENDERER_BONE_FLOATS, matrices, (u64)count * RENDERER_BONE_FLOATS * 4);
    gpu_staged_buffer_mark_dirty(&b->buffer, at, count);
}

aabb aabb_empty() { return aabb{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}}; }

vec3 aabb_center(const aabb* b) {
    return vec3{(b->min.x + b->max.x) * 0.5f, (b->min.y + b->max.y) * 0.5f, (b->min.z + b->max.z) * 0.5f};
}
vec3 aabb_half_extents(const aabb* b) {
    return vec3{(b->max.x - b->min.x) * 0.5f, (b->max.y - b->min.y) * 0.5f, (b->max.z - b->min.z) * 0.5f};
}
aabb aabb_from_center_half(vec3 c, vec3 h) {
    return aabb{{c.x - h.x, c.y - h.y, c.z - h.z}, {c.x + h.x, c.y + h.y, c.z + h.z}};
}
aabb aabb_union(const aabb* a, const aabb* b) {
    return aabb{{fminf(a->min.x, b->min.x), fminf(a->min.y, b->min.y), fminf(a->min.z, b->min.z)},
                {fmaxf(a->max.x, b->max.x), fmaxf(a->max.y, b->max.y), fmaxf(a->max.z, b->max.z)}};
}
f32 aabb_radius(const aabb* b) {
    vec3 h = aabb_half_extents(b);
    return sqrtf(h.x * h.x + h.y * h.y + h.z * h.z);
}
b32 aabb_sphere_test(const aabb* b, vec3 c, f32 r2) {
    const f32* lo = &b->min.x;
    const f32* hi = &b->max.x;
    const f32* p = &c.x;
    f32 d2 = 0.0f;
    for (u32 i = 0; i < 3; ++i) {
        f32 d = p[i] < lo[i] ? lo[i] - p[i] : p[i] > hi[i] ? p[i] - hi[i] : 0.0f;
        d2 += d * d;
    }
    return d2 <= r2;
}
aabb aabb_transform(const aabb* b, const mat4* m) {
    const f32* lo = &b->min.x;
    const f32* hi = &b->max.x;
    aabb out;
    f32* omin = &out.min.x;
    f32* omax = &out.max.x;
    for (u32 i = 0; i < 3; ++i) {
        omin[i] = omax[i] = m->m[12 + i];
        for (u32 j = 0; j < 3; ++j) {
            const f32 e = m->m[4 * j + i];
            omin[i] += fminf(e * lo[j], e * hi[j]);
            omax[i] += fmaxf(e * lo[j], e * hi[j]);
        }
    }
    return out;
}
b32 aabb_inside_planes(const aabb* b, const f32* planes, u32 count) {
    for (u32 k = 0; k < count; ++k) {
        const f32* p = planes + 4 * k;
        const f32 x = p[0] >= 0.0f ? b->max.x : b->min.x;
        const f32 y = p[1] >= 0.0f ? b->max.y : b->min.y;
        const f32 z = p[2] >= 0.0f ? b->max.z : b->min.z;
        if (p[0] * x + p[1] * y + p[2] * z < -p[3]) return 0;
    }
    return 1;
}
