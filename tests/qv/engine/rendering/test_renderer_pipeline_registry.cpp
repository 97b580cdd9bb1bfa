// Pipeline rows: deduplication, slot semantics, limits, storage-buffer resolution and named
// compute uniforms.
#include <gtest/gtest.h>

#include "qv/src/engine/rendering/renderer_material.h"
#include "tests/qv/engine/rendering/renderer_test_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Registers a description the way a material would: buffer and texture names are first turned into
// semantics, then the row is looked up or made. The MaterialDesc is deleted before returning, so
// whatever the row needs from it has to be copied during registration.
u32 reg_pipeline(RendererTestRows& t, GpuPipelineDesc d, u64 variant = 0, b32 transparent = 0) {
    MaterialDesc* md = new MaterialDesc();
    renderer_row_binding_semantics(md, &d);
    const u32 row = renderer_register_pipeline(&t.reg, fnv1a32_cstr(d.name), variant, &d, &d, transparent, md);
    delete md;
    return row;
}

TEST(RendererPipelineRows, SameShaderVariantAndStateShareOneRowAndPipeline) {
    RendererTestRows t;
    const GpuPipelineDesc d = renderer_test_pipeline("lit");
    const u32 a = reg_pipeline(t, d);
    EXPECT_EQ(reg_pipeline(t, d), a);
    // The count of pipelines made matters as much as the row index: a lookup that found the row
    // but still requested a second pipeline would pass the check above.
    EXPECT_EQ(renderer_test_pipelines_made(), 1u);
    EXPECT_EQ(t.reg.count, 1u);
    EXPECT_STREQ(t.reg.rows[a].name, "lit");

    // Any of name, variant or state makes a new row.
    GpuPipelineDesc biased = d;
    biased.depth_bias = 2.0f;
    GpuPipelineDesc sloped = d;
    sloped.slope_scaled_depth_bias = -1.0f;
    GpuPipelineDesc blended = d;
    blended.blend.enabled = 1;
    // Braced initialisers are evaluated left to right, so the six registrations run in the order
    // written and must get rows 1 to 6 after the original row 0.
    const u32 rows[] = {reg_pipeline(t, biased), reg_pipeline(t, sloped), reg_pipeline(t, blended),
                        reg_pipeline(t, d, 7), reg_pipeline(t, d, 0, 1), reg_pipeline(t, renderer_test_pipeline("other"))};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i], i + 1) << i;
    }
    // One pipeline for the first row and one for each of the six variations.
    EXPECT_EQ(renderer_test_pipelines_made(), 7u);
}

// The hash handed to registration is taken from the full name in reg_pipeline; the cut applies to
// the copy the row stores, which still ends in a terminator after 47 characters.
TEST(RendererPipelineRows, NamesLongerThan47CharactersAreCut) {
    RendererTestRows t;
    const char* name = "a_pipeline_name_that_runs_on_past_the_forty_seven_characters_a_row_keeps";
    const u32 row = reg_pipeline(t, renderer_test_pipeline(name));
    EXPECT_EQ(strlen(t.reg.rows[row].name), 47u);
    EXPECT_EQ(strncmp(t.reg.rows[row].name, name, 47), 0);
}

TEST(RendererPipelineRows, SlotCountEndsAtTheLastNamedSemantic) {
    RendererTestRows t;
    GpuPipelineDesc d = renderer_test_pipeline("slots");
    d.srv_buffer_count = 4;
    MaterialDesc* md = new MaterialDesc();
    md->srv_semantics[0] = MAT_SRV_DRAW_DATA;
    md->srv_semantics[2] = MAT_SRV_MATERIAL_DATA;
    // Registration is called directly because reg_pipeline would work out the semantics from
    // names. Slots 0 and 2 are named, 1 and 3 are not, so the count is 2 + 1 = 3: the gap stays
    // inside and the unnamed tail is dropped.
    const u32 row = renderer_register_pipeline(&t.reg, 1, 0, &d, &d, 0, md);
    EXPECT_EQ(t.reg.rows[row].srv_slot_count, 3u);
    delete md;

    const char* names[] = {"_DrawData", "_VertexData", "_MaterialDataFS", "_Transforms", "_BonePalette",
                           "_BSData",   "_BSWeights",  "_ShadowDrawBuffer", "_Mine", nullptr};
    // Known names map to their own semantic, and a name the renderer does not know, such as
    // "_Mine", becomes external, to be filled from a material or a feature at draw time.
    const u32 want[] = {MAT_SRV_DRAW_DATA, MAT_SRV_VERTEX_DATA, MAT_SRV_MATERIAL_DATA, MAT_SRV_TRANSFORMS,
                        MAT_SRV_BONE_DATA, MAT_SRV_BS_DATA,     MAT_SRV_BS_WEIGHTS,    MAT_SRV_SHADOW_INDICES,
                        MAT_SRV_EXTERNAL};
    const char* textures[] = {"scene_depth", "albedo", nullptr};
    const u32 named = reg_pipeline(t, renderer_test_pipeline("named", names, textures));
    const RendererPipelineRecord* r = &t.reg.rows[named];
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(r->srv_semantics[i], want[i]) << names[i];
    EXPECT_EQ(r->srv_slot_count, 9u);
    EXPECT_EQ(r->tex_semantics[0], (u32)MAT_TEX_SCENE_DEPTH);
    EXPECT_EQ(r->tex_semantics[1], (u32)MAT_TEX_NONE);
    EXPECT_TRUE(r->reads_scene_depth);
}

// Vertex-stage buffers past the device's per-stage limit warn once per registration, naming that
// limit; within it, or with no device known, nothing is said.
TEST(RendererPipelineRows, VertexStageBuffersPastTheDevicesLimitWarnOncePerRegistration) {
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", nullptr};
    const struct {
        u32 limit;
        const char* name;
        u32 buffers;
        b32 warns;
    } cases[] = {
        {8, "wide", 9, 1}, {8, "eight", 8, 0}, {12, "nine", 9, 0}, {0, "unknown", 9, 0},
    };
    for (const auto& c : cases) {
        RendererTestRows t;
        t.reg.stage_storage_limit = c.limit;
        const char* first = names[c.buffers];
        // The shared list is shortened by placing its end marker at the wanted length, then mended
        // after registration. For 8 buffers this hides "i"; for 9 it overwrites the marker that is
        // already there.
        names[c.buffers] = nullptr;
        TestLogCapture log;
        reg_pipeline(t, renderer_test_pipeline(c.name, names, nullptr, GPU_STAGE_VERTEX_FRAGMENT));
        names[c.buffers] = first;
        // Going over the limit is a warning and not a refusal, so the row exists in every case.
        EXPECT_EQ(t.reg.count, 1u) << c.name;
        if (c.warns) {
            EXPECT_EQ(log.only(LOG_WARN, "rendering"),
                      qv_test_msg(RENDERER_PIPELINE_MSG_VERTEX_SSBOS, c.name, c.buffers, c.limit));
        } else {
            EXPECT_EQ(log.count(), 0u) << c.name;
        }
    }
}

TEST(RendererPipelineRowsDeathTest, ThirteenUniformBlocksStopAfterThePipelineWasRequested) {
    RendererTestRows t;
    GpuPipelineDesc d = renderer_test_pipeline("blocks");
    d.uniform_block_count = 13;
    // The failing registration runs in the death test's child process, so this process's registry
    // is untouched and can go on to show that 12 blocks, the limit itself, are accepted.
    EXPECT_DEATH(
        {
            reg_pipeline(t, d);
        },
        qv_test_msg(RENDERER_PIPELINE_MSG_UNIFORM_BLOCKS, 13, 12));
    d.uniform_block_count = 12;
    const u32 row = reg_pipeline(t, d);
    EXPECT_EQ(t.reg.rows[row].ub_count, 12u);
}

TEST(RendererPipelineRows, StorageSlotsFillFromTheirSemantics) {
    RendererTestRows t;
    const char* names[] = {"_DrawData", "_MaterialData", "_Lights", "_Decals", nullptr};
    const u32 row = reg_pipeline(t, renderer_test_pipeline("fill", names));
    t.reg.buffers[MAT_SRV_DRAW_DATA] = GpuBuffer{11};
    t.reg.buffers[MAT_SRV_MATERIAL_DATA] = GpuBuffer{12};
    static u32 asked = 0;
    // Both names are published as 99, but the material below carries its own 13 for _Lights. Only
    // _Decals should therefore end up with the published buffer.
    t.reg.find_published_buffer = [](void*, u32 hash) -> u64 {
        ++asked;
        return hash == fnv1a32_cstr("_Decals") || hash == fnv1a32_cstr("_Lights") ? 99u : 0u;
    };
    RendererMaterial mat = {};
    mat.ext_buf_count = 1;
    mat.ext_bufs[0] = {fnv1a32_cstr("_Lights"), 13};
    GpuBindings b = {};
    renderer_resolve_storage_buffers(&t.reg, &t.reg.rows[row], &mat, &b);
    EXPECT_EQ(b.srv_buffer_count, 4u);
    const u64 want[] = {11, 12, 13, 99};  // the material's own buffer wins over a published one
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(b.srv_buffers[i].id, want[i]) << i;

    // Without the lookup, _Decals in slot 3 has no source left, since the material offers just
    // _Lights. An external slot that cannot be filled stops the program instead of being bound
    // empty.
    t.reg.find_published_buffer = nullptr;
    EXPECT_DEATH(renderer_resolve_storage_buffers(&t.reg, &t.reg.rows[row], &mat, &b),
                 "external SSBO slot 3 \\(name_hash");
}

TEST(RendererPipelineRows, NamedComputeBlockTooSmallStaysUnbound) {
    RendererTestRows t;
    // The counter is static because a lambda stored in a plain function pointer cannot capture
    // locals.
    static u32 applied = 0;
    t.reg.apply_compute_uniforms = [](u32, const void*, u32) { ++applied; };
    u8 bytes[80] = {};
    RendererNamedUniform table[] = {{fnv1a32_cstr("_Unused"), 80, RENDERER_NO_PIPELINE, bytes},
                                    {fnv1a32_cstr("_Grass"), 64, 0, bytes}};
    t.reg.named_uniforms = table;
    t.reg.named_uniform_count = 2;
    TestLogCapture log;
    // The shader block asks for 80 bytes and the entry holds 64. Applying it would leave the
    // block's end uncovered, so the call reports an error and binds nothing; an exact fit of 64 is
    // accepted below.
    EXPECT_FALSE(renderer_apply_compute_named_uniforms(&t.reg, fnv1a32_cstr("_Grass"), 2, 80));
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
              qv_test_msg(RENDERER_PIPELINE_MSG_NAMED_TOO_SMALL, fmt_hex(fnv1a32_cstr("_Grass"), 8), 64, 80));
    EXPECT_EQ(applied, 0u);
    EXPECT_TRUE(renderer_apply_compute_named_uniforms(&t.reg, fnv1a32_cstr("_Grass"), 2, 64));
    EXPECT_EQ(applied, 1u);
    // Missing, or held only by an entry without a registration slot: nothing, silently.
    log.clear();
    // This entry holds 80 bytes for a request of 16, so size is not the reason for refusing it:
    // its missing registration slot is.
    EXPECT_FALSE(renderer_apply_compute_named_uniforms(&t.reg, fnv1a32_cstr("_Unused"), 2, 16));
    EXPECT_FALSE(renderer_apply_compute_named_uniforms(&t.reg, 5, 2, 16));
    EXPECT_EQ(log.count(), 0u);
}

TEST(RendererPipelineRows, FloorLog2) {
    // Zero has no logarithm and is defined here as 0. The pair 1023 and 1024 checks the rounding
    // at a power of two, and 1 << 63 checks that the whole 64-bit range is used.
    const u64 in[] = {0, 1, 2, 3, 4, 1023, 1024, 1ull << 63};
    const u32 out[] = {0, 0, 1, 1, 2, 9, 10, 63};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(renderer_floor_log2(in[i]), out[i]) << in[i];
}

}  // namespace
