// A small scene for the standard materials, shared by the renderer's GPU tests and its
// benchmark: a UV sphere, instances, material data, the scene block, and draws into an
// RGBA32F target under an orthographic camera looking down -z from z = 100.
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/standard_material.h"

struct StandardTestMesh {
    std::vector<StandardVertex> vertices;
    std::vector<u16> indices;
};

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

// The GPU side of a scene: mesh, instances, material data and a white albedo texture.
struct StandardTestScene {
    GpuBuffer vertices{}, indices{}, instances{}, materials{};
    GpuTexture white{};
    u32 index_count = 0;
    u32 instance_count = 0;

    void make(const StandardTestMesh& mesh, const std::vector<StandardInstance>& inst, const std::vector<f32>& words) {
        vertices = standard_test_buffer(mesh.vertices.data(), mesh.vertices.size() * sizeof(StandardVertex));
        indices = standard_test_buffer(mesh.indices.data(), mesh.indices.size() * sizeof(u16), 1);
        instances = standard_test_buffer(inst.data(), inst.size() * sizeof(StandardInstance));
        materials = standard_test_buffer(words.data(), words.size() * sizeof(f32));
        const u8 px[4] = {255, 255, 255, 255};
        white = gpu_make_texture_rgba8(1, 1, px, 0);
        index_count = (u32)mesh.indices.size();
        instance_count = (u32)inst.size();
    }

    // Inside a pass with `pipeline` applied: binds and draws every instance.
    void draw(const GpuPipelineDesc* record, const StandardSceneParams& scene) const {
        GpuBindings b = {};
        b.index_buffer = indices;
        b.index_format = GPU_INDEX_FORMAT_U16;
        b.srv_buffer_count = 3;
        b.srv_buffers[0] = vertices;
        b.srv_buffers[1] = materials;
        b.srv_buffers[2] = instances;
        b.texture_count = record->texture_binding_count;
        b.textures[0] = white;
        if (!gpu_apply_bindings(&b)) return;
        gpu_apply_uniform_data(0, &scene, sizeof scene);
        gpu_draw_indexed(index_count, instance_count, 0, 0);
    }

    void destroy() {
        gpu_destroy_buffer(vertices);
        gpu_destroy_buffer(indices);
        gpu_destroy_buffer(instances);
        gpu_destroy_buffer(materials);
        gpu_destroy_texture(white);
    }
};

inline StandardInstance standard_test_instance(f32 x, f32 y, f32 z, f32 scale, u32 material_offset) {
    StandardInstance i = {};
    i.world[0] = i.world[5] = i.world[10] = scale;
    i.world[3] = x;
    i.world[7] = y;
    i.world[11] = z;
    i.world[15] = 1.0f;
    i.material_offset = material_offset;
    return i;
}
