// Depth of field: sizes and constants, the tile-based passes and the feature that runs them after
// the temporal feature, at output size.
#include "qv/src/engine/rendering/features/dof.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"

// Blurs the output image by depth in a chain of compute passes. Frame settings and the projection
// become one constants block. Depth then becomes a circle of confusion, which is reduced to min
// and max values per 8 x 8 pixel tile and spread to neighbouring tiles. From those tiles the GPU
// builds work lists and dispatch arguments, so the costly passes run indirectly over listed tiles.
// One DofState holds the sizes, textures, buffers and pipelines; sizes have to be computed before
// resources are created or a frame is rendered. The feature callbacks at the end create, resize,
// run and free that state.
#define DOF_FEATURE_NAME "qv_dof"

// Halves the size three times, rounding up each time, so a partial tile at the right or bottom
// edge still counts. For example 1920 x 1080 gives 960 x 540, 480 x 270, then 240 x 135 tiles. A
// zero size becomes 1, which keeps every later size at least 1.
void dof_compute_sizes(DofState* s, u32 width, u32 height) {
    s->width = width ? width : 1u;
    s->height = height ? height : 1u;
    s->half_width = (s->width + 1) >> 1;
    s->half_height = (s->height + 1) >> 1;
    s->quarter_width = (s->half_width + 1) >> 1;
    s->quarter_height = (s->half_height + 1) >> 1;
    s->tiles_x = (s->quarter_width + 1) >> 1;
    s->tiles_y = (s->quarter_height + 1) >> 1;
    const u32 m = s->half_width < s->half_height ? s->half_width : s->half_height;
    // One mip plus one for each of the first three halvings that leaves the shorter half-size edge
    // nonzero, so the count stays within 1 to 4. An edge of 540 gives 4, an edge of 3 gives 2.
    s->color_mips = 1;
    for (u32 i = 1; i <= 3; ++i)
        if (m >> i) ++s->color_mips;
}

// Eight bytes for every tile, so the list has room even when all tiles are listed: 240 x 135 tiles
// need 259200 bytes.
u32 dof_tile_list_bytes(const DofState* s) { return s->tiles_x * s->tiles_y * 8u; }
u32 dof_list_rows_bytes(const DofState* s) { return s->tiles_y * 8u; }

// Anything that is neither low nor high, the default value included, gets the middle factor of 3.
f32 dof_quality_factor(u32 quality) {
    return quality == DOF_QUALITY_LOW ? 2.0f : (quality == DOF_QUALITY_HIGH ? 4.0f : 3.0f);
}

// Turns the settings into the block the full-constant passes share. The struct starts zeroed and
// each mode fills its own fields, so the range fields stay 0 in the physical mode, and coc_scale
// and coc_bias stay 0 in the range mode. width and height are the output size; the render size
// enters through depth_scale alone.
DofConstants dof_fill_constants(const PostProcessingParams* p, const f32 P[16], u32 width, u32 height, u32 render_width,
                                u32 render_height, u32 color_mips, u32 quality, const f32 view_params[2]) {
    DofConstants c = {};
    const f32 w = (f32)(width ? width : 1u), h = (f32)(height ? height : 1u);
    const f32 hw = (f32)(((width ? width : 1u) + 1) >> 1), hh = (f32)(((height ? height : 1u) + 1) >> 1);
    c.size[0] = w;
    c.size[1] = h;
    c.half_size[0] = hw;
    c.half_size[1] = hh;
    c.inv_size[0] = 1.0f / w;
    c.inv_size[1] = 1.0f / h;
    c.inv_half_size[0] = 1.0f / hw;
    c.inv_half_size[1] = 1.0f / hh;
    // Has to agree with the tile counts of dof_compute_sizes. Adding 7 and shifting by 3 equals
    // three halvings rounded up: a width of 1085 gives 136 both ways.
    c.tiles[0] = (f32)(((u32)w + 7) >> 3);
    c.tiles[1] = (f32)(((u32)h + 7) >> 3);
    c.inv_tiles[0] = 1.0f / c.tiles[0];
    c.inv_tiles[1] = 1.0f / c.tiles[1];
    if (p->dof_mode == DOF_MODE_RANGE) {
        // The radius grows with the half-size width and is capped at 2. With a half width of 960,
        // a setting of 2 gives about 1.78, while 3 would give 2.67 and is cut to 2.
        c.max_coc = fminf(hw * p->dof_range_max_radius * 0.0009259259f, 2.0f);
        c.mode = 2.0f;
        c.range_start = p->dof_range_start;
        // An end before the start is pulled up to the start, so the range never has a negative
        // length.
        c.range_end = fmaxf(p->dof_range_end, p->dof_range_start);
        c.range_max_coc = c.max_coc;
    } else {
        // Unset or negative lens values fall back to a focal length of 0.05 and an aperture of
        // 5.6, which keeps the aperture divisor positive.
        const f32 f = p->dof_focal_length > 0.0f ? p->dof_focal_length : 0.05f;
        const f32 n = p->dof_aperture > 0.0f ? p->dof_aperture : 5.6f;
        // Focus is kept just beyond the focal length, because the next line divides by F - f.
        const f32 F = fmaxf(p->dof_focus_distance, f * 1.0001f);
        const f32 k = h * P[5] * (f * 0.5f) / ((F - f) * (2.0f * n));
        // Slope and offset of a blur size that is linear in the depth value d: coc_scale * d +
        // coc_bias equals 0.5 * k * (F * (d + P[10]) / P[14] - 1). It is zero where P[14] / (d +
        // P[10]) equals F, the focus distance, and changes sign there. Both lines divide by P[14],
        // so the projection must have a nonzero value in that place.
        c.coc_scale = k * 0.5f * F / P[14];
        c.coc_bias = (k * F * P[10] / P[14] - k) * 0.5f;
        // The limit scales with the output height: the fallback of 32 gives about 16 at height
        // 1080 and 32 at 2160.
        c.max_coc = (p->dof_max_coc_pixels > 0.0f ? p->dof_max_coc_pixels : 32.0f) * h * 0.00046296295f;
        c.mode = 1.0f;
    }
    c.p14 = P[14];
    c.p10 = P[10];
    // Ratio of render size to output size, since depth is at render size while the passes work at
    // output size. Rendering 1280 wide for a 1920 wide output gives about 0.667.
    c.depth_scale[0] = (f32)render_width / w;
    c.depth_scale[1] = (f32)render_height / h;
    // Fewer than three blades cannot form a polygon, so the count becomes 0 and blade_cos 1. Six
    // blades give cos(30 degrees), about 0.866, the ratio of a regular hexagon's inner radius to
    // its outer one.
    const b32 blades = p->dof_blade_count >= 3;
    c.blade_count = blades ? (f32)p->dof_blade_count : 0.0f;
    // Stored inverted and clamped to 0..1: a setting of 0.25 is passed on as 0.75.
    c.blade_curvature = fminf(fmaxf(1.0f - p->dof_blade_curvature, 0.0f), 1.0f);
    c.blade_rotation = p->dof_blade_rotation * 0.017453292f;
    c.blade_cos = blades ? cosf(3.14159265f / (f32)p->dof_blade_count) : 1.0f;
    c.quality_factor = dof_quality_factor(quality);
    c.debug_view = (f32)p->dof_debug_view;
    c.color_mips = (f32)color_mips;
    c.max_coc_again = c.max_coc;
    // Both view values are taken together or not at all; a null pointer or a first value that is
    // not positive selects the pair 2 and 1.
    const b32 given = view_params && view_params[0] > 0.0f;
    c.view_params[0] = given ? view_params[0] : 2.0f;
    c.view_params[1] = given ? view_params[1] : 1.0f;
    return c;
}

// Reach of the dilation in tiles, rounded up with one tile to spare: a max_coc of 16 gives 5, and
// 17 gives 6.
u32 dof_dilate_radius(f32 max_coc) { return (u32)ceilf(max_coc * 0.25f) + 1u; }

// Search limit in tiles for the distance pass. It allows for the blur radius plus one texel of the
// coarsest colour mip: with 4 mips and a max_coc of 16, (8 + 16) / 4 + 2 = 8. It is capped at the
// longer side of the tile grid, so a 2 x 2 grid gets 2.
u32 dof_distance(const DofState* s, f32 max_coc) {
    const u32 d = (u32)ceilf(((f32)(1u << (s->color_mips - 1)) + max_coc) * 0.25f) + 2u;
    const u32 most = s->tiles_x > s->tiles_y ? s->tiles_x : s->tiles_y;
    return d < most ? d : most;
}

// ---------------------------------------------------------------------------
// Back end

static GpuTexture storage(const char* name, u32 w, u32 h, u32 format, u32 mips) {
    return render_storage_texture(name, GPU_TEXTURE_KIND_2D, format, w, h, mips);
}

static GpuBuffer buffer(const char* label, u32 size) {
    return render_storage_buffer(size, 4, nullptr, 0, label);
}

// Overwrites the handles without releasing what they held, so they must be empty on entry;
// dof_resize destroys the old set first. The sizes are computed before anything else because all
// the textures and buffers, and the mip count of the colour chain, depend on them.
b32 dof_create_resources(DofState* s, u32 width, u32 height) {
    dof_compute_sizes(s, width, height);
    const u32 W = s->width, H = s->height, hw = s->half_width, hh = s->half_height;
    const u32 tx = s->tiles_x, ty = s->tiles_y;
    s->coc = storage("post_dof: coc", W, H, GPU_TEXTURE_FORMAT_R32F, 1);
    s->coc_minmax_half = storage("post_dof: coc_minmax_half", hw, hh, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->coc_minmax_quarter =
        storage("post_dof: coc_minmax_quarter", s->quarter_width, s->quarter_height, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->color_mip_chain = storage("post_dof: color_mips", hw, hh, GPU_TEXTURE_FORMAT_RGBA16F, s->color_mips);
    s->tiles = storage("post_dof: tiles", tx, ty, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->tiles_dilate_x = storage("post_dof: tiles_dilate_x", tx, ty, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->tiles_dilated = storage("post_dof: tiles_dilated", tx, ty, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->tiles_span_x = storage("post_dof: tiles_span_x", tx, ty, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->tiles_span = storage("post_dof: tiles_span", tx, ty, GPU_TEXTURE_FORMAT_RG32F, 1);
    s->tiles_dist_x = storage("post_dof: tiles_dist_x", tx, ty, GPU_TEXTURE_FORMAT_R32F, 1);
    s->tiles_dist = storage("post_dof: tiles_dist", tx, ty, GPU_TEXTURE_FORMAT_R32F, 1);
    s->list_rows = buffer("dof list rows", dof_list_rows_bytes(s));
    s->list_info = buffer("dof list info", DOF_LIST_INFO_BYTES);
    s->tile_list = buffer("dof tile list", dof_tile_list_bytes(s));
    s->near_layer = storage("post_dof: near_layer", hw, hh, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    s->far_layer = storage("post_dof: far_layer", hw, hh, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    s->near_filtered = storage("post_dof: near_filtered", hw, hh, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    s->far_filtered = storage("post_dof: far_filtered", hw, hh, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    s->output = storage("post_dof: output", W, H, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    return s->output.generation && s->tile_list.id && s->list_info.id;
}

// Handles that were never created are skipped and released ones are reset to empty, so this works
// on a partly created set and a second call does nothing. A texture or buffer added to
// dof_create_resources also has to be added to these arrays.
static void destroy_resources(DofState* s) {
    GpuTexture* textures[] = {&s->coc,           &s->coc_minmax_half, &s->coc_minmax_quarter, &s->color_mip_chain,
                              &s->tiles,         &s->tiles_dilate_x,  &s->tiles_dilated,      &s->tiles_span_x,
                              &s->tiles_span,    &s->tiles_dist_x,    &s->tiles_dist,         &s->near_layer,
                              &s->far_layer,     &s->near_filtered,   &s->far_filtered,       &s->output};
    for (GpuTexture* t : textures) {
        if (t->generation) gpu_destroy_texture(*t);
        *t = GpuTexture{};
    }
    GpuBuffer* buffers[] = {&s->list_rows, &s->list_info, &s->tile_list};
    for (GpuBuffer* b : buffers) {
        if (b->id) gpu_destroy_buffer(*b);
        *b = GpuBuffer{};
    }
}

void dof_init(DofState* s, u32 width, u32 height) {
    dof_create_resources(s, width, height);
    // The order of this table must match the DOF_PIPE_ values, because dof_render indexes
    // s->pipelines with them. The pipelines do not depend on the image size, which is why
    // dof_resize leaves them alone.
    GpuComputePipelineDesc* (*const records[DOF_PIPELINE_COUNT])() = {
        dof_coc_desc,         dof_coc_r32f_desc,   dof_downsample_desc,      dof_downsample_mip_desc,
        dof_tiles_desc,       dof_dilate_desc,     dof_dilate_gather_desc,   dof_blur_desc,
        dof_postfilter_desc,  dof_combine_desc,    dof_tile_distance_desc,   dof_list_count_desc,
        dof_list_prefix_desc, dof_list_scatter_desc, dof_copy_desc};
    for (u32 i = 0; i < DOF_PIPELINE_COUNT; ++i) s->pipelines[i] = gpu_make_compute_pipeline_counted(records[i]());
}

void dof_resize(DofState* s, u32 width, u32 height) {
    // Zero is raised to 1 before the comparison because the stored sizes were clamped the same
    // way. Otherwise a repeated zero size would rebuild all the resources on each call.
    width = width ? width : 1u;
    height = height ? height : 1u;
    if (width == s->width && height == s->height) return;
    destroy_resources(s);
    dof_create_resources(s, width, height);
}

void dof_destroy(DofState* s) {
    destroy_resources(s);
    for (GpuComputePipeline& p : s->pipelines) {
        if (gpu_handle_generation(p.id)) gpu_destroy_compute_pipeline_counted(p);
        p = GpuComputePipeline{};
    }
}

// One pipeline that is still pending or failed holds back the whole effect, including the depth
// variant that the current call would not use.
static b32 pipelines_ready(const DofState* s) {
    for (GpuComputePipeline p : s->pipelines)
        if (gpu_compute_pipeline_status(p) != GPU_PIPELINE_READY) return 0;
    return 1;
}

// Rounds up so a partial group covers the remainder: 135 items in groups of 8 need 17.
static u32 groups(u32 n, u32 size) { return (n + size - 1) / size; }

// The second texture is optional: the default empty handle has generation 0 and is skipped. The
// same holds for reads.
static void writes(GpuTexture a, GpuTexture b = GpuTexture{}) {
    gpu_texture_transition(a, GPU_RESOURCE_USAGE_WRITE);
    if (b.generation) gpu_texture_transition(b, GPU_RESOURCE_USAGE_WRITE);
}

static void reads(GpuTexture a, GpuTexture b = GpuTexture{}) {
    gpu_texture_transition(a, GPU_RESOURCE_USAGE_READ);
    if (b.generation) gpu_texture_transition(b, GPU_RESOURCE_USAGE_READ);
}

// A tile pass's block: tiles x, tiles y, then three or five words.
static void tile_block(const DofState* s, u32 a, u32 b, u32 c, u32 d, u32 size) {
    // The size argument decides how much of this is sent: 16 bytes carry the tile counts, a and b,
    // while 32 bytes add c, d and two words of padding.
    const u32 words[8] = {s->tiles_x, s->tiles_y, a, b, c, d, 0, 0};
    gpu_apply_compute_uniforms(0, words, size);
}

// Gives the three tile passes one binding signature, so separable can run them all. What the third
// texture means depends on the pass, and bind_distance ignores it.
typedef void (*DofTileBind)(GpuTexture out, GpuTexture in, GpuTexture extra);
static void bind_dilate(GpuTexture out, GpuTexture in, GpuTexture orig) {
    dof_dilate_apply_bindings(dof_dilate_Bindings{out, in, orig});
}
static void bind_gather(GpuTexture out, GpuTexture in, GpuTexture dilated) {
    dof_dilate_gather_apply_bindings(dof_dilate_gather_Bindings{out, in, dilated});
}
static void bind_distance(GpuTexture out, GpuTexture in, GpuTexture) {
    dof_tile_distance_apply_bindings(dof_tile_distance_Bindings{out, in});
}

// A separable tile pass: horizontal from `in` into `mid`, then vertical from `mid` into `out`;
// the block holds `value`, the axis and the axis's flag.
static void separable(const DofState* s, GpuComputePipeline pipeline, DofTileBind bind, GpuTexture in, GpuTexture mid,
                      GpuTexture out, GpuTexture extra, u32 value, const u32 flags[2]) {
    gpu_apply_compute_pipeline(pipeline);
    for (u32 axis = 0; axis < 2; ++axis) {
        // The first pass writes mid from in, the second writes out from mid. The transition to
        // read after each dispatch is what lets the vertical pass read the horizontal result; in
        // and extra must already be readable when this is called.
        const GpuTexture target = axis ? out : mid;
        writes(target);
        tile_block(s, value, axis, flags[axis], 0, 32);
        bind(target, axis ? mid : in, extra);
        gpu_dispatch(groups(s->tiles_x, 8), groups(s->tiles_y, 8), 1);
        reads(target);
    }
}

// Returns the texture the caller should use next: s->output after a full run, or the untouched
// input while a pipeline is not ready. The steps must keep their order, as each reads what earlier
// ones wrote, and each result is moved to read usage before it is bound as an input.
GpuTexture dof_render(DofState* s, const DofConstants* c, GpuTexture color, GpuTexture depth, b32 r32f_depth) {
    if (!pipelines_ready(s)) return color;
    const GpuComputePipeline* P = s->pipelines;
    const u32 tx = s->tiles_x, ty = s->tiles_y;
    const f32 m = c->max_coc;
    reads(color, depth);

    // CoC at full size, its min and max per half-size pixel.
    writes(s->coc, s->coc_minmax_half);
    // Both depth variants go through the same binding struct below, so their binding layouts have
    // to stay the same.
    gpu_apply_compute_pipeline(P[r32f_depth ? DOF_PIPE_COC_R32F : DOF_PIPE_COC]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    dof_coc_apply_bindings(dof_coc_Bindings{s->coc, s->coc_minmax_half, depth});
    // Dispatched over the half-size grid although s->coc is full size, as each half-size pixel
    // stands for a 2 x 2 block of output pixels.
    gpu_dispatch(groups(s->half_width, 8), groups(s->half_height, 8), 1);
    reads(s->coc, s->coc_minmax_half);

    // Tiles: half -> quarter -> 8 x 8 output pixels.
    gpu_apply_compute_pipeline(P[DOF_PIPE_TILES]);
    writes(s->coc_minmax_quarter);
    dof_tiles_apply_bindings(dof_tiles_Bindings{s->coc_minmax_quarter, s->coc_minmax_half});
    gpu_dispatch(groups(s->quarter_width, 8), groups(s->quarter_height, 8), 1);
    reads(s->coc_minmax_quarter);
    writes(s->tiles);
    // The same pipeline runs a second time, now from quarter size to tiles. It relies on the
    // quarter texture having just been moved to read usage.
    dof_tiles_apply_bindings(dof_tiles_Bindings{s->tiles, s->coc_minmax_quarter});
    gpu_dispatch(groups(tx, 8), groups(ty, 8), 1);
    reads(s->tiles);

    // Dilation, the span each tile's gather needs, the distance (in tiles) to the nearest tile that
    // needs blur: each a horizontal then a vertical pass.
    const u32 r = dof_dilate_radius(m);
    const u32 d = dof_distance(s, m);
    const u32 debug = c->debug_view != 0.0f;
    // Indexed by axis: the dilation sets its flag in the vertical pass only, while the distance
    // pass gets the debug switch in both.
    const u32 dilate_flags[2] = {0, 1}, no_flags[2] = {0, 0}, debug_flags[2] = {debug, debug};
    separable(s, P[DOF_PIPE_DILATE], bind_dilate, s->tiles, s->tiles_dilate_x, s->tiles_dilated, s->tiles, r,
              dilate_flags);
    // Starts again from the undilated tiles but also takes s->tiles_dilated, so the dilation has
    // to be finished before it.
    separable(s, P[DOF_PIPE_DILATE_GATHER], bind_gather, s->tiles, s->tiles_span_x, s->tiles_span, s->tiles_dilated, r,
              no_flags);
    separable(s, P[DOF_PIPE_TILE_DISTANCE], bind_distance, s->tiles_dilated, s->tiles_dist_x, s->tiles_dist,
              GpuTexture{}, d, debug_flags);

    // Work lists and their dispatch arguments.
    const u32 blur_below = d < 1 ? d : 1u;
    // The lists are built in three steps: count the entries of each tile row, turn the counts into
    // offsets, then write the tiles at those offsets. The count and scatter passes must get the
    // same two limits, or the tiles written would not fit the space counted for them. Both are
    // dispatched by rows, 64 to a group, so 135 rows take 3 groups.
    gpu_buffer_transition(s->list_rows, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(P[DOF_PIPE_LIST_COUNT]);
    tile_block(s, blur_below, d, 0, 0, 16);
    dof_list_count_apply_bindings(dof_list_count_Bindings{s->list_rows, s->tiles_dist});
    gpu_dispatch(groups(ty, 64), 1, 1);
    gpu_buffer_transition(s->list_rows, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(s->list_info, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(P[DOF_PIPE_LIST_PREFIX]);
    tile_block(s, 0, 0, 0, 0, 16);
    dof_list_prefix_apply_bindings(dof_list_prefix_Bindings{s->list_rows, s->list_info});
    // A single group handles all the rows, since each offset depends on the counts before it.
    gpu_dispatch(1, 1, 1);
    gpu_buffer_transition(s->list_rows, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->list_info, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->tile_list, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(P[DOF_PIPE_LIST_SCATTER]);
    tile_block(s, blur_below, d, 0, 0, 16);
    dof_list_scatter_apply_bindings(dof_list_scatter_Bindings{s->list_info, s->list_rows, s->tile_list, s->tiles_dist});
    gpu_dispatch(groups(ty, 64), 1, 1);
    gpu_buffer_transition(s->tile_list, GPU_RESOURCE_USAGE_READ);
    // From here the buffer supplies the group counts for the indirect dispatches, so this
    // transition must come after the scatter pass has read it.
    gpu_buffer_transition(s->list_info, GPU_RESOURCE_USAGE_INDIRECT);

    // Half-size colour (rgb, CoC) around the blurred tiles, and its mips.
    gpu_texture_transition(s->color_mip_chain, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(P[DOF_PIPE_DOWNSAMPLE]);
    // Slot 0 still holds the small tile block of the list passes, so the full constants have to be
    // set again.
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    dof_downsample_apply_bindings(dof_downsample_Bindings{s->list_info, s->tile_list, s->color_mip_chain, color, s->coc});
    gpu_dispatch_indirect(s->list_info, DOF_ARGS_DOWNSAMPLE);
    reads(s->color_mip_chain);

    // The gather, its filter and the composition; the other tiles are copied.
    writes(s->near_layer, s->far_layer);
    gpu_apply_compute_pipeline(P[DOF_PIPE_BLUR]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    dof_blur_apply_bindings(dof_blur_Bindings{s->list_info, s->tile_list, s->near_layer, s->far_layer,
                                              s->color_mip_chain, s->tiles_dilated, s->tiles_span});
    gpu_dispatch_indirect(s->list_info, DOF_ARGS_BLUR);
    reads(s->near_layer, s->far_layer);
    writes(s->near_filtered, s->far_filtered);
    gpu_apply_compute_pipeline(P[DOF_PIPE_POSTFILTER]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    dof_postfilter_apply_bindings(dof_postfilter_Bindings{s->list_info, s->tile_list, s->near_filtered,
                                                          s->far_filtered, s->near_layer, s->far_layer,
                                                          s->color_mip_chain});
    // Filter and composition reuse the arguments of the gather, so all three cover the same list
    // of tiles.
    gpu_dispatch_indirect(s->list_info, DOF_ARGS_BLUR);
    reads(s->near_filtered, s->far_filtered);
    writes(s->output);
    gpu_apply_compute_pipeline(P[DOF_PIPE_COMBINE]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    dof_combine_apply_bindings(dof_combine_Bindings{s->list_info, s->tile_list, s->output, color, s->coc,
                                                    s->near_filtered, s->far_filtered, s->tiles_dilated,
                                                    s->color_mip_chain});
    gpu_dispatch_indirect(s->list_info, DOF_ARGS_BLUR);
    // Writes into the same output as the composition. Without it the tiles outside the blur list
    // would keep whatever the texture held before.
    gpu_apply_compute_pipeline(P[DOF_PIPE_COPY]);
    gpu_apply_compute_uniforms(0, c, sizeof *c);
    dof_copy_apply_bindings(dof_copy_Bindings{s->list_info, s->tile_list, s->output, color});
    gpu_dispatch_indirect(s->list_info, DOF_ARGS_COPY);
    reads(s->output);
    return s->output;
}

// ---------------------------------------------------------------------------
// Feature

static DofState* find(Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, DOF_FEATURE_NAME);
    return h ? (DofState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

static void dof_record(Renderer* r, void* context, void* user) {
    DofState* s = (DofState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    // The constants need the projection, so without a camera the current image is passed through
    // unchanged.
    if (!p->camera) return;
    const PostProcessingParams* post = renderer_get_post_processing(r);
    // A quality chosen in the post-processing settings wins over the stored one, which applies
    // only while the setting is at its default.
    const u32 quality = post->dof_quality != DOF_QUALITY_DEFAULT ? (u32)post->dof_quality : s->quality;
    u32 rw = 0, rh = 0;
    renderer_get_render_size(r, &rw, &rh);
    f32 view[3];
    renderer_get_view_params(view, r);
    const DofConstants c = dof_fill_constants(post, p->camera->proj.m, s->width, s->height, rw, rh, s->color_mips,
                                              quality, view);
    const GpuTexture out = dof_render(s, &c, p->post_color, p->scene_depth, 0);
    // A debug image goes to the debug view and leaves the post colour as it was. If the pipelines
    // are not ready, out is the incoming colour itself, so setting it changes nothing in the
    // image.
    if (post->dof_debug_view) renderer_set_debug_view(r, out);
    else renderer_set_post_color(r, out);
}

static b32 dof_is_active(void* user) {
    const DofState* s = (const DofState*)user;
    return renderer_get_post_processing(s->renderer)->dof_mode != DOF_MODE_OFF;
}

static void dof_set_quality(Renderer*, u32 level, void* user) {
    DofState* s = (DofState*)user;
    // Levels above 1 all map to high.
    s->quality = level == 0 ? DOF_QUALITY_LOW : (level == 1 ? DOF_QUALITY_MEDIUM : DOF_QUALITY_HIGH);
}

static void dof_resize_callback(Renderer*, const RendererFeatureSizes* sizes, void* user) {
    dof_resize((DofState*)user, sizes->final_width, sizes->final_height);
}

static void dof_destroy_callback(Renderer*, void* user) {
    DofState* s = (DofState*)user;
    dof_destroy(s);
    // The state is freed last, because dof_destroy still needs its handles and the allocator is
    // read from it.
    s->allocator->free(s->allocator->user, s);
}

// The state belongs to the feature once it is registered and is released by dof_destroy_callback.
// If registration is refused, it is released here and 0 is returned.
RendererFeatureHandle renderer_dof_add(Renderer* r, Allocator* allocator) {
    DofState* s = (DofState*)allocator->alloc(allocator->user, sizeof(DofState), 16, 1);
    s->allocator = allocator;
    // Has to be set before the feature is registered, because dof_is_active reaches the settings
    // through it.
    s->renderer = r;
    u32 w = 0, h = 0;
    renderer_get_resolved_size(r, &w, &h);
    dof_init(s, w, h);
    RendererFeatureDesc d = {};
    d.name = DOF_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = dof_record;
    d.reads = RENDERER_READS_DEPTH | RENDERER_READS_SCENE_COLOR;
    d.resize = dof_resize_callback;
    d.destroy = dof_destroy_callback;
    d.set_quality = dof_set_quality;
    d.is_active = dof_is_active;
    d.order = 1000000;
    s->handle = renderer_add_feature(&r->features, &d);
    if (!s->handle) {
        dof_destroy(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    return s->handle;
}

u32 renderer_dof_quality(Renderer* r) {
    DofState* s = find(r);
    return s ? s->quality : 0u;
}

// Stores the value as given, without the level mapping of dof_set_quality, and does nothing when
// the feature is absent.
void renderer_dof_set_quality(Renderer* r, DofQuality quality) {
    DofState* s = find(r);
    if (s) s->quality = (u32)quality;
}
