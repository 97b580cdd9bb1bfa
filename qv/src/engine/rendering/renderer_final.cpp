// The final pass: the scene colour through the final material into the output (the swap chain or
// the output target), with its pipeline made once per output format, and the choice between the
// plain and the effects form of the built-in final material.
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/standard_material.h"

// StandardFinalParams is filled on the CPU by final_params and handed over byte for byte wherever
// the pipeline declares a MAT_UB_FINAL block. A field added to it therefore has to come with a
// change of RENDERER_FINAL_PARAMS_BYTES, or the build stops here.
static_assert(sizeof(StandardFinalParams) == RENDERER_FINAL_PARAMS_BYTES, "_FinalParams");

void renderer_final_materials_init(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    s->final_builtin = renderer_create_material(&r->materials, standard_final_material_desc());
    s->final_builtin_fx = renderer_create_material(&r->materials, standard_final_fx_material_desc());
    // Index 0 is the form without bloom and index 1 the form with it; plain_final_material picks
    // by the same index.
    for (u32 bloom = 0; bloom < 2; ++bloom)
        s->final_builtin_plain[bloom] = renderer_create_material(&r->materials, standard_final_plain_material_desc(bloom));
    s->final_material = s->final_builtin;
}

// Tells final_material whether the effects form is needed. Flash and fade count with either sign,
// while the other amounts count only above zero.
b32 renderer_post_processing_needs_fx(const PostProcessingParams* p) {
    const b32 canvas = p->canvas_texture != 0 && p->canvas_tile_px > 0.0f && p->canvas_strength > 0.0f;
    // The pulse counts by its magnitude, so a tint that only pulses still needs the effects form:
    // amount 0 with pulse -0.25 gives 0.25, which is above 0.
    const f32 edge = p->edge_tint_pulse < 0.0f ? -p->edge_tint_pulse : p->edge_tint_pulse;
    const f32 edge2 = p->edge_tint2_pulse < 0.0f ? -p->edge_tint2_pulse : p->edge_tint2_pulse;
    return canvas || p->chromatic_aberration > 0.0f || p->vignette_mode == VIGNETTE_POST_TONEMAP ||
           edge + p->edge_tint_amount > 0.0f || edge2 + p->edge_tint2_amount > 0.0f || p->desaturate > 0.0f ||
           p->flash != 0.0f || p->fade != 0.0f || p->grain > 0.0f || p->dither > 0.0f || p->speed_blur > 0.0f ||
           p->debug_nan != 0;
}

// Has to run before the final pass of the same frame, since final_params and the depth slots of
// the bindings read final_depth. In the draw frame final_inputs calls it before the output pass
// opens.
void renderer_final_depth_input(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    // A final material of the caller's may sample the depth: multisampled, it is resolved first.
    if (r->sample_count > 1 && s->final_material != s->final_builtin) renderer_resolve_depth_once(r);
    s->final_depth = gpu_get_render_target_depth_texture(r->hdr_target);
}

void renderer_set_final_material(Renderer* r, u64 material) {
    RendererFrameSettings* s = r->settings;
    // A handle with generation 0 means "back to the built-in material".
    if (!gpu_handle_generation(material)) material = s->final_builtin;
    // A handle the material store doesn't know leaves the current choice untouched.
    if (!renderer_material_shared(&r->materials, material)) return;
    s->final_material = material;
    renderer_make_final_pipeline(r);
}

// Names the output a pipeline variant was made for, so that one material can keep a pipeline for
// each kind of output. Everything about the output that needs a different pipeline must go into
// this hash, or two outputs would share one variant.
u64 renderer_final_pipeline_key(const Renderer* r) {
    // The swap chain's own value: format 0 is a target's RGBA8.
    const u32 format = r->has_output_target ? r->pass_layout.output_format : 0xFFFFFFFFu;
    // Stays 0 for the swap chain; only an output target without depth sets it.
    const u32 no_depth = r->has_output_target && !r->pass_layout.output_has_depth;
    const u64 prime = 0x100000001b3ull;
    u64 h = 0xad2aca7747985764ull;
    // The format is hashed byte by byte, lowest first, FNV-1a style: xor, then multiply. The swap
    // chain's value feeds in 0xFF four times.
    for (u32 i = 0; i < 4; ++i) {
        h ^= (format >> (8 * i)) & 0xFFu;
        h *= prime;
    }
    h ^= no_depth;
    h *= prime;
    return h * 0x9ffaac085635bc91ull;
}

// Finds the row's variant for the current output or makes it on first use. An unknown row, or one
// without a description, gives an empty pipeline.
GpuPipeline renderer_final_pipeline(Renderer* r, u32 pipeline_row) {
    RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    if (!row || !row->desc) return GpuPipeline{};
    const u64 key = renderer_final_pipeline_key(r);
    const RendererPipelineTargetVariant* cached = renderer_target_variant_find(row->variants, row->variant_count, key);
    if (cached) return cached->pipeline;
    // Works on a copy, because the row's description is shared by its variants for other outputs.
    GpuPipelineDesc d = *row->desc;
    renderer_pipeline_desc_for_output(&r->pass_layout, &d);
    d.depth_write = 0;
    const GpuPipeline pipeline = r->pipelines.make_pipeline(&d);
    // Stored whatever its status, so later frames find this same pipeline and poll it instead of
    // making another one each frame. The list's pointer, count and capacity go in by address so
    // that the push can update them.
    renderer_target_variant_push(r->pipelines.allocator, {&row->variants, &row->variant_count, &row->variant_capacity}, key,
                                 pipeline);
    return pipeline;
}

// The texture word of a final composite's lighting slot (qv_bloom_read.hlsli): -1 while the
// feature drew nothing this frame.
static i32 texture_word(Renderer* r, const char* slot, u32 byte) {
    i32 v;
    memcpy(&v, renderer_lighting_slot(r, slot) + byte, sizeof v);
    return v;
}

// The plain form of the built-in material that draws the same colour as "standard_final" this
// frame, or 0: only when sharpening, the grade, gamma, god rays and lens flare all leave the
// colour unchanged; with or without the bloom glow.
static u64 plain_final_material(Renderer* r, f32 sharpen_amount, u32 sharpen_mode) {
    RendererFrameSettings* s = r->settings;
    const f32 gamma = s->post.gamma;
    // Written as a negated test so that a NaN gamma also rejects the plain form. Gamma at or below
    // 0 is treated like 1, as no change.
    if ((sharpen_mode != 0 && sharpen_amount != 0.0f) || !(gamma <= 0.0f || gamma == 1.0f)) return 0;
    if (!grade_lut_is_identity(&s->grade)) return 0;
    if (texture_word(r, "_QvGodRaysInput", 4) >= 0 || texture_word(r, "_QvLensFlareInput", 4) >= 0) return 0;
    const u64 m = s->final_builtin_plain[texture_word(r, "_QvBloomInput", 16) >= 0 ? 1 : 0];
    const RendererMaterial* shared = renderer_material_shared(&r->materials, m);
    // Asking for the pipeline also gets it made. Until its status is 1 the result is 0 and
    // final_material stays with the standard form, so switching to the plain form doesn't cost a
    // frame its final draw.
    if (!shared || gpu_pipeline_status(renderer_final_pipeline(r, shared->pipeline_index)) != 1) return 0;
    return m;
}

// The material the final pass draws with: the chosen one, the built-in one when the choice is
// gone, its effects form when the post-processing parameters use an effect, its plain form when
// every step but the exposure (and bloom) leaves the colour as it is.
static u64 final_material(Renderer* r, f32 sharpen_amount, u32 sharpen_mode) {
    RendererFrameSettings* s = r->settings;
    u64 m = s->final_material;
    if (!renderer_material_shared(&r->materials, m)) m = s->final_builtin;
    // A caller's own material is used as it is; the effects and plain forms only stand in for the
    // built-in one.
    if (m != s->final_builtin) return m;
    if (renderer_post_processing_needs_fx(&s->post)) return s->final_builtin_fx;
    const u64 plain = plain_final_material(r, sharpen_amount, sharpen_mode);
    return plain ? plain : m;
}

static void final_params(const Renderer* r, const RendererMaterial* m, GpuTexture scene_color, GpuTexture gbuffer,
                         f32 sharpen_amount, u32 sharpen_mode, u32 debug_flag, u32 width, u32 height,
                         StandardFinalParams* out) {
    const RendererFrameSettings* s = r->settings;
    const PostProcessingParams* p = &s->post;
    StandardFinalParams f = {};
    f.scene_color_index = gpu_get_texture_srv_index(scene_color);
    f.grade_lut_index = gpu_get_texture_srv_index(s->grade.lut);
    f.depth_index = gpu_get_texture_srv_index(s->final_depth);
    f.gbuffer_index = gpu_get_texture_srv_index(gbuffer);
    f.material_word = m->buffer_view.first;
    f.sharpen_mode = sharpen_mode;
    f.debug_flag = debug_flag;
    f.post_exposure = p->post_exposure;
    f.output_size[0] = (f32)width;
    f.output_size[1] = (f32)height;
    f.sharpen_amount = sharpen_amount;
    f.brightness = p->brightness;
    // Copies three floats. The four-float fields below are filled the same way, with an amount in
    // the fourth place.
    memcpy(f.vignette_color, &p->vignette_color, 12);
    // Outside the post-tonemap mode the intensity is tripled: 0.4 becomes 1.2, but stays 0.4 after
    // the tonemap.
    f.vignette_intensity = p->vignette_intensity * (p->vignette_mode == VIGNETTE_POST_TONEMAP ? 1.0f : 3.0f);
    memcpy(f.vignette_center, &p->vignette_center, 8);
    // Height 0 falls back to 1, which avoids a division by zero; a rounded vignette at 1920x1080
    // gets about 1.78.
    f.vignette_aspect = p->vignette_rounded && height ? (f32)width / (f32)height : 1.0f;
    f.vignette_smoothness = p->vignette_smoothness * 5.0f;
    f.gamma = p->gamma;
    f.chromatic_aberration = p->chromatic_aberration;
    f.vignette_mode = p->vignette_mode == VIGNETTE_POST_TONEMAP ? 1u : 0u;
    // Stricter than the test in renderer_post_processing_needs_fx: the texture id must also carry
    // a generation. Otherwise white is bound with strength 0.
    const b32 canvas = p->canvas_texture != 0 && gpu_handle_generation(p->canvas_texture) &&
                       p->canvas_tile_px > 0.0f && p->canvas_strength > 0.0f;
    const GpuTexture white = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE);
    f.canvas_index = gpu_get_texture_srv_index(canvas ? gpu_texture_from_id(p->canvas_texture) : white);
    memcpy(f.flash, &p->flash_color, 12);
    f.flash[3] = p->flash;
    memcpy(f.edge_tint, &p->edge_tint_color, 12);
    f.edge_tint[3] = p->edge_tint_amount;
    memcpy(f.desaturate, &p->desaturate_tint, 12);
    f.desaturate[3] = p->desaturate;
    f.edge_tint_shape[0] = p->edge_tint_pulse;
    f.edge_tint_shape[1] = p->edge_tint_pulse_rate;
    f.edge_tint_shape[2] = p->edge_tint_inner;
    f.edge_tint_shape[3] = p->edge_tint_outer;
    f.vignette_range[0] = p->vignette_inner;
    f.vignette_range[1] = p->vignette_outer;
    f.canvas[0] = canvas ? p->canvas_strength : 0.0f;
    // Tiles per pixel, so a tile of 8 px gives 0.125. The canvas test has already ruled out a size
    // of 0.
    f.canvas[1] = canvas ? 1.0f / p->canvas_tile_px : 0.0f;
    f.fade = p->fade;
    f.grain = p->grain;
    // The scene words hold the time as raw float bits, so they are copied; a cast would convert
    // the integer value instead.
    memcpy(&f.time, &s->scene[RENDERER_SCENE_WORD_TIME], 4);
    memcpy(f.edge_tint2, &p->edge_tint2_color, 12);
    f.edge_tint2[3] = p->edge_tint2_amount;
    f.edge_tint2_shape[0] = p->edge_tint2_pulse;
    f.edge_tint2_shape[1] = p->edge_tint2_pulse_rate;
    f.edge_tint2_shape[2] = p->edge_tint2_inner;
    f.edge_tint2_shape[3] = p->edge_tint2_outer;
    f.dither = p->dither;
    f.speed_blur = p->speed_blur;
    f.debug_nan = p->debug_nan ? 1u : 0u;
    *out = f;
}

// Draws into the pass that is already open; it neither begins nor ends one. The early returns come
// before any GPU state is applied.
void renderer_final_pass(Renderer* r, GpuTexture scene_color, f32 sharpen_amount, u32 sharpen_mode, u32 debug_flag) {
    const u64 material = final_material(r, sharpen_amount, sharpen_mode);
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    const RendererPipelineRecord* row = m ? renderer_pipeline_row(&r->pipelines, m->pipeline_index) : nullptr;
    if (!row) return;
    const GpuPipeline pipeline = renderer_final_pipeline(r, m->pipeline_index);
    if (gpu_pipeline_status(pipeline) != 1) return;  // still compiling: the output keeps its contents

    u32 width = r->view.output_width, height = r->view.output_height;
    if (!r->has_output_target) {
        // Without an output target the view size is in logical pixels, so it is scaled to physical
        // ones and truncated: 1280x720 at ratio 1.5 gives 1920x1080.
        width = (u32)((f32)width * r->pixel_ratio);
        height = (u32)((f32)height * r->pixel_ratio);
    }
    const GpuTexture black = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK);
    // Attachment 1 is asked for only when the frame has a gbuffer; black takes its place
    // otherwise.
    const GpuTexture gbuffer = r->gbuffer ? gpu_get_render_target_color_texture(r->hdr_target, 1) : black;
    StandardFinalParams params;
    final_params(r, m, scene_color, gbuffer, sharpen_amount, sharpen_mode, debug_flag, width, height, &params);

    gpu_apply_pipeline(pipeline);
    renderer_apply_shared_uniforms(r, row);
    for (u32 i = 0; i < row->ub_count; ++i)
        if (row->ub_semantics[i] == MAT_UB_FINAL) gpu_apply_uniform_data(row->ub_bindings[i], &params, sizeof params);
    GpuBindings bindings = {};
    renderer_resolve_storage_buffers(&r->pipelines, row, m, &bindings);
    renderer_material_fill_textures(row, m, &bindings);
    const GpuTexture white = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE);
    // Runs after the material's own textures are filled in, so the slots the pass supplies
    // override them. Slots with other semantics keep what they had.
    for (u32 i = 0; i < row->tex_count; ++i) {
        switch (row->tex_semantics[i]) {
        case MAT_TEX_SCENE_COLOR:
        case MAT_TEX_FINAL_COLOR: bindings.textures[i] = scene_color; break;
        case MAT_TEX_FINAL_GRADE_LUT: bindings.textures[i] = r->settings->grade.lut; break;
        case MAT_TEX_SCENE_DEPTH:
        case MAT_TEX_FINAL_DEPTH: bindings.textures[i] = r->settings->final_depth; break;
        case MAT_TEX_FINAL_VELOCITY: bindings.textures[i] = gbuffer; break;
        case MAT_TEX_FINAL_CANVAS:
            // Reuses the decision made in final_params, so the bound texture and the index in the
            // parameters agree.
            bindings.textures[i] = params.canvas[0] > 0.0f ? gpu_texture_from_id(r->settings->post.canvas_texture) : white;
            break;
        case MAT_TEX_NONE: {  // a feature output read by name ("qv_bloom"), black while there is none
            const u64 feature = renderer_feature_output_binding(&r->features, row->tex_name_hashes[i]);
            // A feature's output wins over the material's texture, and black fills the slot only
            // if neither exists.
            if (feature) bindings.textures[i] = gpu_texture_from_id(feature);
            else if (!bindings.textures[i].generation) bindings.textures[i] = black;
            break;
        }
        default: break;
        }
    }
    // Only ever raises the count, so that each slot written above is covered by the bindings.
    if (bindings.texture_count < row->tex_count) bindings.texture_count = row->tex_count;
    gpu_apply_bindings(&bindings);
    gpu_draw(3, 1);
}
