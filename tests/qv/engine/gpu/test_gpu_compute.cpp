// Compute pipelines, binding and dispatch on lavapipe, with the tests' own
// embedded shaders; the shader container.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_test_shaders.h"
#include "qv/src/engine/gpu/vulkan/vulkan_compute.h"
#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/engine/gpu/gpu_shader.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// The shader writes i * i plus a pushed value. The four push constant bytes hold that one u32, and
// the group size of 64 is why the test divides its element count by 64.
GpuComputePipelineDesc square_desc() {
    GpuComputePipelineDesc d = {};
    d.name = "square";
    d.cs_code = gpu_test_shaders_square_cs;
    d.uav_buffer_count = 1;
    d.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    d.push_constants_size = 4;
    d.push_constants_stage = GPU_STAGE_COMPUTE;
    d.workgroup_size[0] = 64;
    d.workgroup_size[1] = d.workgroup_size[2] = 1;
    return d;
}

// The shader writes src * params[0] + params[1]. Its 16-byte uniform block matches the four words
// of params; it reads from t0 and writes to u1.
GpuComputePipelineDesc offset_desc() {
    GpuComputePipelineDesc d = {};
    d.name = "offset";
    d.cs_code = gpu_test_shaders_offset_cs;
    d.uniform_block_count = 1;
    d.uniform_blocks[0] = {GPU_STAGE_COMPUTE, 16, 0, 0, 0x1234u};
    d.srv_buffer_count = 1;
    d.srv_buffers[0] = {GPU_STAGE_COMPUTE, 0, 1, 4, 0};
    d.uav_buffer_count = 1;
    d.uav_buffers[0] = {GPU_STAGE_COMPUTE, 1, 0, 4, 0};
    return d;
}

TEST(GpuShaderContainer, ResolvesTheEmbeddedModules) {
    ASSERT_EQ(gpu_test_shaders_shader_count, 4u);
    for (u32 i = 0; i < gpu_test_shaders_shader_count; ++i) {
        const GpuEmbeddedShader* s = &gpu_test_shaders_shaders[i];
        GpuShaderCode code;
        // A length of 0 means unknown: the size is then taken from the header alone. A given
        // length must match the header exactly, so one 4 bytes short is refused. The resolved size
        // leaves the header out.
        ASSERT_TRUE(gpu_shader_code_resolve(s->code, 0, &code)) << s->name;
        EXPECT_EQ(code.size, s->size - GPU_SHADER_HEADER_BYTES);
        EXPECT_EQ(code.stage, (u32)GPU_STAGE_COMPUTE);
        EXPECT_EQ(gpu_shader_code_length(s->code, 0), s->size);
        EXPECT_TRUE(gpu_shader_code_resolve(s->code, s->size, &code));
        EXPECT_FALSE(gpu_shader_code_resolve(s->code, s->size - 4, &code)) << "a length that disagrees";
    }
    // The embedded bytes are copied so that they can be damaged one place at a time. The first
    // byte is put back before the next change, so each refusal has a single cause.
    std::vector<u8> bad(gpu_test_shaders_square_cs, gpu_test_shaders_square_cs + sizeof(gpu_test_shaders_square_cs));
    GpuShaderCode code;
    bad[0] = 'X';
    EXPECT_FALSE(gpu_shader_code_resolve(bad.data(), 0, &code));
    bad[0] = 'Q';
    bad[32] ^= 1;  // not SPIR-V after the header
    EXPECT_FALSE(gpu_shader_code_resolve(bad.data(), 0, &code));
    EXPECT_FALSE(gpu_shader_code_resolve(nullptr, 0, &code));
}

TEST_F(GpuDeviceTest, SquareShaderWritesThroughPushConstant) {
    const u32 n = 1000;
    GpuComputePipelineDesc d = square_desc();
    // Other pipelines may be alive already, so the test compares against this count instead of
    // expecting 1.
    u32 live = gpu_get_frame_stats().live_pipelines;
    GpuComputePipeline p = gpu_make_compute_pipeline_counted(&d);
    ASSERT_NE(p.id, 0u);
    EXPECT_EQ(gpu_compute_pipeline_status(p), GPU_PIPELINE_READY);
    GpuBuffer buf = gpu_test_buffer(n * 4);
    // Two frames with different values show that the push constant is taken afresh each time:
    // element 10 is 107 in the first and 1100 in the second.
    for (u32 add : {7u, 1000u}) {
        gpu_begin_frame();
        gpu_apply_compute_pipeline(p);
        GpuComputeBindings b = {};
        b.uav_buffer_count = 1;
        b.uav_buffers[0] = buf;
        gpu_apply_compute_bindings(&b);
        gpu_set_push_constants(&add, 4);
        // Rounds up so that the last, partly used group also runs: (1000 + 63) / 64 = 16 groups,
        // where plain division would give 15 and leave the last 40 elements unwritten.
        gpu_dispatch((n + 63) / 64, 1, 1);
        gpu_queue_buffer_read(buf);
        gpu_end_frame();
        std::vector<u32> got = gpu_test_fetch(buf, n);
        for (u32 i = 0; i < n; ++i) ASSERT_EQ(got[i], i * i + add) << i;
    }
    // The statistics are read after a further frame has run, both here and after the pipeline is
    // destroyed.
    run_frames(1);
    EXPECT_EQ(gpu_get_frame_stats().live_pipelines, live + 1);
    gpu_destroy_compute_pipeline_counted(p);
    run_frames(1);
    EXPECT_EQ(gpu_get_frame_stats().live_pipelines, live);
    // A destroyed handle reports FAILED, not a state of its own, so callers cannot tell it from a
    // pipeline that never built.
    EXPECT_EQ(gpu_compute_pipeline_status(p), GPU_PIPELINE_FAILED);
    gpu_destroy_buffer(buf);
}

TEST_F(GpuDeviceTest, UniformsBuffersAndRepeatedAndIndirectDispatch) {
    const u32 n = 300;
    std::vector<u32> src(n);
    // Starts at 1, so an element the shader never wrote cannot pass for a multiplied 0.
    for (u32 i = 0; i < n; ++i) src[i] = i + 1;
    GpuComputePipelineDesc d = offset_desc();
    GpuComputePipeline p = gpu_make_compute_pipeline(&d);
    ASSERT_NE(p.id, 0u);
    GpuBuffer in = gpu_test_buffer(n * 4, src.data(), GPU_BUFFER_STATIC);
    GpuBuffer out = gpu_test_buffer(n * 4);
    // (300 + 63) / 64 = 5 groups. The same three words fill the 12-byte argument buffer, so the
    // indirect dispatch covers as much as the direct ones.
    const u32 groups[3] = {(n + 63) / 64, 1, 1};
    GpuBuffer args = gpu_test_buffer(12, groups, GPU_BUFFER_STATIC);
    gpu_begin_frame();
    gpu_apply_compute_pipeline(p);
    GpuComputeBindings b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = in;
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = out;
    gpu_apply_compute_bindings(&b);
    // The words are the multiplier, the addend, the element count and one unused. The three
    // dispatches write 3 * src + 5, then 3 * src + 9, then 2 * src + 9 to the same buffer.
    u32 params[4] = {3, 5, n, 0};
    gpu_apply_compute_uniforms(0, params, sizeof(params));
    gpu_dispatch(groups[0], 1, 1);
    // A second dispatch on the same bindings, after a uniform change: barriered, then indirect.
    params[1] = 9;
    gpu_apply_compute_uniforms(0, params, sizeof(params));
    gpu_dispatch(groups[0], 1, 1);
    params[0] = 2;
    gpu_apply_compute_uniforms(0, params, sizeof(params));
    gpu_dispatch_indirect(args, 0);
    gpu_queue_buffer_read(out);
    gpu_end_frame();
    std::vector<u32> got = gpu_test_fetch(out, n);
    // Only the last dispatch's values may remain: the first element is 1 * 2 + 9 = 11 and the last
    // 300 * 2 + 9 = 609. Dispatches out of order or a stale uniform block would leave other
    // numbers.
    for (u32 i = 0; i < n; ++i) ASSERT_EQ(got[i], src[i] * 2 + 9) << i;
    gpu_destroy_compute_pipeline(p);
    for (GpuBuffer x : {in, out, args}) gpu_destroy_buffer(x);
}

TEST_F(GpuDeviceTest, IncompleteBindingsDropDispatchOncePerFrame) {
    GpuComputePipelineDesc d = offset_desc();
    GpuComputePipeline p = gpu_make_compute_pipeline(&d);
    ASSERT_NE(p.id, 0u);
    GpuBuffer out = gpu_test_buffer(256);
    LogCapture log;
    const char* dropped = GPU_MSG_DISPATCH_DROPPED;
    // Two dispatches are dropped in each frame but logged once, so the count is 1 after the first
    // frame and 2 after the second. The missing buffer itself is reported each time bindings are
    // applied.
    for (u32 frame = 0; frame < 2; ++frame) {
        gpu_begin_frame();
        gpu_apply_compute_pipeline(p);
        GpuComputeBindings b = {};
        b.uav_buffer_count = 1;
        b.uav_buffers[0] = out;  // the read buffer is missing
        gpu_apply_compute_bindings(&b);
        gpu_dispatch(0, 1, 1);  // a zero count records and logs nothing
        EXPECT_EQ(log.count(3, dropped), (int)frame);
        gpu_dispatch(1, 1, 1);
        gpu_dispatch(1, 1, 1);
        gpu_end_frame();
        EXPECT_EQ(log.count(3, dropped), (int)frame + 1);
    }
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_apply_compute_bindings", "srv buffer")), 2);

    // An out-of-range uniform slot blocks dispatch until bindings are applied again.
    gpu_begin_frame();
    gpu_apply_compute_pipeline(p);
    GpuComputeBindings b = {};
    b.srv_buffer_count = 1;
    // One buffer serves as both source and target here just to make the bindings complete; nothing
    // is dispatched with them.
    b.srv_buffers[0] = out;
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = out;
    gpu_apply_compute_bindings(&b);
    EXPECT_TRUE(dev->compute.dispatch_allowed);
    u32 params[4] = {};
    // Going on with missing uniforms would run the shader on wrong values, so a bad slot clears
    // the permission to dispatch. Applying the bindings again restores it.
    gpu_apply_compute_uniforms(40, params, 16);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_COMPUTE_UNIFORM_SLOT_RANGE, 40)), 1);
    EXPECT_FALSE(dev->compute.dispatch_allowed);
    gpu_apply_compute_bindings(&b);
    EXPECT_TRUE(dev->compute.dispatch_allowed);
    gpu_end_frame();

    // Indirect dispatch with a bad buffer is refused; dispatch stays allowed.
    gpu_begin_frame();
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(&b);
    gpu_dispatch_indirect(GpuBuffer{0}, 0);
    EXPECT_EQ(log.count(3, GPU_MSG_DISPATCH_INDIRECT_INVALID_ARGS), 1);
    EXPECT_TRUE(dev->compute.dispatch_allowed);
    gpu_end_frame();
    gpu_destroy_compute_pipeline(p);
    gpu_destroy_buffer(out);
}

TEST_F(GpuDeviceTest, PipelineCreationRefusals) {
    LogCapture log;
    GpuComputePipelineDesc d = square_desc();
    // Zeroed bytes carry no container header, so creation stops there and logs the pipeline's
    // name.
    u8 junk[64] = {};
    d.cs_code = junk;
    EXPECT_EQ(gpu_make_compute_pipeline(&d).id, 0u);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_MAKE_COMPUTE_PIPELINE_NOT_CONTAINER, "square")), 1);

    d = square_desc();
    d.uav_buffers[0].binding = 32;
    EXPECT_EQ(gpu_make_compute_pipeline(&d).id, 0u);
    d = square_desc();
    d.srv_buffer_count = 1;
    // A readonly uav entry is bound as a read buffer, so it takes a t register and collides with
    // the srv entry of the same number. Together with binding 32 above, this makes the two logged
    // refusals.
    d.srv_buffers[0].binding = 0;
    d.uav_buffers[0].readonly = 1;  // both on t0 of space 1
    EXPECT_EQ(gpu_make_compute_pipeline(&d).id, 0u);
    EXPECT_EQ(log.count(3, "outside the binding convention"), 2);

    d = square_desc();
    d.has_srv_heap = 1;
    GpuComputePipeline heap = gpu_make_compute_pipeline(&d);
    // What creation returns depends on the device, so the refusal is checked only where bindless
    // is not supported.
    if (!gpu_bindless_supported()) {
        EXPECT_EQ(heap.id, 0u);
        EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_MAKE_COMPUTE_PIPELINE_NO_BINDLESS, "square")), 1);
    }
    gpu_destroy_compute_pipeline(heap);

    gpu_destroy_compute_pipeline(GpuComputePipeline{0});
    // At least one, not exactly one: without bindless support the heap pipeline's handle was 0 as
    // well, and destroying it may log the same warning.
    EXPECT_GE(log.count(2, gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_destroy_compute_pipeline", "pipeline")), 1);
}

TEST_F(GpuDeviceTest, ComputeKeyFollowsTheBytecode) {
    // The same layout with other bytecode gives another key.
    GpuComputePipelineDesc a = square_desc();
    GpuComputePipelineDesc b = square_desc();
    // Name, layout and sizes stay equal, so only the bytecode can make the keys differ. Were they
    // equal, a lookup by key could hand back the wrong shader.
    b.cs_code = gpu_test_shaders_square_plus_cs;
    GpuComputePipeline pa = gpu_make_compute_pipeline(&a);
    GpuComputePipeline pb = gpu_make_compute_pipeline(&b);
    ASSERT_TRUE(pa.id && pb.id);
    auto* ra = vulkan_resolve_compute_pipeline(pa.id);
    // The key is copied out before the second lookup, so the comparison does not depend on the
    // first pointer.
    u64 ka = ra->key;
    auto* rb = vulkan_resolve_compute_pipeline(pb.id);
    EXPECT_NE(ka, rb->key);
    // A readonly uav entry binds as a read buffer at its t register.
    GpuComputePipelineDesc c = offset_desc();
    // The same shader as before, with its read buffer described as a readonly uav entry instead of
    // an srv entry.
    c.srv_buffer_count = 0;
    c.uav_buffer_count = 2;
    c.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 1, 4, 0};  // the shader's t0
    c.uav_buffers[1] = {GPU_STAGE_COMPUTE, 1, 0, 4, 0};
    GpuComputePipeline pc = gpu_make_compute_pipeline(&c);
    auto* rc = vulkan_resolve_compute_pipeline(pc.id);
    ASSERT_NE(rc, nullptr);
    // The readonly entry lands in the srv table at t0. The writable one keeps its index 1 in the
    // uav list, so its place is uav_root[1], at u1.
    EXPECT_EQ(rc->bl.srv_root[0], (i32)(GPU_BINDING_BASE_T + 0));
    EXPECT_EQ(rc->bl.uav_root[1], (i32)(GPU_BINDING_BASE_U + 1));
    for (GpuComputePipeline x : {pa, pb, pc}) gpu_destroy_compute_pipeline(x);
}

}  // namespace
