// The buffer, memory and compute modules' entries in the back end's hook table.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"

// Adapts the buffer, texture and compute modules to the untyped signatures of gpu_vulkan_hooks:
// raw u64 ids and void pointers become typed arguments again, and the leading user argument is
// ignored. gpu_vulkan_install_hooks stores the adapters, then lets the graphics and pipeline cache
// modules add theirs. Deferred release asserts when it needs heap_free or buffer_reserve_free and
// finds it unset, so installation must come before such a release is processed.
static void destroy_buffer(void*, u64 handle) { gpu_destroy_buffer(GpuBuffer{handle}); }

static void destroy_compute_pipeline(void*, u64 handle) { gpu_destroy_compute_pipeline(GpuComputePipeline{handle}); }

static void destroy_texture(void*, u64 handle) { gpu_destroy_texture(gpu_texture_from_id(handle)); }

static void heap_free(void*, u32 group, u32 heap, u64 allocation) { vulkan_texture_heap_free(group, heap, allocation); }

static void reserve_free(void*, void* reserve) { vulkan_buffer_reserve_free((VulkanBufferReserve*)reserve); }

static void reset_dispatch_diagnostics(void*) { vulkan_compute_frame_reset(); }

static void reset_buffer_frame_state(void*) { vulkan_buffers_frame_reset(); }

static void reset_compute_binding(void*) { vulkan_compute_frame_begin(); }

void gpu_vulkan_install_hooks() {
    GpuBackendHooks* h = &gpu_vulkan_hooks;
    h->destroy_object[GPU_TABLE_BUFFERS] = destroy_buffer;
    h->destroy_object[GPU_TABLE_COMPUTE_PIPELINES] = destroy_compute_pipeline;
    h->destroy_object[GPU_TABLE_TEXTURES] = destroy_texture;
    h->buffer_reserve_free = reserve_free;
    h->heap_free = heap_free;
    // Stored without an adapter. Upload retirement tests this entry for null and stages no texture
    // barriers when it is absent.
    h->texture_upload_landed = vulkan_texture_upload_landed_hook;
    h->reset_dispatch_diagnostics = reset_dispatch_diagnostics;
    h->reset_buffer_frame_state = reset_buffer_frame_state;
    h->reset_compute_binding = reset_compute_binding;
    vulkan_graphics_install_hooks();
    vulkan_pipeline_cache_install_hooks();
}

void gpu_memory_modules_init(GpuDeviceState* dev) {
    // Needs dev->state_allocator and, with sparse support, dev->device to be set already.
    GpuFrameUniformRegistry* reg = &dev->frame_uniforms;
    reg->shadow = (u8*)dev->state_allocator.alloc(dev->state_allocator.user, GPU_FRAME_UNIFORM_SHADOW_BYTES, 16, 1);
    QV_ASSERT_MSG(reg->shadow, GPU_MSG_INIT_STATE_ALLOCATOR_OUT_MEMORY);
    if (dev->sparse_supported) {
        if (vulkan_timeline_create(dev->device, &dev->sparse_fence) != VK_SUCCESS) {
            // Without the fence tile mappings cannot be ordered: growth falls back to copies.
            dev->sparse_fence = VK_NULL_HANDLE;
            // Both flags drop together, so a test of either one rules tiles out.
            dev->sparse_supported = 0;
            dev->growable_uses_tiles = 0;
        }
    }
}
