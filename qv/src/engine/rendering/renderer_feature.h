// Render features: records of callbacks the renderer calls at fixed points of its frame
// (shadows, lights, sky, post effects...). A feature registers once with a
// RendererFeatureDesc and is addressed by a RendererFeatureHandle:
// (slot generation << 16) | (slot index + 1), 0 = no feature.
//
// The registry is a slot table the renderer record embeds; every callback receives the
// renderer the registry was initialised for.
//
//   RendererFeatureDesc d = {}; d.name = "sky"; d.record[RENDERER_PHASE_HDR_BACKGROUND] = draw_sky;
//   RendererFeatureHandle h = renderer_add_feature(&registry, &d);
#pragma once

#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

#define RENDERER_FEATURE_MSG_IN_DRAW_FRAME "renderer_add_feature: must not be called during draw_frame"
#define RENDERER_FEATURE_MSG_NAME_REQUIRED "renderer_add_feature: name is required"
#define RENDERER_FEATURE_MSG_NAME_TOO_LONG "renderer_add_feature: name % exceeds % chars"
#define RENDERER_FEATURE_MSG_DUPLICATE "renderer_add_feature: feature % already registered"
#define RENDERER_FEATURE_MSG_NORMALS \
    "renderer_add_feature: feature % reads NORMALS but the depth pre-pass writes none (init with prepass_normals)"
#define RENDERER_FEATURE_MSG_BAD_LIGHTING_SLOTS "renderer_add_feature: feature % provides invalid lighting slots %"
#define RENDERER_FEATURE_MSG_LIGHTING_TAKEN \
    "renderer_add_feature: feature % provides lighting slots % already provided by %"
#define RENDERER_FEATURE_MSG_OUTPUT_NAME "renderer_add_feature: feature % output name must be 1..% chars"
#define RENDERER_FEATURE_MSG_OUTPUT_TAKEN "renderer_add_feature: output % of feature % is already published"
#define RENDERER_FEATURE_MSG_FULL "renderer: feature registry full (%)"
#define RENDERER_FEATURE_MSG_GROW_FAILED "renderer: feature registry could not grow past % slots"
#define RENDERER_FEATURE_MSG_NO_OUTPUT "renderer_feature_publish: feature % declares no output %"
#define RENDERER_FEATURE_MSG_PUBLISH_IN_FRAME "renderer_feature_publish: during draw_frame only from a record fn"
#define RENDERER_FEATURE_MSG_TOO_MANY_BUFFERS "renderer_feature_publish_buffer: feature % publishes more than % buffers"
#define RENDERER_FEATURE_MSG_REQUIRE_IN_FRAME "renderer_feature_require: must not be called during draw_frame"
#define RENDERER_FEATURE_MSG_REQUIRE_COUNT "renderer_feature_require: at most % pipelines of each kind"
#define RENDERER_FEATURE_MSG_REMOVE_IN_FRAME "renderer_remove_feature: must not be called during draw_frame"
#define RENDERER_FEATURE_MSG_PIPELINE_FAILED "renderer: feature % disabled: a required pipeline failed"

#define RENDERER_FEATURE_NAME_MAX 31u
#define RENDERER_FEATURE_MAX_OUTPUTS 16u
#define RENDERER_FEATURE_MAX_REQUIRED 16u
#define RENDERER_FEATURE_MAX_BUFFERS 8u
#define RENDERER_FEATURE_MAX_SLOTS 65535u
#define RENDERER_QUALITY_NOT_SET 4u

struct Renderer;

QV_REFLECT() enum RendererPhase : u32 {
    RENDERER_PHASE_SHADOW = 0,
    RENDERER_PHASE_HDR_OPAQUE = 1,
    RENDERER_PHASE_BEFORE_TRANSPARENT = 2,
    RENDERER_PHASE_HDR_TRANSPARENT = 3,
    RENDERER_PHASE_AFTER_RESOLVE = 4,
    RENDERER_PHASE_OVERLAY = 5,
    RENDERER_PHASE_DEPTH_PREPASS = 6,
    RENDERER_PHASE_AFTER_SHADOWS = 7,
    RENDERER_PHASE_AFTER_DEPTH_PREPASS = 8,
    RENDERER_PHASE_BEFORE_RESOLVE = 9,
    RENDERER_PHASE_BEFORE_SHADOWS = 10,
    RENDERER_PHASE_HDR_BACKGROUND = 11,
    RENDERER_PHASE_COUNT = 12,
};

// reads flags
#define RENDERER_READS_DEPTH 1u           // samples the resolved scene depth
#define RENDERER_READS_NORMALS 2u         // normals written by the depth pre-pass
#define RENDERER_READS_COLLECT_PHASES 4u  // the frame collects the phases such features record in
#define RENDERER_READS_SCENE_COLOR 8u     // samples the scene-colour copy

// lighting_slots roles; bits 3..7 are further roles, bit 0 and bits above 7 are invalid
#define RENDERER_LIGHTING_SHADOW 2u
#define RENDERER_LIGHTING_MAIN_LIGHT 4u
#define RENDERER_LIGHTING_VALID 0xFEu

// camera_cut kinds
#define RENDERER_CAMERA_CUT_CALL 0u
#define RENDERER_CAMERA_CUT_RESIZE 1u

typedef u32 RendererFeatureHandle;

struct RendererFeatureSizes {
    u32 render_width, render_height;
    u32 final_width, final_height;  // the upscaler's output when it is active, else the render size
};

typedef void (*RendererFeatureRecordFn)(Renderer* renderer, void* phase_context, void* user_data);
typedef void (*RendererFeaturePrepareFn)(Renderer* renderer, void* frame_context, void* user_data);
typedef void (*RendererFeatureResizeFn)(Renderer* renderer, const RendererFeatureSizes* sizes, void* user_data);
typedef void (*RendererFeatureCameraCutFn)(Renderer* renderer, u32 kind, void* user_data);
typedef void (*RendererFeatureDestroyFn)(Renderer* renderer, void* user_data);
typedef void (*RendererFeatureQualityFn)(Renderer* renderer, u32 quality, void* user_data);
typedef b32 (*RendererFeatureActiveFn)(void* user_data);

struct RendererFeatureOutputDesc {
    const char* name;  // 1..31 chars, unique across live features; null ends the list
    u32 kind;          // MaterialTextureKind (MAT_TEXTURE_*)
    u32 fallback;      // TextureDefault (TEX_DEFAULT_*) bound while unpublished or inactive
};

struct RendererFeatureDesc {
    const char* name;  // 1..31 chars, unique among live features; copied
    void* user_data;
    RendererFeatureRecordFn record[RENDERER_PHASE_COUNT];  // null = not in that phase
    // Per phase, an optional RendererFeatureActiveFn: non-zero when the feature has work there (the
    // frame asks it for HDR_TRANSPARENT before opening the transparent pass); never called by the registry.
    void* phase_extra[RENDERER_PHASE_COUNT];
    u32 reads;        // RENDERER_READS_*
    u32 reads_extra;  // stored, not interpreted
    RendererFeaturePrepareFn prepare;
    RendererFeatureResizeFn resize;
    RendererFeatureCameraCutFn camera_cut;
    RendererFeatureDestroyFn destroy;
    RendererFeatureQualityFn set_quality;  // quality 0..3
    RendererFeatureActiveFn is_active;     // null = always active
    u64 shadow_key;   // shadow views carrying this key; 0 = ordinary shadow views
    RendererFeatureOutputDesc outputs[RENDERER_FEATURE_MAX_OUTPUTS];
    u32 lighting_slots;  // RENDERER_LIGHTING_*; 0 = none
    i32 order;           // ascending inside each phase, ties by registration order
    u8 view_mask;        // 0 = all views
};

struct RendererFeatureOutput {
    char name[32];
    u32 name_hash;  // FNV-1a 32 of the name
    u32 kind;
    u32 fallback;
    u64 value;          // 0 until published
    u64 bound_texture;  // what material properties currently receive
};

struct RendererFeatureBuffer {
    u32 name_hash;
    u64 buffer;
};

struct RendererFeatureSlot {
    char name[32];
    void* user_data;
    RendererFeatureRecordFn record[RENDERER_PHASE_COUNT];
    void* phase_extra[RENDERER_PHASE_COUNT];
    RendererFeaturePrepareFn prepare;
    RendererFeatureResizeFn resize;
    RendererFeatureCameraCutFn camera_cut;
    RendererFeatureDestroyFn destroy;
    RendererFeatureQualityFn set_quality;
    u32 quality_pending;
    RendererFeatureActiveFn is_active;
    u32 reads;
    u32 reads_extra;
    i32 order;
    u8 view_mask;
    u32 sequence;
    u16 generation;
    u32 in_use;
    u64 required_graphics[RENDERER_FEATURE_MAX_REQUIRED];
    u64 required_compute[RENDERER_FEATURE_MAX_REQUIRED];
    u32 required_graphics_count;
    u32 required_compute_count;
    u32 disabled;
    u32 prepass_warned;  // the missing DEPTH_PREPASS record was reported
    u32 active;  // this frame's check passed
    RendererFeatureBuffer buffers[RENDERER_FEATURE_MAX_BUFFERS];
    u32 buffer_count;
    u64 shadow_key;
    RendererFeatureOutput outputs[RENDERER_FEATURE_MAX_OUTPUTS];
    u32 output_count;
    u32 lighting_slots;
    char record_scope[40];   // GPU timing scope "f.<name>", formatted at its first use
    char prepare_scope[40];  // GPU timing scope "p.<name>", formatted at its first use
};

struct RendererFeatureRegistry {
    Renderer* renderer;  // handed to every callback
    Allocator* allocator;
    RendererFeatureSlot* slots;
    u32 slot_capacity;   // initial 16, doubled
    u32 slot_count;      // slots ever used, live and free
    u32 live_count;
    u32 next_sequence;
    u32 reads_union;
    u32 quality;         // RENDERER_QUALITY_NOT_SET until set
    b32 prepass_normals;
    b32 in_draw_frame;
    i32 current_feature;  // slot index while its record function runs, else -1
    // Pipeline status (GPU_PIPELINE_COMPILING, _READY, _FAILED); null = the GPU layer's.
    u32 (*pipeline_status)(u64 pipeline, b32 compute);
    b32 checked;  // renderer_features_check has run: slots' active flags are this frame's
    // Called with a slot about to be removed (before its destroy callback); null = nothing.
    void (*removing)(void* user, const RendererFeatureSlot* slot);
    void* removing_user;
    u32* phase_lists[RENDERER_PHASE_COUNT];  // slot indices, each with room for slot_capacity
    u32 phase_counts[RENDERER_PHASE_COUNT];
};

void renderer_feature_registry_init(RendererFeatureRegistry* reg, Renderer* renderer, Allocator* allocator,
                                    b32 prepass_normals);
// Removes every live feature (destroy callbacks run) and frees the tables.
void renderer_feature_registry_release(RendererFeatureRegistry* reg);

// Main thread, outside draw_frame. 0 on any refused registration (logged at ERROR, tag "rendering").
RendererFeatureHandle renderer_add_feature(RendererFeatureRegistry* reg, const RendererFeatureDesc* desc);
RendererFeatureHandle renderer_find_feature(const RendererFeatureRegistry* reg, const char* name);
// Calls the camera_cut callback (renderer, kind, user data) of every live feature, in slot order.
void renderer_broadcast_camera_cut(RendererFeatureRegistry* reg, u32 kind);
// The slot a handle names, null when stale or invalid.
RendererFeatureSlot* renderer_feature_slot(const RendererFeatureRegistry* reg, RendererFeatureHandle handle);
void* renderer_get_feature_data(const RendererFeatureRegistry* reg, RendererFeatureHandle handle);
// Calls destroy, bumps the slot's generation and rebuilds the phase lists; a stale handle does nothing.
void renderer_remove_feature(RendererFeatureRegistry* reg, RendererFeatureHandle handle);
// Stores `value` in the output named `output_name`; logs RENDERER_FEATURE_MSG_NO_OUTPUT when there is none.
// Inside the draw frame only from a record function (fatal otherwise).
void renderer_feature_publish(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const char* output_name,
                              u64 value);
// The store behind renderer_feature_publish, without its call-time check: a stale handle is
// ignored, an undeclared name logged.
void renderer_feature_set_output(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const char* output_name,
                                 u64 value);
// Rebuilds the reads union and the twelve phase lists: live slots with a record function for the
// phase, by order, ties by registration sequence (registration and removal call it).
void renderer_feature_phase_lists_rebuild(RendererFeatureRegistry* reg);
// Replaces the buffer published under the name's hash, else adds it (at most 8; more are logged and dropped).
void renderer_feature_publish_buffer(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const char* name,
                                     u64 buffer);
// The first live slot's buffer published under the hash, else 0.
u64 renderer_feature_find_buffer(const RendererFeatureRegistry* reg, u32 name_hash);
// The texture a live feature's output named by the hash binds this frame (its published value while
// the feature is active, else its fallback); 0 when no live feature declares such an output.
u64 renderer_feature_output_binding(const RendererFeatureRegistry* reg, u32 name_hash);
// The pipelines a feature needs (at most 16 of each kind, copied); clears its disabled flag. Outside draw_frame.
void renderer_feature_require(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const u64* graphics,
                              u32 graphics_count, const u64* compute, u32 compute_count);

// The per-frame result of renderer_features_check.
struct RendererFeatureFrame {
    u32 active_counts[RENDERER_PHASE_COUNT];
    u32 depth_reader_mask;  // bit p: an active feature with a record for phase p reads DEPTH
};
// Marks each live feature active or not for this frame: a failed required pipeline disables it (logged
// once), a compiling one sits the frame out, an enable function may keep it off.
void renderer_features_check(RendererFeatureRegistry* reg, RendererFeatureFrame* out);
