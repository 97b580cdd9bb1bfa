// Fitting the renderer to the device: the performance tier of the graphics adapter from its name
// (a table of adapters compiled into the program), the render-resolution scale of an upscale
// quality, and the grade LUT the colour grade is baked into.
//
//   u32 tier = gpu_tier_classify(gpu_tier_table(), "NVIDIA GeForce RTX 3080", 0);   // 4
//   f32 k = renderer_upscale_scale(3);                                            // 0.5
//
// The text operations and the classification run on any thread (scratch memory only).
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/blob_asset.h"

// One adapter: its normalised name, the model token that must occur in an adapter's normalised
// name as a whole word, its frame rate at 1080p and whether it is a mobile adapter. 24 bytes.
QV_REFLECT() struct GpuTierEntryBlob {
    StringBlob name;   // lower case, words of letters and digits separated by single spaces
    StringBlob model;  // e.g. "3080"
    f32 fps_1080p;
    b32 mobile;
};
static_assert(sizeof(GpuTierEntryBlob) == 24, "GpuTierEntryBlob is 24 bytes");

QV_REFLECT() struct GpuTierTableBlob {
    BlobAssetHeader header;
    BlobArray<GpuTierEntryBlob> entries;
};

#define GPU_TIER_NAME_CAPACITY 256u

// The table compiled into the program (built once, on first use; never null).
const GpuTierTableBlob* gpu_tier_table();
// 0 (no entry matched, a null table or an empty name) or 1..4 by the closest entry's 1080p rate:
// 4 from 60 fps, 3 from 30, 2 from 15, else 1.
u32 gpu_tier_classify(const GpuTierTableBlob* table, const char* adapter_name, b32 mobile);
// Lower case, words of [a-z0-9] separated by single spaces, at most capacity - 1 characters,
// always terminated; returns the length.
u32 gpu_tier_normalize(const char* text, char* out, u32 capacity);
b32 gpu_tier_find_word(const char* text, u32 length, const char* word, u32 word_length);
// Levenshtein distance with unit costs; row holds b_length + 1 values.
u32 gpu_tier_edit_distance(const char* a, u32 a_length, const char* b, u32 b_length, u32* row);

// 1, 2/3, 1/1.7, 0.5 or 1/3 for qualities 0..4; 1.0 for anything else.
f32 renderer_upscale_scale(i32 quality);

// The texture and compute pipeline the colour grade is baked into. The bake's 224-byte uniform
// block (`_Params`, f32 unless noted):
//   0   vec4  lift (rgb, w unused)           16  vec4  gamma (rgb)            32  vec4 gain (rgb)
//   48  vec4  offset (rgb)                   64  vec4  colour filter (rgb, linear)
//   80  vec4  shadows tint (rgb)             96  vec4  midtones tint (rgb)   112  vec4 highlights tint (rgb)
//   128 f32   saturation  132 contrast  136 hue shift (turns)  140 temperature  144 tint
//   148 f32   shadows end  152 highlights start  156 u32 tonemapper (0 none, 1 filmic)
//   160 vec4  channel mixer red row   176 green row   192 blue row
//   208 f32   exposure  212 u32 lut size (32)  216 u32 flags (bit 0: output sRGB)  220 unused
// The LUT is 32 slices of 32 x 32 side by side: texel (x, y) holds the grade of the colour
// ((x mod 32) / 31, y / 31, (x / 32) / 31).
struct GradeLutParams {
    f32 lift[4], gamma[4], gain[4], offset[4];
    f32 color_filter[4];
    f32 shadows_tint[4], midtones_tint[4], highlights_tint[4];
    f32 saturation, contrast, hue_shift, temperature, tint;
    f32 shadows_end, highlights_start;
    u32 tonemapper;  // 0 none, 1 filmic
    f32 mixer_red[4], mixer_green[4], mixer_blue[4];
    f32 exposure;
    u32 lut_size;    // 32
    u32 flags;       // bit 0: output sRGB
    u32 reserved;
};
static_assert(sizeof(GradeLutParams) == 224, "the bake's uniform block is 224 bytes");

// The identity grade: baking it stores every texel's own colour.
GradeLutParams grade_lut_params_neutral();
// The grade of the renderer's post-processing colour controls: the neutral grade with saturation,
// contrast and the display gain and tints as 1 + value, lift, hue shift, white balance, colour
// filter as they stand, the channel mixer added to the identity rows. The post exposure is left
// at 0: the final pass applies it before the lookup.
struct PostProcessingParams;
GradeLutParams grade_lut_params_from_post(const PostProcessingParams* post);

struct GradeLut {
    GpuTexture lut;    // 1024 x 32 RGBA32F storage texture, "post_grade: lut"
    GpuComputePipeline bake;  // grade_lut_bake
    u32 baked;         // nonzero once a grade is baked
    GradeLutParams baked_params;  // the block of the last bake
};
#define GRADE_LUT_WIDTH 1024u
#define GRADE_LUT_HEIGHT 32u
#define GRADE_LUT_PARAMS_BYTES 224u

void grade_lut_create(GradeLut* lut);
// 1 when the last bake was of the neutral grade, whose table maps every colour to itself.
b32 grade_lut_is_identity(const GradeLut* lut);
// Records the bake of params into the LUT and leaves it ready for sampling (inside a frame,
// outside a pass); 1 when baked, 0 when the block equals the last bake byte for byte or the bake
// pipeline is not ready yet.
u32 renderer_bake_grade_lut(GradeLut* lut, const GradeLutParams* params);
// Destroys both and clears the record; a second call finds cleared handles (ignored by the GPU layer).
void grade_lut_destroy(GradeLut* lut);
