// glTF reader over arbitrary bytes: a GLB container when the input starts with
// "glTF", JSON text otherwise; no resolver, so nothing outside the input is read.
// Properties besides memory safety: an accepted document carries its binary
// tables, every primitive's arrays agree with its vertex count, image bytes lie
// inside their buffers, and key frames read without faults.
#include <string.h>

#include "qv/src/lib/formats/gltf.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
volatile u32 g_sink;

u32 float_bits(f32 f) {
    u32 u;
    memcpy(&u, &f, 4);
    return u;
}

void check_document(GltfDocument* doc, Allocator* allocator) {
    FUZZ_CHECK(doc->data != nullptr);
    const GltfData* data = doc->data;
    for (u32 m = 0; m < doc->mesh_count; m++) {
        const GltfMesh* mesh = &doc->meshes[m];
        for (u32 p = 0; p < mesh->primitive_count; p++) {
            const GltfPrimitive* prim = &mesh->primitives[p];
            FUZZ_CHECK(prim->positions.count == 3ull * prim->vertex_count);
            FUZZ_CHECK(prim->joints.count == 0 || prim->joints.count == 4ull * prim->vertex_count);
            FUZZ_CHECK(prim->indices.byte_size == (u64)prim->index_count * (prim->indices_32bit ? 4 : 2));
            u32 h = 0;
            for (u32 i = 0; i < prim->positions.count; i++) h = h * 31 + float_bits(prim->positions.data[i]);
            g_sink = g_sink + h;
        }
    }
    for (u32 i = 0; i < doc->image_count; i++) {
        const GltfImage* image = &doc->images[i];
        if (!image->data) continue;
        bool inside = false;
        for (u32 b = 0; b < data->buffer_count; b++) {
            const u8* start = data->buffer_data[b];
            if (start && image->data >= start && image->data + image->size <= start + data->buffer_sizes[b]) {
                inside = true;
            }
        }
        FUZZ_CHECK(inside);
    }
    for (u32 a = 0; a < doc->animation_count; a++) {
        gltf_read_animation(doc, a, allocator);
        const GltfAnimation* anim = &doc->animations[a];
        for (u32 c = 0; c < anim->channel_count; c++) {
            const GltfChannel* ch = &anim->channels[c];
            if (ch->values.count) g_sink = g_sink + float_bits(ch->values.data[ch->values.count - 1]);
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(4)) return 0;
    Allocator allocator = fuzz_allocator();
    GltfDocument doc;
    b32 ok;
    if (size >= 4 && memcmp(data, "glTF", 4) == 0) {
        ok = gltf_parse_glb_embedded(data, (u32)size, &doc, &allocator);
    } else {
        ok = gltf_parse_text((const char*)data, (u32)size, nullptr, &doc, &allocator);
    }
    if (ok) check_document(&doc, &allocator);
    fuzz_end_input();
    return 0;
}
