// Temporal upscaler: the vendor runtime does not exist on this platform, so the
// layer behaves as on an adapter of another vendor (see gpu_upscaler.h).
#include "qv/src/engine/gpu/gpu_upscaler.h"

#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

void gpu_temporal_upscaler_preload() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->upscaler_init_attempted) return;
    // No loader thread: the runtime is unavailable whatever the adapter's vendor.
    dev->upscaler_init_attempted = 1;
    dev->upscaler_available = 0;
}

b32 gpu_temporal_upscaler_loading() { return 0; }

b32 gpu_supports_temporal_upscale() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return 0;
    dev->upscaler_init_attempted = 1;
    return dev->upscaler_available;
}

b32 gpu_temporal_upscale_optimal_settings(u32 quality, u32 output_width, u32 output_height,
                                          GpuTemporalUpscaleSettings* out) {
    (void)quality, (void)output_width, (void)output_height, (void)out;
    return 0;
}

GpuTemporalUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc* desc) {
    (void)desc;
    // Unavailable: the null handle without a message; the caller falls back.
    return GpuTemporalUpscaler{0};
}

void gpu_temporal_upscale(GpuTemporalUpscaler upscaler, const GpuTemporalUpscaleParams* params) {
    (void)params;
    // No upscaler is ever made here, so every handle is null or stale.
    VulkanUpscaler* u = vulkan_resolve_upscaler(upscaler.id, nullptr, LOG_ERROR);
    QV_ASSERT_MSG(u != nullptr, GPU_MSG_UPSCALE_INVALID_HANDLE);
}

GpuTexture gpu_temporal_upscaler_output(GpuTemporalUpscaler upscaler) {
    (void)upscaler;
    return GpuTexture{0, 0};
}

void gpu_destroy_temporal_upscaler(GpuTemporalUpscaler upscaler) { (void)upscaler; }

b32 gpu_upscaler_input_size_range(u32 output_width, u32 output_height, u32* min_width, u32* min_height,
                                  u32* max_width, u32* max_height) {
    (void)output_width, (void)output_height, (void)min_width, (void)min_height, (void)max_width, (void)max_height;
    return 0;
}

b32 gpu_supports_texture_format(u32 format) {
    (void)format;
    return 1;
}

b32 gpu_supports_viewport_index() { return g_gpu ? (b32)(g_gpu->viewport_index != 0) : 0; }

b32 gpu_supports_float32_filter() { return g_gpu ? (b32)(g_gpu->float32_filterable != 0) : 0; }
