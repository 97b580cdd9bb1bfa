// The material asset entry: the items a material lists per pass and per texture, the keywords
// its variants take from the renderer published as "RendererState", the limits of the pass and
// keyword lists, refusals of damaged materials, and the handles its load writes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/material_asset.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "tests/qv/engine/rendering/material_blob_maker.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// An engine context publishing a renderer record with the given facts (no device behind it).
struct PublishedRenderer {
    EngineContext ctx = {};
    EngineContext* previous;
    Renderer* r;
    // calloc leaves all other fields of the record zero, so only code that reads these two facts
    // can work with it. The context is made current before registering, so that the record lands
    // in this context and not in the previous one.
    PublishedRenderer(b32 gbuffer, u32 alpha_coverage) : previous(qv_engine_context()) {
        r = (Renderer*)calloc(1, sizeof(Renderer));
        r->gbuffer = gbuffer;
        r->alpha_coverage = alpha_coverage;
        qv_engine_set_context(&ctx);
        qv_engine_system_register("RendererState", r);
    }
    // The earlier context comes back before the record is freed, so the current context never
    // refers to freed memory. Nested or successive instances must therefore end in reverse order.
    ~PublishedRenderer() {
        qv_engine_set_context(previous);
        free(r);
    }
};

struct Listed {
    std::vector<std::string> paths;
};

Listed list(BlobBytes& b, TestArena& arena) {
    AssetDepList out;
    material_asset_deps(&out, b.b.data(), (u32)b.b.size(), 0, &arena.allocator);
    Listed l;
    for (u32 i = 0; i < out.count; ++i) {
        EXPECT_EQ(out.items[i].exact, 0u);
        // The paths are copied into strings, so the result does not depend on how long the arena
        // lives.
        l.paths.push_back(out.items[i].path);
    }
    return l;
}

// The load of a material whose listing gave it these dependency handles.
void* load(BlobBytes& b, const char* path, TestArena& arena, const AssetHandle* handles = nullptr, u32 count = 0) {
    AssetLoadInfo info = {};
    // Payload and blob are the same bytes of the test's vector. The load writes its handles into
    // them, so a blob is changed by loading it.
    info.payload = info.blob = b.b.data();
    info.payload_size = (u32)b.b.size();
    info.path = path;
    info.dep_handles = handles;
    info.dep_count = count;
    info.allocator = &arena.allocator;
    return material_asset_load(&info);
}

std::string variant(const char* name, std::vector<const char*> keywords, TestArena& arena) {
    // The variant hash depends on keyword order, so the list is sorted first and callers may name
    // keywords in any order. The vector is taken by value, so the caller's own list keeps its
    // order.
    material_keywords_sort(keywords.data(), (u32)keywords.size());
    return renderer_shader_asset_path(name, material_variant_hash(keywords.data(), (u32)keywords.size()), &arena.allocator);
}

// Each pass lists three items: its material shader, its variant and its source. A keyword with a
// value is joined to it, TINT and 2 giving TINT_2, while one with an empty value stands alone. The
// empty texture path adds no item, so 3 + 3 + 2 = 8 paths remain. The G-buffer keyword takes the
// place of the coverage one although a mask mode is published.
TEST(MaterialAsset, ABasePassAndAShadowPassListSixItemsThenTheTextures) {
    TestArena arena;
    PublishedRenderer published(1, RENDERER_ALPHA_COVERAGE_MASK);
    BlobBytes b = material_blob({{"TINT", "2"}}, {{"fx/shadow.glsl", RENDERER_PHASE_SHADOW, 0, 0, 0, {{"CUT", ""}}}});
    material_texture_properties(b, {"textures/rock.qvt", "", "textures/moss.qvt"});
    const Listed l = list(b, arena);
    const std::vector<std::string> want = {
        "/shaders/test_material.qvt",
        variant("test", {"TINT_2", "QV_RENDERER_GBUFFER"}, arena),
        "shaders/test.glsl",
        "/shaders/shadow_material.qvt",
        variant("shadow", {"CUT"}, arena),  // a shadow pass takes only its own keywords
        "fx/shadow.glsl",
        "textures/rock.qvt",
        "textures/moss.qvt",
    };
    EXPECT_EQ(l.paths, want);
}

TEST(MaterialAsset, TheRendererChoosesTheCoverageKeyword) {
    struct Case {
        const char* what;
        b32 published, gbuffer;
        u32 mode;
        b32 wants_coverage;
        std::vector<const char*> keywords;
    };
    const Case cases[] = {
        {"G-buffer", 1, 1, RENDERER_ALPHA_COVERAGE_HW, 1, {"QV_RENDERER_GBUFFER"}},
        {"forward, hardware", 1, 0, RENDERER_ALPHA_COVERAGE_HW, 1, {"QV_RENDERER_ALPHA_COVERAGE_HW"}},
        {"forward, shader mask", 1, 0, RENDERER_ALPHA_COVERAGE_MASK, 1, {"QV_RENDERER_ALPHA_COVERAGE_MASK"}},
        {"no coverage asked", 1, 0, RENDERER_ALPHA_COVERAGE_HW, 0, {}},
        {"no renderer published", 0, 0, 0, 1, {}},
    };
    for (const Case& c : cases) {
        TestArena arena;
        BlobBytes b = material_blob({}, {});
        b.at<MaterialBlobAsset>(0)->alpha_cutoff = 1;
        b.at<MaterialBlobAsset>(0)->alpha_to_coverage = c.wants_coverage;
        EngineContext* previous = qv_engine_context();
        EngineContext none = {};
        // An empty context hides whatever was current before, so the last case really finds no
        // renderer.
        if (!c.published) qv_engine_set_context(&none);
        Listed l;
        {
            // Held on the heap so that it exists only in the cases that publish. It is deleted
            // right after the listing, before the outer context is restored.
            PublishedRenderer* p = c.published ? new PublishedRenderer(c.gbuffer, c.mode) : nullptr;
            l = list(b, arena);
            delete p;
        }
        qv_engine_set_context(previous);
        ASSERT_EQ(l.paths.size(), 3u) << c.what;
        EXPECT_EQ(l.paths[1], variant("test", c.keywords, arena)) << c.what;
    }
}

TEST(MaterialAsset, NinePassesListTheBaseAndTheFirstSeven) {
    TestArena arena;
    std::vector<Pass> passes;
    static const char* const sources[9] = {"p/a.glsl", "p/b.glsl", "p/c.glsl", "p/d.glsl", "p/e.glsl",
                                           "p/f.glsl", "p/g.glsl", "p/h.glsl", "p/i.glsl"};
    for (const char* s : sources) passes.push_back(Pass{s, RENDERER_PHASE_HDR_OPAQUE, 0});
    BlobBytes b = material_blob({}, passes);
    const Listed l = list(b, arena);
    // The base and seven passes at three items each make 24. The last index, 23, is the source of
    // the seventh pass, p/g.glsl, so the eighth and ninth are left out without failing the
    // material.
    ASSERT_EQ(l.paths.size(), 24u);
    EXPECT_EQ(l.paths[2], "shaders/test.glsl");
    EXPECT_EQ(l.paths[23], "p/g.glsl");
}

TEST(MaterialAsset, KeywordsBeyondTheListFailTheMaterialNamingIt) {
    PublishedRenderer published(1, RENDERER_ALPHA_COVERAGE_MASK);  // adds one keyword
    static char names[30][8];
    for (u32 i = 0; i < 30; ++i) snprintf(names[i], sizeof names[i], "K%02u", i);
    struct Case {
        u32 own;
        b32 fits;
    };
    // The published G-buffer adds one keyword to the pass's own. 23 + 1 = 24 still fits and lists
    // both passes, six items; 24 + 1 = 25 is one too many and empties the whole listing, not just
    // that pass. The load then returns null and logs which source was at fault.
    for (const Case c : {Case{23, 1}, Case{24, 0}, Case{30, 0}}) {
        TestArena arena;
        std::vector<Keyword> kw;
        for (u32 i = 0; i < c.own; ++i) kw.push_back({names[i], ""});
        BlobBytes b = material_blob({}, {{"fx/wide.glsl", RENDERER_PHASE_HDR_OPAQUE, 0, 0, 0, kw}});
        const Listed l = list(b, arena);
        EXPECT_EQ(l.paths.size(), c.fits ? 6u : 0u) << c.own;
        if (c.fits) continue;
        TestLogCapture log;
        EXPECT_EQ(load(b, "cooked/mats/wide.qva", arena), nullptr) << c.own;
        EXPECT_EQ(log.only(LOG_ERROR, "assets"),
                  qv_test_msg(MATERIAL_ASSET_MSG_KEYWORDS, "cooked/mats/wide.qva", "fx/wide.glsl", MATERIAL_KEYWORDS_MAX));
    }
}

TEST(MaterialAsset, ADamagedTableFailsTheMaterialWithoutStopping) {
    struct Case {
        const char* what;
        u32 field;
    };
    const Case cases[] = {{"properties", offsetof(MaterialBlobAsset, properties)},
                          {"passes", offsetof(MaterialBlobAsset, passes)}};
    for (const Case& c : cases) {
        TestArena arena;
        BlobBytes b = material_blob({}, {{"fx/a.glsl", RENDERER_PHASE_HDR_OPAQUE, 0}});
        material_texture_properties(b, {"textures/rock.qvt"});
        // One flipped bit in the type hash makes the table unrecognisable while its offset and
        // records stay intact. Each table is damaged alone, so neither check can hide behind the
        // other. The listing comes back empty, and the load returns null with a single error.
        b.at<BlobPtr>(c.field)->typehash ^= 1;
        EXPECT_TRUE(list(b, arena).paths.empty()) << c.what;
        TestLogCapture log;
        EXPECT_EQ(load(b, "cooked/mats/torn.qva", arena), nullptr) << c.what;
        EXPECT_EQ(log.only(LOG_ERROR, "assets"), qv_test_msg(MATERIAL_ASSET_MSG_DAMAGED, "cooked/mats/torn.qva")) << c.what;
    }
}

TEST(MaterialAsset, TheLoadWritesTheHandlesOfEachPassAndTexture) {
    TestArena arena;
    BlobBytes b = material_blob({}, {{"", RENDERER_PHASE_HDR_OPAQUE, 0, 0, 0}, {"fx/outline.glsl", RENDERER_PHASE_HDR_OPAQUE, 0, 0, 0}});
    material_texture_properties(b, {"textures/rock.qvt", "", "textures/moss.qvt"});
    // The tens digit tells the owner: 11 to 13 belong to the base, 21 to 23 to the outline pass,
    // 31 and 32 to the textures. Handles are used up in listing order, so a pass without a source
    // or an empty texture path must not take one, or all later handles would shift.
    const AssetHandle handles[8] = {11, 12, 13, 21, 22, 23, 31, 32};
    const MaterialBlobAsset* m = (const MaterialBlobAsset*)load(b, "cooked/mats/two.qva", arena, handles, 8);
    ASSERT_EQ((const void*)m, (const void*)b.b.data());
    EXPECT_EQ(m->material_shader_handle, 11u);
    EXPECT_EQ(m->variant_handle, 12u);
    // The pass records are packed to 4 bytes: read their handles bytewise.
    const u8* passes = (const u8*)&m->passes + m->passes.offset;
    const auto handle = [&](u32 pass, size_t field) {
        u64 h;
        memcpy(&h, passes + pass * sizeof(MaterialPassBlob) + field, sizeof h);
        return h;
    };
    EXPECT_EQ(handle(0, offsetof(MaterialPassBlob, material_shader_handle)), 0u) << "a pass without a source is not listed";
    EXPECT_EQ(handle(1, offsetof(MaterialPassBlob, material_shader_handle)), 21u);
    EXPECT_EQ(handle(1, offsetof(MaterialPassBlob, variant_handle)), 22u);
    const MaterialPropertyBlob* props = (const MaterialPropertyBlob*)((const u8*)&m->properties + m->properties.offset);
    // The three textures are properties 0, 2 and 4. The middle one has an empty path, so the third
    // receives 32, directly after the first one's 31.
    const u64 textures[3] = {props[0].texture.handle, props[2].texture.handle, props[4].texture.handle};
    EXPECT_EQ(textures[0], 31u);
    EXPECT_EQ(textures[1], 0u) << "an empty path takes no handle";
    EXPECT_EQ(textures[2], 32u);
}

}  // namespace
