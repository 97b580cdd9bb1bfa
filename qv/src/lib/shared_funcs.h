// Small functions shared across the engine: vector arithmetic on vec2/vec3,
// byte readers, character classes, a blank split, text-builder indentation, the
// 16-bit font key of a text style, and a few operations on records of other
// subsystems (crash handler, telemetry client, PCM ring, material properties,
// the mel scale). All are stateless apart from the record they are given.
//
//   vec3 d; vec3_lerp(&d, &a, &b, 0.5f);
//   u32 idx = read_index(bytes + i * 2, 5123);           // glTF u16 index
//   String head, rest; string_split_space(&head, text, &rest);
#pragma once

#include <math.h>
#include <string.h>

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

struct StringBuilder;
struct CrashState;
struct TelemetryClient;
struct PcmRing;

// Text style as the key packer sees it.
struct TextStyle {
    u32 family;      // font slot
    u32 has_family;  // nonzero when family is set
    u16 weight;      // 100..900 in steps of 100; 0 = unset
    u32 italic;
    u8 stretch;      // width
};

// glTF accessor component types read_index understands.
#define GLTF_COMPONENT_U8 5121u
#define GLTF_COMPONENT_U16 5123u
#define GLTF_COMPONENT_U32 5125u

// ---------------------------------------------------------------------------
// Vectors

inline f32 vec2_length(vec2 v) { return sqrtf(v.x * v.x + v.y * v.y); }
inline vec2 vec2_sub(vec2 a, vec2 b) { return vec2{a.x - b.x, a.y - b.y}; }
inline void vec3_add(vec3* out, const vec3* a, const vec3* b) { *out = vec3{a->x + b->x, a->y + b->y, a->z + b->z}; }
inline f32 vec3_dot(const vec3* a, const vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
// 1 when all three components compare equal (so +0 equals -0, NaN equals nothing).
inline b32 vec3_equal(const vec3* a, const vec3* b) { return a->x == b->x && a->y == b->y && a->z == b->z; }
inline f32 vec3_length_sq(const vec3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
inline f32 vec3_length(const vec3* v) { return sqrtf(vec3_length_sq(v)); }
// a + t * (b - a) per component.
inline void vec3_lerp(vec3* out, const vec3* a, const vec3* b, f32 t) {
    *out = vec3{a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
}
// Every component with its sign bit flipped: +0 becomes -0.
inline void vec3_negate(vec3* out, const vec3* v) { *out = vec3{-v->x, -v->y, -v->z}; }

// ---------------------------------------------------------------------------
// Byte readers (no alignment needed)

inline u32 read_u32_be(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3]; }
inline u32 read_u32_le(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
// The index at p for a glTF component type (u8, u16, u32, little-endian); 0 for any other type.
u32 read_index(const u8* p, u32 component_type);

// ---------------------------------------------------------------------------
// Characters and strings

inline b32 char_is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Tab, line feed, carriage return and blank.
inline b32 char_is_white(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// head = text before the first blank, rest = text after it; without a blank head = text, rest = {null, 0}.
// Both point into text.
void string_split_space(String* head, String text, String* rest);
// Appends depth x "  ".
void sb_indent(StringBuilder* sb, u32 depth);

// ---------------------------------------------------------------------------
// Text style key

// The UI's font identifier of a style; equal styles give equal keys.
u16 text_style_key(const TextStyle* style);

// ---------------------------------------------------------------------------
// Records of other subsystems

// The crash handler's record id text (empty until the crash folder is prepared).
const char* crash_id_text();
// Publishes a new environment text (at most 4096 bytes kept) into the half the writer is not reading,
// then flips the index. Returns the bytes stored. One setter at a time.
u32 crash_env_text_set(CrashState* state, const char* text, u32 length);
// Switches the client to in-memory batches: four zero-filled 64 KiB buffers from its allocator.
void telemetry_use_memory_batches(TelemetryClient* client);
// Starts the client's upload wait now (os_time_ns) for ms milliseconds; returns the start time.
u64 telemetry_set_wait(TelemetryClient* client, u32 ms);
// The little-endian u16 at byte position (mod size) of the ring; may straddle its end.
u16 pcm_ring_read_u16(const PcmRing* ring, u32 position);
// f32 components of a material property kind: VEC2 2, VEC3 3, VEC4 4, MAT4 16, anything else 1.
u32 material_prop_component_count(u32 type);
// 700 (e^(mel / 1127) - 1) in single precision.
f32 mel_to_hertz(f32 mel);
