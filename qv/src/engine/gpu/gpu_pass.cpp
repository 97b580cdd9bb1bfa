// Rendering passes on render targets and the swap chain, viewports and
// scissors, texture copies and the multisampled depth resolve; the graphics
// modules' hooks.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"

static VulkanGraphicsState g_graphics;

VulkanGraphicsState* vulkan_graphics() { return &g_graphics; }

static VulkanPassState* pass_state() { return &g_graphics.pass; }

// ---------------------------------------------------------------------------
// Attachment states: a target's image with a texture record follows the record; the others
// (multisampled images) are tracked in the target alone.

static VulkanBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, u32 before, u32 after) {
    // Serves images without a texture record, so the caller must supply the state the image is
    // really in. It covers one mip and one layer.
    VulkanBarrier b = {};
    b.type = VULKAN_BARRIER_TRANSITION;
    b.before = before;
    b.after = after;
    b.subresource = GPU_ALL_SUBRESOURCES;
    b.image = image;
    b.aspect = aspect;
    b.mip_count = 1;
    b.layer_count = 1;
    return b;
}

static VkImageAspectFlags depth_aspects(VkFormat f) {
    // A combined depth-stencil image is moved with both aspects, so its stencil does not stay
    // behind in the old layout.
    b32 stencil = f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_IMAGE_ASPECT_DEPTH_BIT | (stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
}

// Moves colour attachment i's render image to state.
static void move_color(VulkanRenderTarget* rt, u32 i, u32 state, u32 usage) {
    // Without a resolve image, the texture itself is what gets rendered to, so its record decides
    // the transition. With one, the texture is the resolve image, and the multisampled image drawn
    // to has only color_states[i] to go by.
    if (!rt->resolve[i].handle) {
        VulkanTexture* t = vulkan_resolve_texture(rt->color_textures[i]);
        if (t && t->states) {
            vulkan_texture_transition(t, state, usage);
            // The target's own copy is kept in step, so that the fallback below starts from the
            // right state if the record cannot be found later.
            rt->color_states[i] = state;
            return;
        }
    }
    if (rt->color_states[i] != state) {
        VulkanBarrier b = image_barrier((VkImage)rt->color[i].handle, VK_IMAGE_ASPECT_COLOR_BIT, rt->color_states[i], state);
        gpu_submit_barrier(&b);
        rt->color_states[i] = state;
    }
}

// Moves colour attachment i's resolve image (its texture record) to state.
static void move_resolve(VulkanRenderTarget* rt, u32 i, u32 state, u32 usage) {
    // For a multisampled target, color_textures[i] names the resolve image, the reverse of its
    // role in move_color. The target's copy of the state is updated on both paths.
    VulkanTexture* t = vulkan_resolve_texture(rt->color_textures[i]);
    if (t && t->states) {
        vulkan_texture_transition(t, state, usage);
    } else if (rt->resolve_states[i] != state) {
        VulkanBarrier b = image_barrier((VkImage)rt->resolve[i].handle, VK_IMAGE_ASPECT_COLOR_BIT, rt->resolve_states[i], state);
        gpu_submit_barrier(&b);
    }
    rt->resolve_states[i] = state;
}

// Moves the render depth image to state.
static void move_depth(VulkanRenderTarget* rt, u32 state, u32 usage) {
    // The same split as for colour: the texture record is followed only when the depth image is
    // not multisampled with a separate resolve image.
    if (!rt->depth_resolve.handle) {
        VulkanTexture* t = vulkan_resolve_texture(rt->depth_texture);
        if (t && t->states) {
            vulkan_texture_transition(t, state, usage);
            rt->depth_state = state;
            return;
        }
    }
    if (rt->depth_state != state) {
        VulkanBarrier b = image_barrier((VkImage)rt->depth.handle, depth_aspects(rt->depth_vk_format), rt->depth_state, state);
        gpu_submit_barrier(&b);
        rt->depth_state = state;
    }
}

static void move_depth_resolve(VulkanRenderTarget* rt, u32 state, u32 usage) {
    // Here depth_texture stands for the single-sampled image that receives the resolve, while
    // rt->depth is the multisampled source.
    VulkanTexture* t = vulkan_resolve_texture(rt->depth_texture);
    if (t && t->states) {
        vulkan_texture_transition(t, state, usage);
    } else if (rt->depth_resolve_state != state) {
        VulkanBarrier b =
            image_barrier((VkImage)rt->depth_resolve.handle, depth_aspects(rt->depth_vk_format), rt->depth_resolve_state, state);
        gpu_submit_barrier(&b);
    }
    rt->depth_resolve_state = state;
}

// ---------------------------------------------------------------------------
// Back buffer

void vulkan_back_buffer_to(VkImageLayout layout) {
    GpuDeviceState* dev = g_gpu;
    GpuBackBuffer* bb = &dev->back_buffers[dev->back_buffer_index];
    if (bb->layout == layout) return;
    // The frame's end records its copies after the frame closed for callers.
    VkCommandBuffer list = dev->in_frame ? vulkan_frame_list_for_transfer() : dev->frame_list;
    // Without a list nothing is recorded, and the stored layout stays as it was, so it still
    // matches the image.
    if (!list) return;
    // The barrier waits for all earlier commands and blocks all later ones, so callers need not
    // say how the back buffer was used before or will be used next.
    VkImageMemoryBarrier2 b = vulkan_image_barrier(bb->image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, bb->layout, layout,
                                                   VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                                                   VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                                   VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    vulkan_record_image_barriers(list, &b, 1);
    bb->layout = layout;
}

// ---------------------------------------------------------------------------
// Viewports

void vulkan_set_viewports_flipped(VkCommandBuffer list, const GpuViewport* v, u32 count) {
    // A negative height turns the y axis over, so that clip-space +y points up. For y = 0 and
    // height = 720 the viewport starts at 720 with height -720: clip y = +1 lands on row 0 and -1
    // on row 720. The caller must keep count within GPU_MAX_VIEWPORTS, the size of the array.
    VkViewport vp[GPU_MAX_VIEWPORTS];
    for (u32 i = 0; i < count; ++i) vp[i] = VkViewport{v[i].x, v[i].y + v[i].height, v[i].width, -v[i].height,
                                                        v[i].min_depth, v[i].max_depth};
    vkCmdSetViewport(list, 0, count, vp);
}

static void set_viewport_and_scissor(VkCommandBuffer list, u32 x, u32 y, u32 w, u32 h) {
    GpuViewport v = {(f32)x, (f32)y, (f32)w, (f32)h, 0.0f, 1.0f};
    vulkan_set_viewports_flipped(list, &v, 1);
    // The scissor is in framebuffer pixels and is not flipped.
    VkRect2D sc = {{(i32)x, (i32)y}, {w, h}};
    vkCmdSetScissor(list, 0, 1, &sc);
}

// ---------------------------------------------------------------------------
// Rendering instances

// Opens a rendering instance over the pass's attachments: with desc, the clears and discards of
// a new pass; without, an interrupted pass resumes with everything loaded.
static void begin_rendering(const GpuPassDesc* d) {
    GpuDeviceState* dev = g_gpu;
    VulkanPassState* ps = pass_state();
    VkRenderingAttachmentInfo colors[GPU_MAX_COLOR_ATTACHMENTS] = {};
    VkRenderingAttachmentInfo depth = {};
    u32 color_count = 0;
    VkImageView depth_view = VK_NULL_HANDLE;
    VkImageLayout depth_layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    b32 stencil = 0;
    b32 depth_discard = 0;
    if (ps->swapchain) {
        colors[0].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        colors[0].imageView = dev->back_buffers[dev->back_buffer_index].view;
        colors[0].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // A null desc means a resume, which must load: clearing again would wipe what the pass
        // drew before it was interrupted.
        colors[0].loadOp = d && !d->load_color ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        if (d) {
            const f32* c = d->per_target_clear ? d->clear_colors[0] : d->clear_color;
            memcpy(colors[0].clearValue.color.float32, c, 16);
        }
        color_count = 1;
        depth_view = dev->dsv_views[0];
        depth_layout = dev->backbuffer_depth_layout;
    } else {
        VulkanRenderTarget* rt = vulkan_resolve_render_target(ps->target);
        VulkanRenderTarget* ds = vulkan_resolve_render_target(ps->depth_source);
        // If a target died during the pass, rendering stays 0, and vulkan_pass_ready_to_draw then
        // reports that nothing can be drawn.
        if (!rt || !ds) return;
        if (!rt->depth_only) {
            for (u32 i = 0; i < rt->color_count; ++i) {
                VkRenderingAttachmentInfo* a = &colors[i];
                a->sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
                a->imageView = rt->color_views[i][ps->level];
                a->imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
                a->storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                a->loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
                if (d) {
                    // Bit i of discard_mask says that attachment i holds nothing worth loading. It
                    // is used up by the first new pass: a mask of 5 lets attachment 0 be discarded
                    // and leaves 4. The bit goes even when the pass clears, because the contents
                    // are defined from then on.
                    b32 discard = (rt->discard_mask >> i) & 1;
                    rt->discard_mask &= ~(1u << i);
                    if (!d->load_color) {
                        a->loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                        const f32* c = d->per_target_clear ? d->clear_colors[i] : d->clear_color;
                        // An all-zero shared clear colour stands for the target's own clear
                        // colour. To really clear such a target to zeros, the caller has to use
                        // per_target_clear.
                        if (!d->per_target_clear && c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) c = rt->clear_color;
                        memcpy(a->clearValue.color.float32, c, 16);
                    } else if (discard) {
                        a->loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
                    }
                }
            }
            color_count = rt->color_count;
        }
        // Bit 8 is the depth's discard flag, kept on the target that owns the depth, which may not
        // be the one drawn to. A read-only pass with colour leaves the bit set for a later pass
        // that writes depth.
        if (d && (ds->discard_mask & (1u << 8)) && !(!rt->depth_only && d->depth_read_only)) {
            depth_discard = 1;
            ds->discard_mask &= ~(1u << 8);
        }
        depth_view = ds->depth_view;
        // Has to agree with the state gpu_begin_pass moved the depth image to before rendering
        // opens.
        depth_layout = ps->depth_read_only ? VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
        stencil = ds->depth_vk_format == VK_FORMAT_D24_UNORM_S8_UINT || ds->depth_vk_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    }
    depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    depth.imageView = depth_view;
    depth.imageLayout = depth_layout;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    // A read-only depth is not written back at the end of the instance; its contents stay as they
    // were.
    depth.storeOp = ps->depth_read_only ? VK_ATTACHMENT_STORE_OP_NONE : VK_ATTACHMENT_STORE_OP_STORE;
    // Read-only wins over a requested clear: with depth_read_only set, the depth is loaded
    // whatever load_depth says.
    if (d && !d->load_depth && !ps->depth_read_only) {
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.clearValue.depthStencil = {d->clear_depth, 0};
    } else if (d && depth_discard) {
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
    // Copied once the depth's load operation is settled, so a discard of the depth drops the
    // stencil as well.
    VkRenderingAttachmentInfo stencil_info = depth;
    // Only the depth is cleared; the stencil keeps its contents.
    if (stencil_info.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR) stencil_info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    VkRenderingInfo ri = {};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {ps->width, ps->height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = color_count;
    ri.pColorAttachments = colors;
    // A null view means the pass has no depth, and Vulkan is then given no depth attachment at
    // all.
    ri.pDepthAttachment = depth_view ? &depth : nullptr;
    ri.pStencilAttachment = depth_view && stencil ? &stencil_info : nullptr;
    vkCmdBeginRendering(dev->frame_list, &ri);
    ps->rendering = 1;
    ps->suspended = 0;
}

// Closes the rendering instance but not the pass, because copies and resolves may not be recorded
// inside one. The pass's target, level and size stay in the state, from which
// vulkan_pass_ready_to_draw can reopen it.
void vulkan_pass_interrupt() {
    VulkanPassState* ps = pass_state();
    if (!ps->rendering || !g_gpu || !g_gpu->in_frame) return;
    vkCmdEndRendering(g_gpu->frame_list);
    ps->rendering = 0;
    ps->suspended = ps->in_pass;
}

b32 vulkan_pass_ready_to_draw() {
    VulkanPassState* ps = pass_state();
    if (!ps->in_pass || ps->skipped) return 0;
    // Reopening waits for the next draw, so several copies in a row cost one end and one begin.
    // The null desc makes everything load.
    if (!ps->rendering) begin_rendering(nullptr);
    return ps->rendering;
}

void vulkan_pass_frame_reset() {
    // Clears the flags only and records no end of rendering. The old target and size remain but
    // mean nothing until gpu_begin_pass sets them again.
    VulkanPassState* ps = pass_state();
    ps->in_pass = ps->skipped = ps->rendering = ps->suspended = 0;
    ps->draws_enabled = 0;
    if (g_gpu) g_gpu->compute.current_graphics = 0;
}

// ---------------------------------------------------------------------------
// Passes

// Why the pass's depth target cannot be used; null when it can.
static const char* depth_share_refusal(const GpuPassDesc* d, VulkanRenderTarget* rt, VulkanRenderTarget* ds) {
    // The order matters: the later tests read through both pointers, so the null cases have to
    // come first.
    if (!rt) return GPU_MSG_DEPTH_SWAPCHAIN;
    if (!ds) return GPU_MSG_DEPTH_NOT_LIVE;
    if (!ds->depth.handle) return GPU_MSG_DEPTH_NO_DEPTH;
    if (rt->depth_only) return GPU_MSG_DEPTH_DEPTH_ONLY;
    if (rt->width != ds->width || rt->height != ds->height) return GPU_MSG_DEPTH_SIZE;
    if (rt->sample_count > 1 || ds->sample_count > 1) return GPU_MSG_DEPTH_MSAA;
    if (d->mip_level != 0) return GPU_MSG_DEPTH_MIP;
    // Formats are compared only when the colour target has a depth of its own.
    if (rt->depth.handle && rt->depth_format != ds->depth_format) return GPU_MSG_DEPTH_FORMAT;
    return nullptr;
}

void gpu_begin_pass(const GpuPassDesc* d) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !d || dev->device_lost || !dev->in_frame) return;
    VulkanPassState* ps = pass_state();
    // Closes the instance of a pass still open. It must run before the flags are reset and before
    // any barrier below, as those belong outside rendering.
    vulkan_pass_interrupt();
    ps->in_pass = 0;
    ps->suspended = 0;
    VulkanRenderTarget* rt = vulkan_resolve_render_target(d->render_target.id);
    if (d->depth_target.id) {
        VulkanRenderTarget* ds = vulkan_resolve_render_target(d->depth_target.id);
        const char* reason = depth_share_refusal(d, rt, ds);
        if (reason) {
            // The refusal is logged once per target, with one shared flag for the swap chain, so a
            // pass repeated each frame does not flood the log.
            b32* warned = rt ? &rt->depth_share_warned : &ps->swapchain_depth_warned;
            if (!*warned) {
                QV_ERROR("gpu", GPU_MSG_PASS_DEPTH_REFUSED, rt ? rt->name : "swapchain", reason);
                *warned = 1;
            }
            // A refused pass still counts as open. Draws, viewports and scissors inside it are
            // ignored until gpu_end_pass clears both flags, so callers need no special path.
            ps->skipped = 1;
            ps->in_pass = 1;
            return;
        }
    }
    ps->skipped = 0;
    // Handles are kept instead of pointers and resolved again at each use, so a target destroyed
    // in the meantime is noticed. Without a separate depth target, the target supplies its own
    // depth.
    ps->target = rt ? d->render_target.id : 0;
    ps->depth_source = rt ? (d->depth_target.id ? d->depth_target.id : d->render_target.id) : 0;
    ps->swapchain = rt == nullptr;
    ps->skip_resolve = d->skip_resolve;
    ps->discard_msaa = d->discard_msaa;
    ps->depth_read_only = d->depth_read_only;
    if (rt) {
        VulkanRenderTarget* ds = vulkan_resolve_render_target(ps->depth_source);
        // The attachments' transitions are gathered into one batch, which must end before
        // begin_rendering opens the instance.
        gpu_barrier_batch_begin();
        if (rt->depth_only) {
            ps->level = d->mip_level;
            move_depth(rt, GPU_STATE_DEPTH_WRITE, GPU_RESOURCE_USAGE_DEPTH_WRITE);
        } else {
            // A level past the end falls back to the smallest: mip 9 of a target with 4 levels
            // becomes 3.
            ps->level = d->mip_level < rt->mip_levels ? d->mip_level : rt->mip_levels - 1;
            for (u32 i = 0; i < rt->color_count; ++i) move_color(rt, i, GPU_STATE_RENDER_TARGET, GPU_RESOURCE_USAGE_RENDER_TARGET);
            if (d->depth_read_only) {
                // The two states together let shaders sample the depth while it is also used for
                // testing.
                move_depth(ds, GPU_STATE_DEPTH_READ | GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
            } else {
                move_depth(ds, GPU_STATE_DEPTH_WRITE, GPU_RESOURCE_USAGE_DEPTH_WRITE);
            }
        }
        gpu_barrier_batch_end();
        // (A depth-only target sizes its pass by mip_level as given; its depth has one level.)
        u32 level = ps->level < 32 ? ps->level : 31;
        // Each level halves the size, and a side never drops below 1: 1920 at level 3 gives 240,
        // while 5 at level 3 gives 0 and becomes 1. The level was capped at 31 because shifting a
        // 32-bit value by 32 or more is undefined.
        ps->width = rt->width >> level ? rt->width >> level : 1;
        ps->height = rt->height >> level ? rt->height >> level : 1;
    } else {
        // Without a window there is no swap chain: the pass is skipped with everything in it.
        if (dev->no_window || !vulkan_acquire_back_buffer()) {
            ps->skipped = 1;
            ps->in_pass = 1;
            return;
        }
        // Must come before begin_rendering, which names this layout for the back buffer.
        vulkan_back_buffer_to(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        ps->level = 0;
        ps->width = dev->width;
        ps->height = dev->height;
    }
    ps->in_pass = 1;
    // The one call that passes the desc: clears and discards happen here, and resumes go through
    // vulkan_pass_ready_to_draw.
    begin_rendering(d);
    // If either side is 0, the viewport covers the whole level and the given x and y are ignored.
    if (d->viewport_width && d->viewport_height) {
        set_viewport_and_scissor(dev->frame_list, d->viewport_x, d->viewport_y, d->viewport_width, d->viewport_height);
    } else {
        set_viewport_and_scissor(dev->frame_list, 0, 0, ps->width, ps->height);
    }
}

// Resolves a multisampled target's depth into its depth-resolve image (sample 0).
static void resolve_depth(VulkanRenderTarget* rt) {
    GpuDeviceState* dev = g_gpu;
    // Both images are attached to the same instance, so both need a depth-write state first.
    gpu_barrier_batch_begin();
    move_depth(rt, GPU_STATE_DEPTH_WRITE, GPU_RESOURCE_USAGE_DEPTH_WRITE);
    move_depth_resolve(rt, GPU_STATE_DEPTH_WRITE, GPU_RESOURCE_USAGE_DEPTH_WRITE);
    gpu_barrier_batch_end();
    b32 stencil = rt->depth_vk_format == VK_FORMAT_D24_UNORM_S8_UINT || rt->depth_vk_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    VkImageLayout layout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    VkRenderingAttachmentInfo a = {};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = rt->depth_view;
    a.imageLayout = layout;
    // Takes sample 0 instead of an average, so the result is a depth that was really stored for
    // that pixel.
    a.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    a.resolveImageView = rt->depth_resolve_view;
    a.resolveImageLayout = layout;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo ri = {};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {rt->width, rt->height}};
    ri.layerCount = 1;
    ri.pDepthAttachment = &a;
    // A combined format resolves its stencil through the same description.
    ri.pStencilAttachment = stencil ? &a : nullptr;
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    // Nothing is drawn in between: the resolve happens when the instance ends.
    vkCmdBeginRendering(list, &ri);
    vkCmdEndRendering(list);
    gpu_barrier_batch_begin();
    // Only the resolved image becomes readable; the multisampled one stays ready for depth writes.
    move_depth_resolve(rt, GPU_STATE_PIXEL_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    gpu_barrier_batch_end();
    rt->depth_resolve_pending = 0;
    (void)dev;
}

void gpu_end_pass() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    VulkanPassState* ps = pass_state();
    // A skipped pass opened no rendering and moved no image, so there is nothing to undo.
    if (ps->skipped) {
        ps->skipped = 0;
        ps->in_pass = 0;
        return;
    }
    if (!ps->in_pass) return;
    // Rendering has to end before the barriers and resolves below. The call marks the pass
    // suspended, which is why that flag is cleared after it.
    vulkan_pass_interrupt();
    ps->in_pass = 0;
    ps->suspended = 0;
    if (ps->swapchain) return;  // the back buffer stays drawable until the frame presents it
    VulkanRenderTarget* rt = vulkan_resolve_render_target(ps->target);
    if (!rt) return;
    VkCommandBuffer list = dev->frame_list;
    b32 do_depth_resolve = 0;
    gpu_barrier_batch_begin();
    if (rt->depth_only) {
        move_depth(rt, GPU_STATE_PIXEL_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    } else if (rt->sample_count > 1) {
        if (ps->skip_resolve) {
            // The depth was written but not resolved, so the debt is noted. A later resolving pass
            // or gpu_resolve_render_target_depth pays it.
            if (rt->depth_resolve.handle && !ps->depth_read_only) rt->depth_resolve_pending = 1;
        } else {
            // A read-only pass did not change the depth, so it resolves only a debt. If pass A
            // writes with skip_resolve and pass B reads with a resolve, B finds the pending flag
            // set and resolves what A wrote.
            do_depth_resolve = rt->depth_resolve.handle && (!ps->depth_read_only || rt->depth_resolve_pending);
            for (u32 i = 0; i < rt->color_count; ++i) {
                move_color(rt, i, GPU_STATE_RESOLVE_SOURCE, 0);
                move_resolve(rt, i, GPU_STATE_RESOLVE_DEST, 0);
            }
            // Ending the batch puts the transitions ahead of the resolves that rely on them; a
            // second batch then collects the moves back.
            gpu_barrier_batch_end();
            for (u32 i = 0; i < rt->color_count; ++i) {
                VkImageResolve r = {};
                r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                r.extent = {rt->width, rt->height, 1};
                vkCmdResolveImage(list, (VkImage)rt->color[i].handle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                  (VkImage)rt->resolve[i].handle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
            }
            gpu_barrier_batch_begin();
            for (u32 i = 0; i < rt->color_count; ++i) {
                // The multisampled image returns to its drawing state, while the resolved one
                // becomes readable by pixel shaders.
                move_color(rt, i, GPU_STATE_RENDER_TARGET, 0);
                move_resolve(rt, i, GPU_STATE_PIXEL_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
            }
        }
    } else {
        // Only the colours move here; the depth keeps the state the pass gave it.
        for (u32 i = 0; i < rt->color_count; ++i) move_color(rt, i, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    }
    gpu_barrier_batch_end();
    // Runs after the batch has ended, because it opens batches of its own and records a rendering
    // instance.
    if (do_depth_resolve) resolve_depth(rt);
}

void gpu_resolve_render_target_depth(GpuRenderTarget target) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->device_lost) return;
    VulkanRenderTarget* rt = vulkan_resolve_render_target(target.id);
    // Tested before the placement check, so a call with nothing pending returns quietly even
    // inside a pass.
    if (!rt || !rt->depth_resolve.handle || !rt->depth_resolve_pending) return;
    if (pass_state()->in_pass || !dev->in_frame) {
        QV_ERROR("gpu", GPU_MSG_RESOLVE_DEPTH_MISPLACED, rt->name);
        return;
    }
    resolve_depth(rt);
}

void gpu_set_viewports(const GpuViewport* viewports, u32 count) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame || pass_state()->skipped) return;
    QV_ASSERT_MSG(count <= GPU_MAX_VIEWPORTS, GPU_MSG_TOO_MANY_VIEWPORTS);
    if (count == 0) return;
    // A device with one viewport takes the first.
    u32 n = dev->multi_viewport && count <= dev->properties.limits.maxViewports ? count : 1;
    // When count exceeds the device's limit, n is 1, not the limit: all viewports but the first
    // are dropped.
    vulkan_set_viewports_flipped(dev->frame_list, viewports, n);
    VkRect2D sc[GPU_MAX_VIEWPORTS];
    for (u32 i = 0; i < n; ++i) {
        i32 x = (i32)viewports[i].x, y = (i32)viewports[i].y;
        // The far edge is computed before the near edge is cut at 0, so it does not shift: x = -10
        // with width 100 gives x1 = 90 and a scissor from 0, 90 wide. Fractions are dropped.
        i32 x1 = (i32)(viewports[i].x + viewports[i].width), y1 = (i32)(viewports[i].y + viewports[i].height);
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        sc[i] = {{x, y}, {(u32)(x1 > x ? x1 - x : 0), (u32)(y1 > y ? y1 - y : 0)}};
    }
    vkCmdSetScissor(dev->frame_list, 0, n, sc);
}

void gpu_set_scissor(i32 x, i32 y, i32 width, i32 height) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame || pass_state()->skipped) return;
    // Vulkan refuses negative offsets: the rectangle is cut at 0.
    i32 x1 = x + width, y1 = y + height;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // A rectangle wholly left of or above 0 becomes empty instead of wrapping to a huge unsigned
    // size: x = -50 with width 20 gives x1 = -30, so the width is 0.
    VkRect2D sc = {{x, y}, {(u32)(x1 > x ? x1 - x : 0), (u32)(y1 > y ? y1 - y : 0)}};
    vkCmdSetScissor(dev->frame_list, 0, 1, &sc);
}

// ---------------------------------------------------------------------------
// Copies

static VkImageAspectFlags copy_aspect(const VulkanTexture* t) {
    // Depth textures copy their depth aspect only; a stencil is not carried over.
    return t->aspect ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
}

void gpu_copy_texture(GpuTexture dst, GpuTexture src) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    VulkanTexture* d = vulkan_resolve_texture(gpu_texture_id(dst));
    VulkanTexture* s = vulkan_resolve_texture(gpu_texture_id(src));
    if (!d || !s || !d->states || !s->states) {
        QV_ERROR("gpu", GPU_MSG_COPY_TEXTURE_INVALID);
        return;
    }
    // The formats may differ as long as a pixel has the same number of bytes, since the copy moves
    // raw bits without converting them.
    if (d->width != s->width || d->height != s->height || d->depth != s->depth || d->mip_count != s->mip_count ||
        d->layer_count != s->layer_count || gpu_dxgi_bytes_per_pixel(d->dxgi_format) != gpu_dxgi_bytes_per_pixel(s->dxgi_format) ||
        copy_aspect(d) != copy_aspect(s)) {
        QV_ERROR("gpu", GPU_MSG_COPY_TEXTURE_MISMATCH);
        return;
    }
    gpu_barrier_batch_begin();
    vulkan_texture_transition(s, GPU_STATE_COPY_SOURCE, GPU_RESOURCE_USAGE_COPY_SRC);
    vulkan_texture_transition(d, GPU_STATE_COPY_DEST, GPU_RESOURCE_USAGE_COPY_DST);
    gpu_barrier_batch_end();
    // The copy gives the attachment real contents, so its discard bit must go, or the next pass
    // that loads colour would throw them away. With a resolve image the texture is not what gets
    // drawn to, so the bit stays.
    if (d->owner_render_target) {
        VulkanRenderTarget* rt = vulkan_resolve_render_target(d->owner_render_target);
        u32 i = d->attachment_index;
        if (rt && i < GPU_MAX_COLOR_ATTACHMENTS && !rt->resolve[i].handle) rt->discard_mask &= ~(1u << i);
    }
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    VkImageCopy regions[16];
    u32 n = 0;
    for (u32 m = 0; m < s->mip_count && m < 16; ++m) {
        VkImageCopy r = {};
        r.srcSubresource = {copy_aspect(s), m, 0, s->layer_count};
        r.dstSubresource = {copy_aspect(d), m, 0, d->layer_count};
        // Sides shrink to no less than 1: mip 7 of a 256x64 texture is 2x1. Each region takes all
        // layers of one mip, and the array holds 16 regions.
        u32 w = s->width >> m, h = s->height >> m, z = s->depth >> m;
        r.extent = {w ? w : 1, h ? h : 1, z ? z : 1};
        regions[n++] = r;
    }
    vkCmdCopyImage(list, s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, n,
                   regions);
}

b32 gpu_copy_render_target_region(GpuTexture dst, GpuRenderTarget src, u32 x, u32 y, u32 width, u32 height) {
    GpuDeviceState* dev = g_gpu;
    VulkanPassState* ps = pass_state();
    // Unlike gpu_copy_texture, this refuses to run inside a pass, even a skipped one.
    if (!dev || dev->device_lost || !dev->in_frame || ps->in_pass || width == 0 || height == 0) return 0;
    VulkanTexture* d = vulkan_resolve_texture(gpu_texture_id(dst));
    // The sum is 64-bit, so x = 4294967295 with width 2 fails the test instead of wrapping to 1.
    if (!d || !d->states || (u64)x + width > d->width || (u64)y + height > d->height) return 0;
    VkImage image = VK_NULL_HANDLE;
    VulkanRenderTarget* rt = nullptr;
    if (!src.id) {
        if (dev->no_window || !dev->back_buffer_acquired || (u64)x + width > dev->width || (u64)y + height > dev->height)
            return 0;
        image = dev->back_buffers[dev->back_buffer_index].image;
    } else {
        rt = vulkan_resolve_render_target(src.id);
        if (!rt || rt->depth_only || rt->sample_count > 1 || (u64)x + width > rt->width || (u64)y + height > rt->height)
            return 0;
        // The pixels come from colour attachment 0. Multisampled targets were refused above, so
        // this texture is the image that was drawn to.
        VulkanTexture* s = vulkan_resolve_texture(rt->color_textures[0]);
        if (!s) return 0;
        image = s->image;
    }
    gpu_barrier_batch_begin();
    if (rt) move_color(rt, 0, GPU_STATE_COPY_SOURCE, GPU_RESOURCE_USAGE_COPY_SRC);
    vulkan_texture_transition(d, GPU_STATE_COPY_DEST, GPU_RESOURCE_USAGE_COPY_DST);
    gpu_barrier_batch_end();
    // The back buffer has no texture record; its layout is tracked with the buffer itself.
    if (!rt) vulkan_back_buffer_to(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkImageCopy r = {};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffset = {(i32)x, (i32)y, 0};
    // The region keeps its position, so the destination must reach x + width and y + height, not
    // just the region's size.
    r.dstOffset = {(i32)x, (i32)y, 0};
    r.extent = {width, height, 1};
    vkCmdCopyImage(vulkan_frame_list_for_transfer(), image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    // Leaves the back buffer ready to present; a later swap-chain pass moves it back to the
    // attachment layout.
    if (!rt) vulkan_back_buffer_to(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    return 1;
}

// ---------------------------------------------------------------------------
// Hooks

void vulkan_graphics_push_constants(const u32* words, u32 n);
void vulkan_record_swapchain_readback(VkCommandBuffer list);

static void hook_interrupt(void*) { vulkan_pass_interrupt(); }
static void hook_reset_pass(void*) { vulkan_pass_frame_reset(); }
static void hook_push_constants(void*, const u32* words, u32 n) { vulkan_graphics_push_constants(words, n); }
static void hook_swapchain_readback(void*, VkCommandBuffer list) { vulkan_record_swapchain_readback(list); }
// The hooks receive raw 64-bit handles, which are wrapped in their typed form again before the
// public destroy calls.
static void hook_destroy_pipeline(void*, u64 handle) { gpu_destroy_pipeline(gpu_pipeline_from_id(handle)); }
static void hook_destroy_target(void*, u64 handle) { gpu_destroy_render_target(GpuRenderTarget{handle}); }

void vulkan_graphics_install_hooks() {
    GpuBackendHooks* h = &gpu_vulkan_hooks;
    h->interrupt_pass = hook_interrupt;
    h->reset_pass_state = hook_reset_pass;
    h->graphics_push_constants = hook_push_constants;
    h->record_swapchain_readback = hook_swapchain_readback;
    // destroy_object is indexed by handle table, so each function must sit at the table whose
    // handles it takes.
    h->destroy_object[GPU_TABLE_PIPELINES] = hook_destroy_pipeline;
    h->destroy_object[GPU_TABLE_RENDER_TARGETS] = hook_destroy_target;
}
