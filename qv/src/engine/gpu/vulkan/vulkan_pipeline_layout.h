// Pipeline layouts of the Vulkan back end, shared by graphics and compute
// pipelines: the binding tables of a description turned into descriptor-set
// layouts (register space = set, one binding base per register class), the
// per-bind sets written from the binding state, and the bindless table sets.
// Internal to the GPU layer; main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

#define GPU_PIPELINE_SETS 6u
#define GPU_PIPELINE_MAX_BINDINGS 192u

enum VulkanSetKind : u8 {
    VULKAN_SET_UNUSED = 0,
    VULKAN_SET_PER_BIND = 1,  // written from the binding state at draw or dispatch
    VULKAN_SET_BINDLESS = 2,  // the pipeline's own table set over the texture heap
};

struct VulkanLayoutBinding {
    u8 set;
    u8 type;         // VkDescriptorType (all used types are below 256)
    u16 binding;
    u32 count;
    u32 uniform_size;  // uniform blocks: the declared size; samplers: the GpuSamplerType
    u32 stages;        // VkShaderStageFlags
};

// The binding tables of a graphics or compute description in one form.
struct VulkanBindingTables {
    const char* name;
    b32 graphics;                      // stages from the tables' stage fields, else compute
    b32 has_srv_heap;
    const GpuUniformBlockDesc* uniform_blocks;
    u32 uniform_block_count;
    const GpuStructuredBufferDesc* srv_buffers;  // always read (t, space 1)
    u32 srv_buffer_count;
    const GpuStructuredBufferDesc* rw_buffers;   // t when readonly, else u (space 1)
    u32 rw_buffer_count;
    const GpuStorageTextureBindingDesc* storage_textures;
    u32 storage_texture_count;
    const GpuTextureBindingDesc* texture_bindings;
    u32 texture_binding_count;
    const GpuSamplerBindingDesc* sampler_bindings;
    u32 sampler_binding_count;
    u32 push_constants_size;
    u32 push_constants_stage;          // GpuShaderStage
};

// A pipeline's layout with its root indices (binding numbers within their set).
struct VulkanBindingLayout {
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layouts[GPU_PIPELINE_SETS];
    u8 set_kind[GPU_PIPELINE_SETS];
    VkShaderStageFlags push_stages;
    u32 push_constants_size;
    b32 has_srv_heap;
    i32 uniform_root[32];  // binding in set 0, -1 none
    i32 srv_root[32];      // binding in set 1 by t register
    i32 uav_root[32];      // binding in set 1 by u register
    i32 texture_root[32];  // by position: set << 16 | binding, -1 none
    i32 storage_texture_root;
    i32 push_constant_root;
    i32 bindless_root;
    i32 space3_root;
    i32 bindless_array_root;
    i32 bindless_3d_root;
    b32 has_space3_table;
    u32 sampled_images;    // sampled-image descriptors the layout declares
    u32 binding_count;
    VulkanLayoutBinding bindings[GPU_PIPELINE_MAX_BINDINGS];
    VkDescriptorPool bindless_pool;
    VkDescriptorSet bindless_sets[GPU_PIPELINE_SETS];
    u64 bindless_generation;
};

// Reads the tables into the layout's bindings and root indices; null on success, else the
// name of what breaks the convention (registers of 32 or more, too many entries, two resources
// on one register).
const char* vulkan_layout_build(VulkanBindingLayout* l, const VulkanBindingTables* t);
// Creates the set layouts and the pipeline layout; *hash receives a hash of the layout's shape.
// Also makes the bindless sets of a layout with tables.
VkResult vulkan_layout_create(VulkanBindingLayout* l, u64* hash);
// Destroys at once what vulkan_layout_create made (a pipeline that was never used).
void vulkan_layout_destroy(VulkanBindingLayout* l);
// Hands everything to deferred release; with keep_layout the pipeline layout itself is left to a
// compile job that still uses it.
void vulkan_layout_defer_release(VulkanBindingLayout* l, b32 keep_layout);
// The declared size of the uniform block at a set-0 binding; 0 when none.
u32 vulkan_layout_uniform_size(const VulkanBindingLayout* l, i32 binding);
// Binds the layout's bindless table sets (refreshed from the texture heap when it changed).
void vulkan_layout_bind_tables(VkCommandBuffer list, VkPipelineBindPoint point, VulkanBindingLayout* l);
// Writes and binds the per-bind sets from the device's binding values; 0 when a set could not be had.
b32 vulkan_layout_flush_sets(VkCommandBuffer list, VkPipelineBindPoint point, const VulkanBindingLayout* l);
// Zeroes the layout's push constants (a newly applied pipeline reads zeros until they are set).
void vulkan_layout_zero_push_constants(VkCommandBuffer list, const VulkanBindingLayout* l);
// The Vulkan stages of a GpuShaderStage (anything but vertex or fragment alone: both).
VkShaderStageFlags vulkan_graphics_stages(u32 stage);
