// Cooked material assets for the renderer's tests: the root record with its keyword, pass and
// property tables laid out behind it.
//
//   BlobBytes b = material_blob({{"A", "1"}}, {{"shaders/shadow.glsl", RENDERER_PHASE_SHADOW, 0}});
//   material_texture_properties(b, {"textures/rock.qvt", ""});
#pragma once

#include <vector>

#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "tests/qv/engine/rendering/blob_bytes.h"

struct Keyword {
    const char* name;
    const char* value;
};

struct Pass {
    const char* source;
    u32 phase;
    i32 order;
    u64 shader = 3, variant = 4;
    std::vector<Keyword> keywords = {};
};

inline void keywords(BlobBytes& blob, u32 field, const std::vector<Keyword>& k, const char* type = "MaterialKeywordBlob") {
    const u32 table = blob.append(nullptr, (u32)k.size() * 16);
    blob.ptr(field, table, (u32)k.size() * 16, type, 16);
    for (u32 i = 0; i < k.size(); ++i) {
        blob.str(table + i * 16, k[i].name);
        blob.str(table + i * 16 + 8, k[i].value);
    }
}

// A material blob named "shaders/test.glsl" over shader 1 and variant 2.
inline BlobBytes material_blob(const std::vector<Keyword>& kw, const std::vector<Pass>& passes, f32 slope_bias = 0.0f) {
    BlobBytes b(sizeof(MaterialBlobAsset));
    b.str(offsetof(MaterialBlobAsset, shader_source), "shaders/test.glsl");
    MaterialBlobAsset* m = b.at<MaterialBlobAsset>(0);
    m->material_shader_handle = 1;
    m->variant_handle = 2;
    m->depth_test = m->depth_write = 1;
    m->cull_mode = GPU_CULL_BACK;
    m->slope_scaled_depth_bias = slope_bias;
    keywords(b, offsetof(MaterialBlobAsset, keywords), kw);
    const u32 table = b.append(nullptr, (u32)passes.size() * 100);
    b.ptr(offsetof(MaterialBlobAsset, passes), table, (u32)passes.size() * 100, "MaterialPassBlob", 100);
    for (u32 i = 0; i < passes.size(); ++i) {
        const u32 at = table + i * 100;
        MaterialPassBlob* p = b.at<MaterialPassBlob>(at);
        p->phase = (RendererPhase)passes[i].phase;
        p->order = passes[i].order;
        p->material_shader_handle = passes[i].shader;
        p->variant_handle = passes[i].variant;
        b.str(at, passes[i].source);
        if (!passes[i].keywords.empty()) keywords(b, at + offsetof(MaterialPassBlob, keywords), passes[i].keywords);
    }
    return b;
}

// Replaces the properties with one texture property per path (an empty path names none), each
// followed by a float property that takes no part in dependencies.
inline void material_texture_properties(BlobBytes& b, const std::vector<const char*>& paths) {
    const u32 n = (u32)paths.size() * 2;
    const u32 table = b.append(nullptr, n * (u32)sizeof(MaterialPropertyBlob));
    b.ptr(offsetof(MaterialBlobAsset, properties), table, n * (u32)sizeof(MaterialPropertyBlob), "MaterialPropertyBlob",
          sizeof(MaterialPropertyBlob));
    for (u32 i = 0; i < paths.size(); ++i) {
        const u32 tex = table + 2 * i * (u32)sizeof(MaterialPropertyBlob), value = tex + (u32)sizeof(MaterialPropertyBlob);
        b.at<MaterialPropertyBlob>(tex)->type = MAT_PROP_TEXTURE;
        b.str(tex, "albedo");
        if (paths[i][0]) b.str(tex + offsetof(MaterialPropertyBlob, texture), paths[i]);
        b.at<MaterialPropertyBlob>(value)->type = MAT_PROP_FLOAT;
        b.at<MaterialPropertyBlob>(value)->f = 0.5f;
    }
}
