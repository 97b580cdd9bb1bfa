// Render targets, rendering passes, viewports and scissors, texture copies,
// and texture, render-target and swap-chain read-back.
//
//   GpuRenderTargetDesc d = {};                 // zero fields take their defaults
//   d.name = "scene"; d.width = 256; d.height = 256; d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
//   GpuRenderTarget rt = gpu_make_render_target(&d);
//   gpu_begin_frame();
//   GpuPassDesc pass = {}; pass.render_target = rt; pass.clear_color[3] = 1;
//   gpu_begin_pass(&pass);  ... draws (gpu_pipeline.h) ...  gpu_end_pass();
//   gpu_queue_render_target_read(rt, nullptr);  // fetched with gpu_get_render_target_read
//   gpu_end_frame();
//
// A null GpuRenderTarget (or one that names no live target) stands for the swap chain's back
// buffer. A target's attachments are ordinary GpuTexture handles that sample the single-sample
// image (the resolve of a multisampled target). Clip space is the layer's own: y up, depth 0..1
// (a flipped viewport keeps it so on Vulkan). Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/math_types.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_RT_MSAA_MIPS "gpu_make_render_target: mip_levels > 1 not supported with MSAA, forcing mip_levels = 1"
#define GPU_MSG_RT_COLOR_COUNT "gpu_make_render_target: '%': color_count % exceeds %"
#define GPU_MSG_RT_MIP_LEVELS "gpu_make_render_target: '%': mip_levels % exceeds %"
#define GPU_MSG_RT_SIZE "gpu_make_render_target: '%': size %x% is not a size this device can make"
#define GPU_MSG_RT_FORMAT "gpu_make_render_target: '%': color format % cannot be rendered to"
#define GPU_MSG_RT_SAMPLES "gpu_make_render_target: '%': % samples are not supported by this device"
#define GPU_MSG_RT_MSAA_DEPTH_ONLY "gpu_make_render_target: '%': a multisampled depth_only target has no single-sample depth to sample"
#define GPU_MSG_RT_COLOR_FAILED "gpu_make_render_target: color texture % creation failed"
#define GPU_MSG_RT_DEPTH_FAILED "gpu_make_render_target: depth texture creation failed"
#define GPU_MSG_RT_RESOLVE_FAILED "gpu_make_render_target: resolve texture % creation failed"
#define GPU_MSG_RT_DEPTH_RESOLVE_FAILED "gpu_make_render_target: depth resolve texture creation failed"
#define GPU_MSG_RESIZE_RT_COLOR_FAILED "gpu_resize_render_target: color texture % creation failed"
#define GPU_MSG_RESIZE_RT_DEPTH_FAILED "gpu_resize_render_target: depth texture creation failed"
#define GPU_MSG_RESIZE_RT_RESOLVE_FAILED "gpu_resize_render_target: resolve texture % creation failed"
#define GPU_MSG_RESIZE_RT_DEPTH_RESOLVE_FAILED "gpu_resize_render_target: depth resolve texture creation failed"
#define GPU_MSG_TARGET_COPY_INVALID "gpu_make_target_copy_texture: invalid or depth-only render target"
#define GPU_MSG_RESOLVE_DEPTH_MISPLACED \
    "gpu_resolve_render_target_depth '%': called inside a pass or outside a frame; depth left unresolved"
#define GPU_MSG_PASS_DEPTH_REFUSED "gpu_begin_pass '%': depth_target: %; pass skipped"
#define GPU_MSG_DEPTH_SWAPCHAIN "render_target is the swapchain, which has its own depth"
#define GPU_MSG_DEPTH_NOT_LIVE "depth_target is not a live render target"
#define GPU_MSG_DEPTH_NO_DEPTH "depth_target has no depth buffer"
#define GPU_MSG_DEPTH_DEPTH_ONLY "render_target is depth_only"
#define GPU_MSG_DEPTH_SIZE "depth_target size differs from render_target"
#define GPU_MSG_DEPTH_MSAA "a multisampled target cannot share depth"
#define GPU_MSG_DEPTH_MIP "depth is not mipped: mip_level must be 0"
#define GPU_MSG_DEPTH_FORMAT "depth format differs from render_target's own"
#define GPU_MSG_TOO_MANY_VIEWPORTS "too many viewports"
#define GPU_MSG_COPY_TEXTURE_INVALID "gpu_copy_texture: invalid texture handle"
#define GPU_MSG_COPY_TEXTURE_MISMATCH "gpu_copy_texture: the textures differ in size or format"
#define GPU_MSG_QTR_OUTSIDE_FRAME "gpu_queue_texture_read: must be called inside a frame"
#define GPU_MSG_QTR_INVALID "gpu_queue_texture_read: invalid texture handle"
#define GPU_MSG_QTR_MIP "gpu_queue_texture_read: mip % out of range (mip_count=%)"
#define GPU_MSG_QTR_FORMAT "gpu_queue_texture_read: unsupported format 0x%"
#define GPU_MSG_QTR_BOUNDS "gpu_queue_texture_read: region out of bounds"
#define GPU_MSG_QTR_BUFFER "gpu_queue_texture_read: readback buffer creation failed"
#define GPU_MSG_QTR_IN_FLIGHT "gpu_queue_texture_read: previous readback still in flight"
#define GPU_MSG_GTR_SIZE "gpu_get_texture_read: dst_size % < required %"
#define GPU_MSG_QRR_OUTSIDE_FRAME "gpu_queue_render_target_read: must be called inside a frame"
#define GPU_MSG_QRR_INVALID "gpu_queue_render_target_read: invalid render target handle"
#define GPU_MSG_QRR_DEPTH_ONLY "gpu_queue_render_target_read: depth-only targets not supported"
#define GPU_MSG_QRR_BOUNDS "gpu_queue_render_target_read: region out of bounds"
#define GPU_MSG_QRR_BUFFER "gpu_queue_render_target_read: readback buffer creation failed"
#define GPU_MSG_QRR_IN_FLIGHT "gpu_queue_render_target_read: previous readback still in flight"
#define GPU_MSG_READ_INVALID "gpu_read_texture: invalid texture handle"
#define GPU_MSG_READ_MIP "gpu_read_texture: mip % out of range (mip_count=%)"
#define GPU_MSG_READ_SLICE "gpu_read_texture: slice % out of range (%)"
#define GPU_MSG_READ_FORMAT "gpu_read_texture: unsupported format 0x% (block-compressed or typeless)"
#define GPU_MSG_READ_SIZE_SHORT "gpu_read_texture: dst_size % < required %"
#define GPU_MSG_READ_BUFFER "gpu_read_texture: readback buffer creation failed"
#define GPU_MSG_READ_MAP "gpu_read_texture: map failed"
#define GPU_MSG_SWAPCHAIN_READ_BUFFER "gpu_end_frame: swapchain readback buffer creation failed"
#define GPU_MSG_SWAPCHAIN_READ_SHORT "gpu_read_swapchain: % bytes cannot hold the %x% frame"
#define GPU_MSG_SWAPCHAIN_COPY_INVALID "gpu_end_frame: swapchain copy target: invalid texture handle"
#define GPU_MSG_UNIMPLEMENTED "vulkan: % unimplemented"

#define GPU_MAX_VIEWPORTS 8u
#define GPU_MAX_RENDER_TARGET_MIPS 16u
#define GPU_DEPTH_ATTACHMENT_INDEX 8u  // attachment index of a target's depth texture
#define GPU_READBACK_PITCH_ALIGN 256u

// Filled by the caller; a zero field takes its default.
struct GpuRenderTargetDesc {
    const char* name;        // kept by reference; null = "unnamed"
    u32 width, height;       // pixels
    u32 color_count;         // 1..8; 0 = default 1
    u32 mip_levels;          // of every colour attachment, 1..16; 0 = default 1
    u32 color_formats[GPU_MAX_COLOR_ATTACHMENTS];  // GpuTextureFormat of each attachment
    u32 sample_count;        // 0 = default 1; must be a count the device supports
    f32 clear_color[4];      // the colour of a pass clear that asks for all zeros
    b32 depth_only;          // no colour attachments, only the depth buffer
    u32 depth_format;        // GpuDepthFormat; 0 = default D32_FLOAT
    b32 has_depth;           // not read: every target has a depth buffer
    b32 not_zeroed;          // contents start undefined: discarded before their first use
};

struct GpuPassDesc {
    f32 clear_color[4];  // all zero on a render target: the target's own clear_color
    f32 clear_depth;
    b32 load_color;      // keep the colour contents
    b32 load_depth;      // keep the depth contents
    b32 per_target_clear;
    f32 clear_colors[GPU_MAX_COLOR_ATTACHMENTS][4];
    GpuRenderTarget render_target;  // null (or not live) = the swap chain
    GpuRenderTarget depth_target;   // another target's depth; null = the render target's own
    u32 mip_level;                  // clamped to the last level
    u32 viewport_x, viewport_y, viewport_width, viewport_height;  // width or height 0 = the whole level
    b32 depth_read_only;
    u32 reserved;        // not read by this back end
    b32 discard_msaa;    // after the pass, the multisampled colour contents are discarded
    b32 skip_resolve;    // end a multisampled pass without resolving it
};

struct GpuViewport {
    f32 x, y, width, height, min_depth, max_depth;
};

struct GpuReadRegion {
    u32 x, y, width, height;  // width and height 0: the whole image (or mip level)
};

// The effective values of a description, as gpu_make_render_target uses them.
GpuRenderTargetDesc gpu_render_target_desc_defaults(const GpuRenderTargetDesc* desc);

// Creates the textures and views; 0 on failure (logged).
GpuRenderTarget gpu_make_render_target(const GpuRenderTargetDesc* desc);
// Re-creates every texture at the new size; handles and shader-visible indices stay the same.
void gpu_resize_render_target(GpuRenderTarget target, u32 width, u32 height);
// Releases after the frame fence; the target's texture handles go stale.
void gpu_destroy_render_target(GpuRenderTarget target);
// Getters: zero for a stale handle or an index not below the colour count.
GpuTexture gpu_get_render_target_color_texture(GpuRenderTarget target, u32 index);
GpuTexture gpu_get_render_target_depth_texture(GpuRenderTarget target);
vec2 gpu_get_render_target_size(GpuRenderTarget target, u32 index);
u32 gpu_get_render_target_format(GpuRenderTarget target, u32 index);
u32 gpu_get_render_target_mip_count(GpuRenderTarget target);
u32 gpu_get_render_target_bindless_index(GpuRenderTarget target);
// A plain texture of colour attachment 0's format (the swap chain's for the null target).
GpuTexture gpu_make_target_copy_texture(GpuRenderTarget target, u32 width, u32 height);
// The largest sample count the device supports for colour and depth targets that is not above
// the request; 1 for 0.
u32 gpu_supported_sample_count(u32 requested);
// Block-compression kind for a requested compression (3, 4, 5 kept; anything else 1).
u32 gpu_get_bc_kind(u32 compression);
// Resolves a multisampled target's depth now (inside a frame, outside a pass).
void gpu_resolve_render_target_depth(GpuRenderTarget target);

// Inside a frame.
void gpu_begin_pass(const GpuPassDesc* desc);
void gpu_end_pass();
// At most GPU_MAX_VIEWPORTS; each gets the scissor of its rectangle.
void gpu_set_viewports(const GpuViewport* viewports, u32 count);
void gpu_set_scissor(i32 x, i32 y, i32 width, i32 height);
void gpu_copy_texture(GpuTexture dst, GpuTexture src);
// Copies a region of colour attachment 0 (or of the back buffer for the null target) to the same
// position in dst; 1 when copied.
b32 gpu_copy_render_target_region(GpuTexture dst, GpuRenderTarget src, u32 x, u32 y, u32 width, u32 height);

// Read-back. Queued reads are made inside a frame and fetched once the GPU has passed it; one read
// is in flight per texture level and per target. Fetched rows are tightly packed.
void gpu_queue_texture_read(GpuTexture texture, u32 mip, const GpuReadRegion* region);
b32 gpu_get_texture_read(GpuTexture texture, u32 mip, void* dst, u32 dst_size);
void gpu_queue_render_target_read(GpuRenderTarget target, const GpuReadRegion* region);
// dst holds width x height x bytes per pixel of the last queued region.
b32 gpu_get_render_target_read(GpuRenderTarget target, void* dst, u32* out_width, u32* out_height);
// Blocking reads of one level (and one layer or 3D slice); wait for the GPU.
b32 gpu_read_texture(GpuTexture texture, u32 mip, u32 slice, void* dst, u32 dst_size);
b32 gpu_read_texture_mip(GpuTexture texture, u32 mip, void* dst, u32 dst_size);
// Asks gpu_end_frame to copy the frame it presents; gpu_read_swapchain fetches it once (RGBA8).
void gpu_request_swapchain_read();
b32 gpu_read_swapchain(void* dst, u64 dst_size, u32* out_width, u32* out_height);
// Asks gpu_end_frame to copy the back buffer it presents into the texture. The bytes are copied
// as they are: with a swap chain that stores B, G, R, A (gpu_swapchain_is_bgra) red and blue
// arrive swapped, and alpha is whatever the frame left there.
void gpu_request_swapchain_copy(GpuTexture texture);
// 1 when the swap chain's pixels are stored as B, G, R, A.
b32 gpu_swapchain_is_bgra();
// The swap chain's size in pixels as it was last made; 0 (outputs untouched) without one.
b32 gpu_swapchain_size(u32* width, u32* height);
// Not provided by this back end: each stops the program.
[[noreturn]] void gpu_queue_swapchain_region_read();
[[noreturn]] void gpu_get_swapchain_region_read();
[[noreturn]] void gpu_swapchain_region_read_begin();
[[noreturn]] void gpu_swapchain_region_read_end();
