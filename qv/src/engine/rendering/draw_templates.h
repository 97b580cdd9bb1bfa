// Draw templates: the shared (material, geometry range) combinations instances draw with. Each
// instance holds a u16 template index; instances of the same submesh range and material share one
// template, counted by references, and the frame groups instances into buckets by their template.
//
//   RendererDrawTemplates t; renderer_draw_templates_init(&t, &allocator);
//   u16 k = renderer_draw_template_acquire(&t, material, record, first_index, index_count);
//   renderer_draw_template_release(&t, k);   // at zero references the index is reused
//
// Main thread.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;
struct RendererMaterial;

#define RENDERER_MSG_TEMPLATE_CEILING "renderer: draw template ceiling (%) reached; those instances will not draw"

#define RENDERER_TEMPLATE_NONE 0xFFFFu
#define RENDERER_TEMPLATE_CEILING 65535u

struct RendererDrawTemplate {
    u64 material;       // material handle
    u64 binding_id;     // the material's ext_binding_id
    u32 pipeline_row;   // the material's pipeline_index
    u32 shadow_row;     // the material's shadow_pipeline_index
    u32 first_index;    // geometry range in the pool's index buffer
    u32 index_count;
    u32 references;
    u8 extra_passes;
};

struct RendererDrawTemplates {
    Allocator* allocator;
    RendererDrawTemplate* items;
    u32 count;     // records ever made (live and free)
    u32 capacity;  // initial 64, doubled up to the ceiling
    u16* free_list;
    u32 free_count;
    u64* hash;     // {hash u32 low, template index u32 high}; index 0xFFFFFFFF = empty
    u32 mask;      // hash size - 1 (initial 255)
    u32 live;
    b32 ceiling_reported;
};

void renderer_draw_templates_init(RendererDrawTemplates* t, Allocator* allocator);
void renderer_draw_templates_release(RendererDrawTemplates* t);
// The template of (material, its record's rows, binding id and extra passes, index range), made on first
// use with one reference, else with one more. RENDERER_TEMPLATE_NONE past the ceiling (logged once).
u16 renderer_draw_template_acquire(RendererDrawTemplates* t, u64 material, const RendererMaterial* record,
                                   u32 first_index, u32 index_count);
// One reference less; at zero the template leaves the hash and its index is reused. Ignores
// RENDERER_TEMPLATE_NONE and indices past the array.
void renderer_draw_template_release(RendererDrawTemplates* t, u32 index);
const RendererDrawTemplate* renderer_draw_template_get(const RendererDrawTemplates* t, u32 index);
u32 renderer_draw_template_hash(const RendererDrawTemplate* key);
