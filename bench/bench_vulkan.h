// Plain Vulkan for the peers of the GPU benchmarks: a device of their own with one queue, one
// command buffer and its fence, host-visible buffers and shader modules from the embedded
// shaders. Every failing call fails the bench.
//
//   BenchVulkan vk;  bench_vulkan_start(&vk, VK_QUEUE_GRAPHICS_BIT);
//   void* p = bench_vulkan_host_buffer(&vk, 256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &buffer, &memory);
//   ...record into vk.cmd...;  bench_vulkan_submit_wait(&vk);
//   bench_vulkan_stop(&vk);   // after the caller destroyed what it made on vk.device
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu_shader.h"

#define BENCH_VK_CHECK(call) BENCH_CHECK((call) == VK_SUCCESS, "plain Vulkan: %s failed", #call)

struct BenchVulkan {
    VkInstance instance;
    VkPhysicalDevice gpu;
    VkDevice device;
    VkQueue queue;
    u32 family;
    VkCommandPool command_pool;
    VkCommandBuffer cmd;
    VkFence fence;
};

inline u32 bench_vulkan_memory_type(VkPhysicalDevice gpu, u32 bits, VkMemoryPropertyFlags want) {
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(gpu, &props);
    for (u32 i = 0; i < props.memoryTypeCount; i++)
        if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) return i;
    bench_fail("plain Vulkan: no memory type for %x", want);
}

// The first device, a queue of a family with `queue_flags`, a resettable command buffer and a fence.
inline void bench_vulkan_start(BenchVulkan* vk, VkQueueFlags queue_flags) {
    *vk = BenchVulkan{};
    VkApplicationInfo app = {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ii = {};
    ii.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ii.pApplicationInfo = &app;
    BENCH_VK_CHECK(vkCreateInstance(&ii, nullptr, &vk->instance));
    u32 count = 1;
    const VkResult listed = vkEnumeratePhysicalDevices(vk->instance, &count, &vk->gpu);
    BENCH_CHECK((listed == VK_SUCCESS || listed == VK_INCOMPLETE) && count > 0, "plain Vulkan: no device");
    u32 families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(vk->gpu, &families, nullptr);
    std::vector<VkQueueFamilyProperties> fp(families);
    vkGetPhysicalDeviceQueueFamilyProperties(vk->gpu, &families, fp.data());
    vk->family = families;
    for (u32 i = 0; i < families && vk->family == families; i++)
        if ((fp[i].queueFlags & queue_flags) == queue_flags) vk->family = i;
    BENCH_CHECK(vk->family < families, "plain Vulkan: no queue for %x", queue_flags);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qi = {};
    qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qi.queueFamilyIndex = vk->family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    VkDeviceCreateInfo di = {};
    di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    di.queueCreateInfoCount = 1;
    di.pQueueCreateInfos = &qi;
    BENCH_VK_CHECK(vkCreateDevice(vk->gpu, &di, nullptr, &vk->device));
    vkGetDeviceQueue(vk->device, vk->family, 0, &vk->queue);
    VkCommandPoolCreateInfo cpi = {};
    cpi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpi.queueFamilyIndex = vk->family;
    BENCH_VK_CHECK(vkCreateCommandPool(vk->device, &cpi, nullptr, &vk->command_pool));
    VkCommandBufferAllocateInfo cai = {};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = vk->command_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    BENCH_VK_CHECK(vkAllocateCommandBuffers(vk->device, &cai, &vk->cmd));
    VkFenceCreateInfo fi = {};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    BENCH_VK_CHECK(vkCreateFence(vk->device, &fi, nullptr, &vk->fence));
}

// Waits for the device, then destroys the fence, the command pool, the device and the instance.
inline void bench_vulkan_stop(BenchVulkan* vk) {
    vkDeviceWaitIdle(vk->device);
    vkDestroyFence(vk->device, vk->fence, nullptr);
    vkDestroyCommandPool(vk->device, vk->command_pool, nullptr);
    vkDestroyDevice(vk->device, nullptr);
    vkDestroyInstance(vk->instance, nullptr);
}

// Memory for `req` of a type with `props`.
inline void bench_vulkan_allocate(const BenchVulkan* vk, const VkMemoryRequirements& req, VkMemoryPropertyFlags props,
                                  VkDeviceMemory* memory) {
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = bench_vulkan_memory_type(vk->gpu, req.memoryTypeBits, props);
    BENCH_VK_CHECK(vkAllocateMemory(vk->device, &ai, nullptr, memory));
}

// A host-visible, coherent buffer, mapped whole; returns the mapping.
inline void* bench_vulkan_host_buffer(const BenchVulkan* vk, VkDeviceSize size, VkBufferUsageFlags usage,
                                      VkBuffer* buffer, VkDeviceMemory* memory) {
    VkBufferCreateInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    BENCH_VK_CHECK(vkCreateBuffer(vk->device, &bi, nullptr, buffer));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(vk->device, *buffer, &req);
    bench_vulkan_allocate(vk, req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, memory);
    BENCH_VK_CHECK(vkBindBufferMemory(vk->device, *buffer, *memory, 0));
    void* mapped = nullptr;
    BENCH_VK_CHECK(vkMapMemory(vk->device, *memory, 0, VK_WHOLE_SIZE, 0, &mapped));
    return mapped;
}

// A module of an embedded shader (the engine's shader container around SPIR-V).
inline VkShaderModule bench_vulkan_shader_module(const BenchVulkan* vk, const u8* embedded) {
    GpuShaderCode code;
    BENCH_CHECK(gpu_shader_code_resolve(embedded, 0, &code), "a peer's shader does not resolve");
    VkShaderModuleCreateInfo mi = {};
    mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    mi.codeSize = code.size;
    mi.pCode = code.spirv;
    VkShaderModule m;
    BENCH_VK_CHECK(vkCreateShaderModule(vk->device, &mi, nullptr, &m));
    return m;
}

// Submits the command buffer, waits for its fence (a generous deadline for a CPU device) and
// resets the fence.
inline void bench_vulkan_submit_wait(BenchVulkan* vk) {
    VkSubmitInfo si = {};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &vk->cmd;
    BENCH_VK_CHECK(vkQueueSubmit(vk->queue, 1, &si, vk->fence));
    BENCH_VK_CHECK(vkWaitForFences(vk->device, 1, &vk->fence, VK_TRUE, 120ull * 1000 * 1000 * 1000));
    BENCH_VK_CHECK(vkResetFences(vk->device, 1, &vk->fence));
}
