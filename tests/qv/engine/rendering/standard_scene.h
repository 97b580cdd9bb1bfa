// A small scene for the standard materials, shared by the renderer's GPU tests and its
// benchmark: a UV sphere, instances, material data, the scene block, and draws into an
// RGBA32F target under an orthographic camera looking down -z from z = 100. The scene goes to
// the GPU as the renderer's geometry draws do (draw_data.h): pool vertex words, one draw-data
// slot and packed transform per instance, and the slot list.
#pragma once

#include <math.h>
#include <string.h>

#include <array>
#include <vector>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/features/reflection_probes.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_instances.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "qv/src/engine/rendering/vertex_pack.h"
#include "qv/src/lib/reflect.h"

struct StandardVertex {
    f32 position[3];
    f32 normal[3];
    f32 uv[2];
};

// An unrotated instance: position, uniform scale, and its first material word.
struct StandardInstance {
    f32 position[3];
    f32 scale;
    u32 material_offset;
};

struct StandardTestMesh {
    std::vector<StandardVertex> vertices;
    std::vector<u16> indices;
    bool mirrored_uv1 = false;  // packed with a second uv set too: the first mirrored in v
};

// The mesh as a renderer submesh (positions, normals and uvs split out of the vertices); 0 when the
// renderer refuses it.
inline u64 standard_test_submesh(Renderer* r, const std::vector<StandardVertex>& vertices,
                                 const std::vector<u16>& indices, aabb bounds) {
    std::vector<vec3> positions, normals;
    std::vector<vec2> uvs;
    for (const StandardVertex& v : vertices) {
        positions.push_back(vec3{v.position[0], v.position[1], v.position[2]});
        normals.push_back(vec3{v.normal[0], v.normal[1], v.normal[2]});
        uvs.push_back(vec2{v.uv[0], v.uv[1]});
    }
    SubMeshDesc d = {};
    d.vertex_count = (u32)positions.size();
    d.index_count = (u32)indices.size();
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = indices.data();
    d.positions = positions.data();
    d.normals = normals.data();
    d.uvs = uvs.data();
    d.bounds = bounds;
    return create_submesh(r, &d);
}

// A unit sphere of `rings` x `segments` quads, counter-clockwise seen from outside.
inline StandardTestMesh standard_test_sphere(u32 rings, u32 segments) {
    StandardTestMesh m;
    const f32 PI = 3.14159265f;
    for (u32 r = 0; r <= rings; ++r) {
        const f32 theta = PI * (f32)r / (f32)rings;
        for (u32 s = 0; s <= segments; ++s) {
            const f32 phi = 2.0f * PI * (f32)s / (f32)segments;
            StandardVertex v = {};
            v.normal[0] = v.position[0] = sinf(theta) * cosf(phi);
            v.normal[1] = v.position[1] = cosf(theta);
            v.normal[2] = v.position[2] = sinf(theta) * sinf(phi);
            v.uv[0] = (f32)s / (f32)segments;
            v.uv[1] = (f32)r / (f32)rings;
            m.vertices.push_back(v);
        }
    }
    for (u32 r = 0; r < rings; ++r)
        for (u32 s = 0; s < segments; ++s) {
            const u16 a = (u16)(r * (segments + 1) + s), b = (u16)(a + segments + 1);
            const u16 quad[6] = {a, (u16)(a + 1), b, b, (u16)(a + 1), (u16)(b + 1)};
            m.indices.insert(m.indices.end(), quad, quad + 6);
        }
    return m;
}

// Orthographic: x and y in [-extent, extent] fill the target; depth 0.5 + z / 8 (nearer is larger).
inline StandardSceneParams standard_test_scene(f32 extent) {
    StandardSceneParams s = {};
    f32* m = s.view_proj;
    m[0] = 1.0f / extent;
    m[5] = 1.0f / extent;
    m[10] = 0.125f;
    m[11] = 0.5f;
    m[15] = 1.0f;
    memcpy(s.jittered_view_proj, s.view_proj, sizeof s.view_proj);  // nothing jitters
    s.camera_position[2] = 100.0f;
    return s;
}

inline GpuBuffer standard_test_buffer(const void* data, u64 bytes, u32 kind = 2) {
    GpuBufferDesc d = {};
    d.kind = kind;
    d.usage = GPU_BUFFER_STATIC;
    d.size = bytes;
    d.data = data;
    return gpu_make_buffer(&d);
}

// The standard lit records end their buffer tables with the clustered lights ("_ClusterLights",
// "_ClusterBitmask") and read the lighting block "_QvLighting": for a pipeline drawn alone, the
// table slots from `first` on get `zeros` (a small zeroed buffer) and, after the bindings, a zeroed
// lighting block (no local lights) is applied where the record reads one.
inline void standard_test_neutral_buffers(const GpuPipelineDesc* record, GpuBindings* b, u32 first, GpuBuffer zeros) {
    for (u32 i = first; i < record->srv_buffer_count; ++i) b->srv_buffers[i] = zeros;
    b->srv_buffer_count = record->srv_buffer_count;
}
// The lighting block with every slot neutral: no local lights, no decals, and an ambient input
// that names no environment; and, where the record reads the reflection captures' list
// "_QvProbes", an empty list (a block left unapplied reads whatever the uniform memory holds).
inline void standard_test_neutral_lighting(const GpuPipelineDesc* record) {
    static const auto block = [] {
        std::array<u32, RENDERER_LIGHTING_BLOCK_BYTES / 4> b = {};
        b[256 / 4] = 0xFFFFFFFFu;  // _QvAmbientInput.cubemap_idx
        return b;
    }();
    static const std::array<u32, REFLECTION_PROBES_BLOCK_BYTES / 4> no_probes = {};
    for (u32 i = 0; i < record->uniform_block_count; ++i) {
        const GpuUniformBlockDesc& u = record->uniform_blocks[i];
        if (u.size == sizeof block) gpu_apply_uniform_data(u.binding, block.data(), sizeof block);
        if (u.name_hash == reflect_type_hash("_QvProbes"))
            gpu_apply_uniform_data(u.binding, no_probes.data(), sizeof no_probes);
    }
}
inline GpuBuffer standard_test_zeros() {
    static const u8 z[256] = {};
    return standard_test_buffer(z, sizeof z);
}

// Pipeline records set for an RGBA32F target with depth.
inline GpuPipelineDesc standard_test_pipeline(const GpuPipelineDesc* record) {
    GpuPipelineDesc d = *record;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA32F;
    d.sample_count = 1;
    return d;
}

inline GpuRenderTarget standard_test_target(u32 width, u32 height) {
    GpuRenderTargetDesc d = {};
    d.name = "standard scene";
    d.width = width;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA32F;
    return gpu_make_render_target(&d);
}

// The geometry tables of a mesh drawn once per instance: the mesh packed in pool vertex words,
// and per instance a draw-data record (slot i) and its packed transform (current and previous
// alike); the slot list is 0 .. count - 1.
struct StandardTestGeometry {
    std::vector<u32> draw_data, instance_indices, vertices, transforms;

    StandardTestGeometry(const StandardTestMesh& mesh, const std::vector<StandardInstance>& inst) {
        const u32 n = (u32)mesh.vertices.size();
        std::vector<vec3> positions(n), normals(n);
        std::vector<vec2> uvs(n);
        vec3 lo = {1e30f, 1e30f, 1e30f}, hi = {-1e30f, -1e30f, -1e30f};
        for (u32 i = 0; i < n; ++i) {
            const StandardVertex& v = mesh.vertices[i];
            positions[i] = {v.position[0], v.position[1], v.position[2]};
            normals[i] = {v.normal[0], v.normal[1], v.normal[2]};
            uvs[i] = {v.uv[0], v.uv[1]};
            lo = {fminf(lo.x, v.position[0]), fminf(lo.y, v.position[1]), fminf(lo.z, v.position[2])};
            hi = {fmaxf(hi.x, v.position[0]), fmaxf(hi.y, v.position[1]), fmaxf(hi.z, v.position[2])};
        }
        MeshPackVerticesDesc d = {};
        d.vertex_count = n;
        d.positions = positions.data();
        d.normals = normals.data();
        d.uvs = uvs.data();
        d.pos_min = lo;
        d.pos_extent = {fmaxf(hi.x - lo.x, GEOMETRY_MIN_EXTENT), fmaxf(hi.y - lo.y, GEOMETRY_MIN_EXTENT),
                        fmaxf(hi.z - lo.z, GEOMETRY_MIN_EXTENT)};
        d.uv_min = {0.0f, 0.0f};
        d.uv_extent = {1.0f, 1.0f};
        std::vector<vec2> uvs1;
        for (const vec2& uv : uvs) uvs1.push_back(vec2{uv.x, 1.0f - uv.y});
        if (mesh.mirrored_uv1) d.uvs1 = uvs1.data();
        GeometryVertexFormat format = {};
        format.has_uv1 = mesh.mirrored_uv1;
        const u32 stride = geometry_words_per_vertex(&format);
        vertices.assign((size_t)n * stride, 0);
        geometry_pack_vertices(vertices.data(), &d);

        const vec3 extent = d.pos_extent;
        for (u32 i = 0; i < (u32)inst.size(); ++i) {
            u32 w[DRAW_DATA_WORDS] = {};
            w[DRAW_WORD_VERTEX_FIRST] = 0;
            w[DRAW_WORD_LAYOUT] = draw_layout_word(stride, 0, mesh.mirrored_uv1 ? DRAW_LAYOUT_UV1 : 0u);
            w[DRAW_WORD_MATERIAL] = inst[i].material_offset;
            memcpy(&w[DRAW_WORD_POS_MIN], &lo, 12);
            memcpy(&w[DRAW_WORD_POS_EXTENT], &extent, 12);
            w[DRAW_WORD_UV_MIN] = 0;                          // (0, 0) as halves
            w[DRAW_WORD_UV_EXTENT] = 0x3c00u | 0x3c00u << 16;  // (1, 1) as halves
            w[DRAW_WORD_PALETTE] = DRAW_NONE;
            w[DRAW_WORD_BS_HEADER] = DRAW_NONE;
            w[DRAW_WORD_FLAGS] = 0xff000000u;
            w[DRAW_WORD_TRANSFORM] = i * 2 * RENDERER_GPU_TRANSFORM_WORDS;
            draw_data.insert(draw_data.end(), w, w + DRAW_DATA_WORDS);
            instance_indices.push_back(i);
            u32 t[RENDERER_GPU_TRANSFORM_WORDS];
            const f32 s = inst[i].scale;
            pack_gpu_transform(t, {inst[i].position[0], inst[i].position[1], inst[i].position[2]}, {0, 0, 0, 1},
                               {s, s, s});
            transforms.insert(transforms.end(), t, t + RENDERER_GPU_TRANSFORM_WORDS);
            transforms.insert(transforms.end(), t, t + RENDERER_GPU_TRANSFORM_WORDS);
        }
    }
};

// What a lit record reads beside its material when no sky lights it: a white cube and table bound
// where "qv_env" and "qv_brdf" would be (textures 1 and 2), and a lighting block whose ambient
// input says "no environment" (uniform slot 1, after the bindings).
struct StandardTestNoEnvironment {
    GpuTexture cube{}, table{}, volume{};
    void make() {
        u8 faces[24];
        memset(faces, 255, sizeof faces);
        cube = gpu_make_cubemap_rgba8(faces, 1, 0);
        table = gpu_make_texture_rgba8(1, 1, faces, 0);
        // The fog volume's slot: a black 1 x 1 x 1 volume (no fog reads it while the block says none).
        const u8 black[4] = {};
        GpuTextureDesc d = {};
        d.kind = GPU_TEXTURE_KIND_3D;
        d.format = GPU_TEXTURE_FORMAT_RGBA8;
        d.width = d.height = d.depth_or_layers = 1;
        d.data = black;
        d.data_size = sizeof black;
        d.name = "standard test: no fog volume";
        volume = gpu_make_texture_mips(&d);
    }
    void bind(GpuBindings* b) const {
        b->textures[1] = cube;
        b->textures[2] = table;
        if (b->texture_count < 3) b->texture_count = 3;
    }
    // Textures 3 onward of a lit record: `flat` (the shadow atlas, the occlusion), the volume
    // where the record reads a 3D texture.
    void bind_rest(const GpuPipelineDesc* record, GpuBindings* b, GpuTexture flat) const {
        for (u32 i = 3; i < record->texture_binding_count; ++i)
            b->textures[i] = record->texture_bindings[i].bind_mode == GPU_TEX_BIND_3D ? volume : flat;
        if (b->texture_count < record->texture_binding_count) b->texture_count = record->texture_binding_count;
    }
    void destroy() {
        gpu_destroy_texture(cube);
        gpu_destroy_texture(table);
        gpu_destroy_texture(volume);
    }
};

// The GPU side of a scene: geometry tables, material data, an (unused) bone palette, a white
// albedo texture and the lit records' environment stand-ins; the buffers the shared lighting
// paths read (clusters, decals) are bound zeroed.
struct StandardTestScene {
    GpuBuffer draw_data{}, instance_indices{}, vertices{}, indices{}, transforms{}, materials{}, palette{}, zeros{};
    GpuTexture white{};
    GpuTexture emission_map{};  // bound as "emission_map" when set (the caller's; white otherwise)
    StandardTestNoEnvironment no_env;
    u32 index_count = 0;
    u32 instance_count = 0;

    void make(const StandardTestMesh& mesh, const std::vector<StandardInstance>& inst, const std::vector<f32>& words) {
        const StandardTestGeometry g(mesh, inst);
        draw_data = standard_test_buffer(g.draw_data.data(), g.draw_data.size() * sizeof(u32));
        instance_indices = standard_test_buffer(g.instance_indices.data(), g.instance_indices.size() * sizeof(u32));
        vertices = standard_test_buffer(g.vertices.data(), g.vertices.size() * sizeof(u32));
        indices = standard_test_buffer(mesh.indices.data(), mesh.indices.size() * sizeof(u16), 1);
        transforms = standard_test_buffer(g.transforms.data(), g.transforms.size() * sizeof(u32));
        materials = standard_test_buffer(words.data(), words.size() * sizeof(f32));
        const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        palette = standard_test_buffer(identity, sizeof identity);
        zeros = standard_test_zeros();
        const u8 px[4] = {255, 255, 255, 255};
        white = gpu_make_texture_rgba8(1, 1, px, 0);
        no_env.make();
        index_count = (u32)mesh.indices.size();
        instance_count = (u32)inst.size();
    }

    // Inside a pass with `pipeline` applied: binds and draws every instance (base instance 0).
    void draw(const GpuPipelineDesc* record, const StandardSceneParams& scene) const {
        GpuBindings b = {};
        b.index_buffer = indices;
        b.index_format = GPU_INDEX_FORMAT_U16;
        const GpuBuffer all[6] = {draw_data, instance_indices, vertices, materials, transforms, palette};
        b.srv_buffer_count = record->srv_buffer_count;
        for (u32 i = 0; i < record->srv_buffer_count && i < 6; ++i) b.srv_buffers[i] = all[i];
        standard_test_neutral_buffers(record, &b, 6, zeros);
        b.texture_count = record->texture_binding_count;
        b.textures[0] = white;
        if (record->texture_binding_count > 1) no_env.bind(&b);
        no_env.bind_rest(record, &b, white);
        for (u32 i = 0; i < record->texture_binding_count && emission_map.generation; ++i)
            if (record->texture_bindings[i].name_hash == reflect_type_hash("emission_map")) b.textures[i] = emission_map;
        if (!gpu_apply_bindings(&b)) return;
        gpu_apply_uniform_data(0, &scene, sizeof scene);
        standard_test_neutral_lighting(record);
        const u32 base_instance = 0;
        gpu_set_push_constants(&base_instance, 4);
        gpu_draw_indexed(index_count, instance_count, 0, 0);
    }

    void destroy() {
        for (GpuBuffer x : {draw_data, instance_indices, vertices, indices, transforms, materials, palette, zeros})
            gpu_destroy_buffer(x);
        gpu_destroy_texture(white);
        no_env.destroy();
    }
};

inline StandardInstance standard_test_instance(f32 x, f32 y, f32 z, f32 scale, u32 material_offset) {
    StandardInstance i = {{x, y, z}, scale, material_offset};
    return i;
}
