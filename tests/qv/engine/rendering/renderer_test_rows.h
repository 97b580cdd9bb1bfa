// Pipeline rows for the renderer's material tests: a registry whose pipelines are counted
// instead of compiled (lavapipe compiles slowly), and pipeline records with named tables.
#pragma once

#include <string.h>

#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/lib/json_parser.h"
#include "tests/support/test_arena.h"

inline u32& renderer_test_pipelines_made() {
    static u32 n = 0;
    return n;
}

inline GpuPipeline renderer_test_make_pipeline(GpuPipelineDesc*) {
    const u32 n = ++renderer_test_pipelines_made();
    return GpuPipeline{n, 1};
}

struct RendererTestRows {
    TestArena arena;
    RendererPipelineRegistry reg;
    RendererTestRows() {
        renderer_pipeline_registry_init(&reg, &arena.allocator, 0);
        reg.make_pipeline = renderer_test_make_pipeline;
        renderer_test_pipelines_made() = 0;
    }
    ~RendererTestRows() { renderer_pipeline_registry_release(&reg); }
};

// A record named `name` reading the storage buffers and textures named (null ends a list).
inline GpuPipelineDesc renderer_test_pipeline(const char* name, const char* const* buffers = nullptr,
                                              const char* const* textures = nullptr, u32 buffer_stage = 2) {
    GpuPipelineDesc d = {};
    d.name = name;
    d.depth_test = d.depth_write = 1;
    d.cull_mode = 1;
    for (u32 i = 0; buffers && buffers[i]; ++i) {
        d.srv_buffers[i] = {buffer_stage, i, 1, 4, fnv1a32_cstr(buffers[i])};
        d.srv_buffer_count = i + 1;
    }
    for (u32 i = 0; textures && textures[i]; ++i) {
        d.texture_bindings[i] = {};
        d.texture_bindings[i].stage = 2;
        d.texture_bindings[i].texture_binding = i;
        d.texture_bindings[i].name_hash = fnv1a32_cstr(textures[i]);
        d.texture_binding_count = i + 1;
    }
    return d;
}
