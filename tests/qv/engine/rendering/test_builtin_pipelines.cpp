// Built-in pipeline records and their glue (no device needed).
#include <gtest/gtest.h>

#include <string.h>

#include <set>

#include "qv/src/engine/rendering/builtin_pipelines.h"

namespace {

GpuBuffer buf(u64 id) { return GpuBuffer{id}; }
// The fixed non-zero generation makes even slot 0 differ from a zeroed handle, while the slot
// alone tells two test handles apart.
GpuTexture tex(u32 slot) { return GpuTexture{slot, 7}; }

TEST(PipelineGlue, DispatchSizesRoundUpToWholeGroups) {
    struct Case {
        u32 width, height;
        u32 x, y;
    };
    // Groups are 8 by 8, so 17 by 33 needs 3 by 5, and a width of 0 gives 0 groups rather than 1.
    // The last case guards the rounding: 0xffffffff + 7 wraps to 6 in 32 bits and would give 0
    // groups, where 0x20000000 is expected.
    const Case cases[] = {{1, 1, 1, 1}, {8, 8, 1, 1}, {9, 8, 2, 1}, {0, 8, 0, 1}, {17, 33, 3, 5},
                          {0xffffffffu, 1, 0x20000000u, 1}};
    for (const Case& c : cases) {
        // Filled with 99 so that an element the function fails to write shows up, the constant
        // third one included.
        u32 g[3] = {99, 99, 99};
        EXPECT_EQ(cas_dispatch_size(g, c.width, c.height), g);
        EXPECT_EQ(g[0], c.x) << c.width;
        EXPECT_EQ(g[1], c.y) << c.height;
        EXPECT_EQ(g[2], 1u);
    }
    u32 g[3];
    // With 64 items to a group, 65 items spill into a second group, 64 fill one exactly and 0 need
    // none.
    gpu_cull_clear_dispatch_size(g, 65);
    EXPECT_EQ(g[0], 2u);
    gpu_cull_clear_dispatch_size(g, 64);
    EXPECT_EQ(g[0], 1u);
    gpu_cull_clear_dispatch_size(g, 0);
    EXPECT_EQ(g[0], 0u);
    taau_exposure_dispatch_size(g, 5);  // one group per item
    EXPECT_EQ(g[0], 5u);
    EXPECT_EQ(g[1] * g[2], 1u);
    // The group sizes the glue divides by are the records'.
    EXPECT_EQ(cas_desc()->workgroup_size[0], 8u);
    EXPECT_EQ(cas_desc()->workgroup_size[1], 8u);
    EXPECT_EQ(gpu_cull_clear_desc()->workgroup_size[0], 64u);
    EXPECT_EQ(taau_exposure_desc()->workgroup_size[0], 1u);
}

TEST(PipelineGlue, GraphicsBindingsFollowTheRecordAndZeroTheRest) {
    GpuBindings b;
    // The junk fill gives the zero checks below their meaning: unused slots read 0 only if the
    // glue clears them itself.
    memset(&b, 0xab, sizeof b);
    // The members are set by position: vertex buffer, index buffer, index format, then seven
    // storage buffers. Ids 10 to 16 rise in that order, so slot i must hold 10 + i; swapping two
    // members in the struct or the glue breaks the match.
    standard_shadow_Bindings a = {buf(1), buf(2), GPU_INDEX_FORMAT_U32, buf(10), buf(11), buf(12),
                                buf(13), buf(14), buf(15), buf(16)};
    EXPECT_EQ(standard_shadow_bindings(&b, a), &b);
    EXPECT_EQ(b.vertex_buffer.id, 1u);
    EXPECT_EQ(b.index_buffer.id, 2u);
    EXPECT_EQ(b.index_format, (u32)GPU_INDEX_FORMAT_U32);
    ASSERT_EQ(b.srv_buffer_count, standard_shadow_desc()->srv_buffer_count);
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(b.srv_buffers[i].id, 10u + i);
    for (u32 i = 7; i < 32; ++i) EXPECT_EQ(b.srv_buffers[i].id, 0u);
    // Its textures are all bindless tables: none is bound.
    EXPECT_GT(standard_shadow_desc()->texture_binding_count, 0u);
    EXPECT_EQ(b.texture_count, 0u);
    // The OR is 0 only when slot and generation are both 0, so this checks the whole handle.
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(b.textures[i].slot | b.textures[i].generation, 0u);

    // b still holds the previous call's result, where slot 7 was 0. Only bs_weights is set here,
    // so finding 99 in slot 7 pins that member to its place in the record.
    standard_static_depth_Bindings d = {};
    d.bs_weights = buf(99);
    standard_static_depth_bindings(&b, d);
    EXPECT_EQ(b.srv_buffer_count, standard_static_depth_desc()->srv_buffer_count);
    EXPECT_EQ(b.srv_buffers[7].id, 99u);

    // b is reused once more. The glue has to set the buffer count back to 0 for a pipeline without
    // storage buffers, not just fill in its one texture.
    blit_simple_bindings(&b, blit_simple_Bindings{buf(0), buf(0), 0, tex(5)});
    EXPECT_EQ(b.srv_buffer_count, 0u);
    ASSERT_EQ(b.texture_count, 1u);
    EXPECT_EQ(b.textures[0].slot, 5u);
    EXPECT_EQ(b.srv_buffers[0].id, 0u);
}

TEST(PipelineGlue, ComputeBindingsPutStorageTexturesAtMipZero) {
    GpuComputeBindings b;
    memset(&b, 0xab, sizeof b);
    // The storage texture comes first in the struct and the sampled one second. They go to
    // separate arrays, each starting at index 0, so slots 3 and 4 must not be swapped.
    cas_bindings(&b, cas_Bindings{tex(3), tex(4)});
    EXPECT_EQ(b.srv_buffer_count + b.uav_buffer_count, 0u);
    ASSERT_EQ(b.storage_texture_count, 1u);
    EXPECT_EQ(b.storage_textures[0].texture.slot, 3u);
    EXPECT_EQ(b.storage_textures[0].mip, 0u);
    ASSERT_EQ(b.texture_count, 1u);
    EXPECT_EQ(b.textures[0].slot, 4u);
    // Walks the whole array, not just the one bound entry, so leftover 0xab bytes in unused
    // entries would fail as well.
    for (u32 m : b.texture_mips) EXPECT_EQ(m, 0u);  // every sampled binding shows all its levels

    default_cs_Bindings p = {};
    // The digit in these member names is the index within its own array: t0 lands in
    // srv_buffers[0] and u3 in uav_buffers[3]. The two arrays are numbered separately.
    p.buffer_t0 = buf(1);
    p.buffer_u3 = buf(9);
    p.floor_height = tex(2);
    default_cs_bindings(&b, p);
    EXPECT_EQ(b.srv_buffer_count, default_cs_desc()->srv_buffer_count);
    EXPECT_EQ(b.uav_buffer_count, default_cs_desc()->uav_buffer_count);
    EXPECT_EQ(b.srv_buffers[0].id, 1u);
    EXPECT_EQ(b.uav_buffers[3].id, 9u);
    EXPECT_EQ(b.texture_count, 1u);
    EXPECT_EQ(b.storage_texture_count, 0u);
}

TEST(BuiltinPipelines, TheTableHoldsEveryRecordOnce) {
    u32 graphics = 0, compute = 0;
    // Keyed by address rather than by name, because two records share a name and would collapse
    // into one entry.
    std::set<const void*> records;
    for (const BuiltinPipelineEntry& e : builtin_pipelines) {
        // Exactly one of the two getters may be set. This has to be an ASSERT: the next line calls
        // e.compute whenever e.graphics is null, so an entry with neither would call a null
        // pointer.
        ASSERT_TRUE((e.graphics == nullptr) != (e.compute == nullptr)) << e.name;
        const char* name = e.graphics ? e.graphics()->name : e.compute()->name;
        EXPECT_STREQ(name, e.name);
        records.insert(e.graphics ? (const void*)e.graphics() : (const void*)e.compute());
        (e.graphics ? graphics : compute)++;
        if (e.compute) {
            const GpuComputePipelineDesc* d = e.compute();
            // One zero dimension makes the product 0, so a single check covers all three.
            EXPECT_GT(d->workgroup_size[0] * d->workgroup_size[1] * d->workgroup_size[2], 0u) << e.name;
            EXPECT_EQ(d->push_constants_size, 0u) << e.name;
        }
    }
    // Adding a record to the table, or removing one, means changing one of these two totals.
    EXPECT_EQ(graphics, 66u);
    EXPECT_EQ(compute, 107u);
    EXPECT_EQ(records.size(), (size_t)BUILTIN_PIPELINE_COUNT);  // the two env_mip_downsample records are two
    // Two uniform functions, one per block with glue; the 720-byte scene block has none.
    EXPECT_EQ(terrain_static_shadow_desc()->uniform_block_count, 3u);
    // Assigning to typed pointers also checks at compile time that both functions take just a
    // const void*. The comparison then shows that the two blocks don't share one function.
    void (*shadow_params)(const void*) = terrain_static_shadow_apply_terrain_shadow_pass_params;
    void (*draw_params)(const void*) = terrain_static_shadow_apply_draw_params;
    EXPECT_NE((void*)shadow_params, (void*)draw_params);
}

TEST(BuiltinPipelines, RecordsStartFromTheSharedRenderState) {
    GpuPipelineDesc* graphics[] = {shadow_clear_desc(),          shadow_restore_desc(),  blit_simple_desc(),
                                   standard_static_depth_desc(), standard_shadow_desc(), trail_desc(),
                                   grass_blade_desc(),           grass_terrain_desc(),   default_desc(),
                                   standard_static_depth_normal_desc(), msaa_depth_resolve_desc()};
    for (GpuPipelineDesc* d : graphics) {
        EXPECT_EQ(d->cull_mode, (u32)GPU_CULL_BACK) << d->name;
        // GREATER fits the camera's projection, whose depth falls with distance: the nearer
        // surface has the larger value and replaces the farther one.
        EXPECT_EQ(d->depth_compare, (u32)GPU_COMPARE_GREATER) << d->name;
        EXPECT_TRUE(d->depth_test && d->depth_write) << d->name;
        // Attachments and sample count stay at 0 in the shared record. Code that makes a pipeline
        // fills them in on its own copy, as for_depth_target does with sample_count.
        EXPECT_EQ(d->color_attachment_count, 0u) << d->name;
        EXPECT_EQ(d->sample_count, 0u) << d->name;
        EXPECT_EQ(d->compile_async, 0u) << d->name;
        // The bindless tables go with the texture heap and nothing else.
        b32 bindless = 0;
        for (u32 i = 0; i < d->texture_binding_count; ++i)
            bindless |= d->texture_bindings[i].bind_mode == GPU_TEX_BIND_BINDLESS;
        // The equality works both ways: a bindless table without the heap fails, and so does a
        // heap without a bindless table. It also needs has_srv_heap to be exactly 0 or 1.
        EXPECT_EQ(bindless, d->has_srv_heap) << d->name;
        // A block's binding is its position in the table.
        for (u32 i = 0; i < d->uniform_block_count; ++i) EXPECT_EQ(d->uniform_blocks[i].binding, i) << d->name;
    }
    // The counts are unsigned, so a sum of 0 means that each is 0: this pipeline binds nothing at
    // all.
    EXPECT_EQ(shadow_clear_desc()->uniform_block_count + shadow_clear_desc()->srv_buffer_count +
                  shadow_clear_desc()->texture_binding_count + shadow_clear_desc()->sampler_binding_count,
              0u);
    // A mask of 0 means no colour output. The device test reads this field to choose between a
    // depth-only target and a colour target, so a wrong mask would pair the shader with the wrong
    // kind of target.
    EXPECT_EQ(standard_static_depth_desc()->fs_output_mask, 0u);
    EXPECT_EQ(standard_static_depth_normal_desc()->fs_output_mask, 1u);
    EXPECT_EQ(standard_shadow_desc()->push_constants_binding, 2u);
    EXPECT_TRUE(standard_shadow_desc()->push_constants_base_instance);
    EXPECT_EQ(shadow_restore_desc()->texture_bindings[0].is_depth, 1u);
    EXPECT_EQ(shadow_restore_desc()->texture_bindings[0].wgsl_sample_type, 2u);
}

}  // namespace
