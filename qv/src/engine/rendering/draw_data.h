// The GPU records of the renderer's geometry draws, as the depth pre-pass and shadow shaders
// read them (qv/shaders/geometry_draw.hlsli): the 64-byte draw-data record of a draw-data slot,
// the 48-byte transform record, and the shadow pass block. The instance code writes them; the
// shaders decode the pool vertex layout through the record's layout word. A draw passes its first
// position in the slot list as the base-instance push constant and draws from instance 0.
#pragma once

#include "qv/src/lib/base.h"

// Words of a draw-data record.
#define DRAW_WORD_VERTEX_FIRST 0u      // first word of the submesh's vertices in the vertex pool
#define DRAW_WORD_LAYOUT 1u            // draw_layout_word()
#define DRAW_WORD_MATERIAL 2u          // first word of the material's data
#define DRAW_WORD_POS_MIN 3u           // 3 f32: the box the positions were quantized in
#define DRAW_WORD_POS_EXTENT 6u        // 3 f32
#define DRAW_WORD_UV_MIN 9u            // two halves: u low, v high
#define DRAW_WORD_UV_EXTENT 10u        // two halves
#define DRAW_WORD_PALETTE 11u          // first bone in the bone palette; DRAW_NONE: not skinned
#define DRAW_WORD_BS_HEADER 12u        // blendshape header word; DRAW_NONE: no deltas
#define DRAW_WORD_BS_WEIGHTS 13u       // blendshape weights offset of the instance
#define DRAW_WORD_FLAGS 14u            // DRAW_FLAG_*
#define DRAW_WORD_TRANSFORM 15u        // first word of the transform record
#define DRAW_DATA_WORDS 16u
#define DRAW_NONE 0xffffffffu

// Flags word: bit 0 the draw is alpha tested with the standard material words (cutoff at word 9,
// albedo texture index at word 10 of its material data); bit 23 projection override; bits 24..31
// the instance's draw byte (0xff when made; renderer_set_instance_draw_byte), which the engine's
// own shaders leave unread.
#define DRAW_FLAG_ALPHA_TEST 0x1u
#define DRAW_FLAG_PROJECTION_OVERRIDE 0x800000u

// Layout word: bits 0..7 words per vertex, 8..15 joint index bits (0, 8 or 16), bit 16 second uv
// set, 17 colours, 18 half-float colours, 19 aux word, 20 outline normal.
#define DRAW_LAYOUT_UV1 0x10000u
#define DRAW_LAYOUT_COLORS 0x20000u
#define DRAW_LAYOUT_COLORS_F16 0x40000u
#define DRAW_LAYOUT_AUX 0x80000u
#define DRAW_LAYOUT_OUTLINE 0x100000u
inline u32 draw_layout_word(u32 words_per_vertex, u32 joint_index_bits, u32 layout_flags) {
    return (words_per_vertex & 0xffu) | ((joint_index_bits & 0xffu) << 8) | layout_flags;
}

// The word at which scene block byte 288 starts: the current half of the blendshape weights
// buffer (its first word), which the blendshape deltas of a draw read from.
#define SCENE_WORD_BS_WEIGHTS_BASE 72u

// _ShadowPassParams: view-projections (row-major, clip = M * p; views past the count zero), the
// main light direction, and per view {depth bias, normal bias, 0, 0}: a caster moves by the normal
// bias against its normal, and depth bias x w is added to its clip depth.
struct ShadowPassParams {
    f32 view_proj[4][16];
    f32 light_direction[3];
    f32 reserved;
    f32 bias[4][4];
};
static_assert(sizeof(ShadowPassParams) == 336, "shadow pass block");
