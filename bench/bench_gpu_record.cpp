// A frame of 10,000 small buffer updates and 10,000 compute dispatches on
// lavapipe, through the engine and through plain Vulkan calls doing the same
// work: each update copies 64 bytes into mapped upload memory, each dispatch
// sets a push constant, orders itself after the previous dispatch's writes to
// the one storage buffer (a buffer barrier) and runs one group of the same
// shader. Timed per side: the recording (updates, then dispatches) on the CPU,
// and the execution (end of the frame or command buffer, submission and the wait
// for the device) apart. The sides alternate rep by rep in a rotating order;
// ratios are medians of per-rep ratios (plain Vulkan time over ours: above 1
// means the engine is faster) with their spread. A lost device or a result that
// does not check fails the bench.
#include <string.h>
#include <vulkan/vulkan.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "bench/bench_vulkan.h"
#include "bench_gpu_record_shaders.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_shader.h"

namespace {

const u32 N = 10000;
const u32 ELEMENTS = 64;  // the storage buffer's u32s: one group of the shader

// The same frame recorded with plain Vulkan calls on a device of its own.
struct Plain {
    BenchVulkan vk;
    VkDevice device;  // vk.device
    VkBuffer storage, upload;
    VkDeviceMemory storage_memory, upload_memory;
    u8* upload_mapped;
    u32* storage_mapped;
    VkDescriptorSetLayout set_layouts[2];
    VkDescriptorPool pool;
    VkDescriptorSet set;
    VkPipelineLayout layout;
    VkShaderModule module;
    VkPipeline pipeline;
    VkCommandBuffer cmd;  // vk.cmd
};

void plain_start(Plain* p, const GpuShaderCode& code) {
    bench_vulkan_start(&p->vk, VK_QUEUE_COMPUTE_BIT);
    p->device = p->vk.device;
    p->cmd = p->vk.cmd;

    p->storage_mapped = (u32*)bench_vulkan_host_buffer(&p->vk, ELEMENTS * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                                       &p->storage, &p->storage_memory);
    p->upload_mapped = (u8*)bench_vulkan_host_buffer(&p->vk, (VkDeviceSize)N * 64, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                                     &p->upload, &p->upload_memory);

    // The shader's buffer is u0 in space 1: set 1, binding 96; set 0 stays empty.
    VkDescriptorSetLayoutBinding binding = {96, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                            nullptr};
    VkDescriptorSetLayoutCreateInfo li = {};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    BENCH_VK_CHECK(vkCreateDescriptorSetLayout(p->device, &li, nullptr, &p->set_layouts[0]));
    li.bindingCount = 1;
    li.pBindings = &binding;
    BENCH_VK_CHECK(vkCreateDescriptorSetLayout(p->device, &li, nullptr, &p->set_layouts[1]));
    VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 1;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &ps;
    BENCH_VK_CHECK(vkCreateDescriptorPool(p->device, &pi, nullptr, &p->pool));
    VkDescriptorSetAllocateInfo sa = {};
    sa.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    sa.descriptorPool = p->pool;
    sa.descriptorSetCount = 1;
    sa.pSetLayouts = &p->set_layouts[1];
    BENCH_VK_CHECK(vkAllocateDescriptorSets(p->device, &sa, &p->set));
    VkDescriptorBufferInfo info = {p->storage, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet w = {};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = p->set;
    w.dstBinding = 96;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w.pBufferInfo = &info;
    vkUpdateDescriptorSets(p->device, 1, &w, 0, nullptr);

    VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
    VkPipelineLayoutCreateInfo pl = {};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 2;
    pl.pSetLayouts = p->set_layouts;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    BENCH_VK_CHECK(vkCreatePipelineLayout(p->device, &pl, nullptr, &p->layout));
    VkShaderModuleCreateInfo mi = {};
    mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    mi.codeSize = code.size;
    mi.pCode = code.spirv;
    BENCH_VK_CHECK(vkCreateShaderModule(p->device, &mi, nullptr, &p->module));
    VkComputePipelineCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = p->module;
    ci.stage.pName = "main";
    ci.layout = p->layout;
    BENCH_VK_CHECK(vkCreateComputePipelines(p->device, VK_NULL_HANDLE, 1, &ci, nullptr, &p->pipeline));
}

void plain_stop(Plain* p) {
    vkDeviceWaitIdle(p->device);
    vkDestroyPipeline(p->device, p->pipeline, nullptr);
    vkDestroyShaderModule(p->device, p->module, nullptr);
    vkDestroyPipelineLayout(p->device, p->layout, nullptr);
    vkDestroyDescriptorPool(p->device, p->pool, nullptr);
    for (VkDescriptorSetLayout l : p->set_layouts) vkDestroyDescriptorSetLayout(p->device, l, nullptr);
    vkDestroyBuffer(p->device, p->storage, nullptr);
    vkDestroyBuffer(p->device, p->upload, nullptr);
    vkFreeMemory(p->device, p->storage_memory, nullptr);
    vkFreeMemory(p->device, p->upload_memory, nullptr);
    bench_vulkan_stop(&p->vk);
}

// Seconds of one frame: [0] updates, [1] dispatches, [2] execution.
struct FrameTimes {
    double t[3];
};

FrameTimes plain_frame(Plain* p, const u8* payload) {
    BENCH_VK_CHECK(vkResetCommandPool(p->device, p->vk.command_pool, 0));
    VkCommandBufferBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    BENCH_VK_CHECK(vkBeginCommandBuffer(p->cmd, &bi));
    FrameTimes f;
    const double t0 = bench_seconds();
    for (u32 i = 0; i < N; ++i) memcpy(p->upload_mapped + (u64)i * 64, payload, 64);
    const double t1 = bench_seconds();
    vkCmdBindPipeline(p->cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
    vkCmdBindDescriptorSets(p->cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 1, 1, &p->set, 0, nullptr);
    VkBufferMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = p->storage;
    barrier.size = VK_WHOLE_SIZE;
    for (u32 i = 0; i < N; ++i) {
        if (i > 0) {
            vkCmdPipelineBarrier(p->cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                 0, nullptr, 1, &barrier, 0, nullptr);
        }
        vkCmdPushConstants(p->cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &i);
        vkCmdDispatch(p->cmd, 1, 1, 1);
    }
    const double t2 = bench_seconds();
    BENCH_VK_CHECK(vkEndCommandBuffer(p->cmd));
    bench_vulkan_submit_wait(&p->vk);
    const double t3 = bench_seconds();
    for (u32 e = 0; e < ELEMENTS; ++e) {
        BENCH_CHECK(p->storage_mapped[e] == e * e + (N - 1), "plain Vulkan: element %u is %u", e, p->storage_mapped[e]);
    }
    f.t[0] = t1 - t0;
    f.t[1] = t2 - t1;
    f.t[2] = t3 - t2;
    return f;
}

}  // namespace

int main() {
    bench_gpu_start();
    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.usage = GPU_BUFFER_CPU_WRITE;
    bd.size = 64;
    GpuBuffer cw = gpu_make_buffer(&bd);
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = ELEMENTS * 4;
    GpuBuffer rw = gpu_make_buffer(&bd);
    GpuComputePipelineDesc pd = {};
    pd.name = "square";
    pd.cs_code = bench_gpu_record_shaders_square_cs;
    pd.uav_buffer_count = 1;
    pd.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    pd.push_constants_size = 4;
    GpuComputePipeline pipeline = gpu_make_compute_pipeline(&pd);
    BENCH_CHECK(cw.id && rw.id && pipeline.id, "the buffers or the pipeline could not be made");
    GpuShaderCode code;
    BENCH_CHECK(gpu_shader_code_resolve(bench_gpu_record_shaders_square_cs, 0, &code), "the shader does not resolve");
    Plain plain;
    plain_start(&plain, code);

    u8 payload[64] = {1, 2, 3};
    auto ours = [&] {
        gpu_begin_frame();
        FrameTimes f;
        const double t0 = bench_seconds();
        for (u32 i = 0; i < N; ++i) gpu_update_buffer(cw, payload, sizeof(payload));
        const double t1 = bench_seconds();
        gpu_apply_compute_pipeline(pipeline);
        GpuComputeBindings b = {};
        b.uav_buffer_count = 1;
        b.uav_buffers[0] = rw;
        gpu_apply_compute_bindings(&b);
        for (u32 i = 0; i < N; ++i) {
            gpu_set_push_constants(&i, 4);
            gpu_dispatch(1, 1, 1);
        }
        const double t2 = bench_seconds();
        gpu_end_frame();
        gpu_wait_idle();
        const double t3 = bench_seconds();
        BENCH_CHECK(!gpu_is_device_lost(), "the device was lost");
        f.t[0] = t1 - t0;
        f.t[1] = t2 - t1;
        f.t[2] = t3 - t2;
        return f;
    };
    // One untimed frame of each first: pipelines, pools and upload memory warm.
    ours();
    plain_frame(&plain, payload);

    // Figures per rep: ours updates, dispatches, execution, then the same for plain Vulkan.
    BenchRuns runs;
    runs.figures.resize(6);
    for (u32 rep = 0; rep < 7; ++rep) {
        FrameTimes sides[2];
        for (u32 k = 0; k < 2; ++k) {
            const u32 side = (rep + k) % 2;
            sides[side] = side == 0 ? ours() : plain_frame(&plain, payload);
        }
        for (u32 s = 0; s < 2; ++s) {
            for (u32 j = 0; j < 3; ++j) runs.figures[3 * s + j].push_back(sides[s].t[j]);
        }
    }
    std::vector<double> record[2];
    for (u32 s = 0; s < 2; ++s) {
        for (u32 r = 0; r < runs.figures[0].size(); ++r) {
            record[s].push_back(runs.figures[3 * s][r] + runs.figures[3 * s + 1][r]);
        }
    }
    bench_print("gpu_record_buffer_update", runs.median(0) * 1e9 / N, "ns", 1);
    bench_print("gpu_record_buffer_update_plain_vulkan", runs.median(3) * 1e9 / N, "ns", 1);
    bench_print("gpu_record_dispatch", runs.median(1) * 1e9 / N, "ns", 1);
    bench_print("gpu_record_dispatch_plain_vulkan", runs.median(4) * 1e9 / N, "ns", 1);
    bench_print("gpu_record_frame_10k_each", bench_median(record[0]) * 1e3, "ms", 3);
    bench_print("gpu_record_frame_10k_each_plain_vulkan", bench_median(record[1]) * 1e3, "ms", 3);
    bench_print_spread("gpu_record_frame_ratio", bench_ratio_spread(record[1], record[0]), "x", 3,
                       "peer plain Vulkan calls");
    bench_print("gpu_execute_frame_10k_dispatches", runs.median(2) * 1e3, "ms", 3);
    bench_print("gpu_execute_frame_10k_dispatches_plain_vulkan", runs.median(5) * 1e3, "ms", 3);
    bench_print_ratio("gpu_execute_frame_ratio", runs, 5, 2, "peer plain Vulkan calls");
    plain_stop(&plain);
    gpu_destroy_compute_pipeline(pipeline);
    gpu_destroy_buffer(cw);
    gpu_destroy_buffer(rw);
    gpu_shutdown();
    return 0;
}
