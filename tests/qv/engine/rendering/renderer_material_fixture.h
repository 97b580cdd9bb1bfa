// A material system on the test device over counted pipeline rows, and a material description
// with one property of each kind the setters handle.
#pragma once

#include "qv/src/engine/rendering/renderer_material.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/renderer_test_rows.h"

// Words: color 0..3, rough 4, count 5, albedo 6, volume 7, rows 8..15 (two vec4), layers 16..18,
// tint 19..21.
#define TEST_MATERIAL_WORDS 22u

// `offset` counts words of the material's data, not bytes. Single values keep the default
// `array_count` of 0; only the array properties below pass a length.
inline MaterialPropertyDesc renderer_test_property(const char* name, u32 type, u16 offset, u32 array_count = 0,
                                                   u8 kind = MAT_TEXTURE_2D, u8 default_texture = TEX_DEFAULT_WHITE) {
    MaterialPropertyDesc p = {};
    p.name = name;
    p.type = type;
    p.offset = offset;
    p.array_count = array_count;
    p.texture_kind = kind;
    p.default_texture = default_texture;
    return p;
}

// The caller owns the returned description and must delete it, as the fixture's TearDown does.
// Both name lists end in null, which is where renderer_test_pipeline stops, and a name's place in
// its list becomes its slot: _ExtA is buffer 1, volume is texture 1.
inline MaterialDesc* renderer_test_material_desc(const char* name = "test_material") {
    static const char* buffers[] = {"_MaterialData", "_ExtA", "_ExtB", "_ExtC", "_ExtD", "_ExtE", nullptr};
    static const char* textures[] = {"albedo", "volume", nullptr};
    MaterialDesc* d = new MaterialDesc();
    d->pipeline = renderer_test_pipeline(name, buffers, textures);
    d->material_data_size = TEST_MATERIAL_WORDS;
    const MaterialPropertyDesc props[] = {
        renderer_test_property("color", MAT_PROP_COLOR4, 0),
        renderer_test_property("rough", MAT_PROP_FLOAT, 4),
        renderer_test_property("count", MAT_PROP_UINT, 5),
        renderer_test_property("albedo", MAT_PROP_TEXTURE, 6),
        renderer_test_property("volume", MAT_PROP_TEXTURE, 7, 0, MAT_TEXTURE_3D, TEX_DEFAULT_BLACK),
        renderer_test_property("rows", MAT_PROP_VEC4, 8, 2),
        renderer_test_property("layers", MAT_PROP_TEXTURE, 16, 3, MAT_TEXTURE_2D_ARRAY),
        renderer_test_property("tint", MAT_PROP_COLOR3, 19),
    };
    d->property_count = sizeof props / sizeof props[0];
    for (u32 i = 0; i < d->property_count; ++i) d->properties[i] = props[i];
    return d;
}

class RendererMaterialTest : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        // Without a device `m` stays zeroed and `desc` null. TearDown tests `dev` the same way
        // before it releases, and deleting null does nothing.
        if (!dev) return;
        RendererMaterialsDesc d = {};
        d.pipelines = &rows.reg;
        // Null unless a derived fixture sets the member before this SetUp runs.
        d.features = features;
        d.max_materials = 256;
        d.data_words = 65536;
        renderer_materials_init(&m, &d, &rows.arena.allocator);
        desc = renderer_test_material_desc();
    }
    void TearDown() override {
        // The material system was set up with the registry and the arena in `rows`, so it is
        // released while both still exist and before the base class tears down.
        if (dev) renderer_materials_release(&m);
        delete desc;
        GpuDeviceTest::TearDown();
    }

    u32* words(u64 h) { return renderer_material_words(&m, renderer_material_shared(&m, h)); }
    // Copies the bits of word `i` instead of converting its integer value: a word of 0x3F800000
    // reads as 1.0.
    f32 word_f(u64 h, u32 i) {
        f32 f;
        memcpy(&f, &words(h)[i], 4);
        return f;
    }

    RendererTestRows rows;
    RendererFeatureRegistry* features = nullptr;
    RendererMaterials m = {};
    MaterialDesc* desc = nullptr;
};
