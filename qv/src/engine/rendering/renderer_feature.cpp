/*
 * Keeps a table of feature records that outlives individual features: a removed record's slot is
 * marked free and reused by a later registration. Registration checks a descriptor completely
 * before copying it into a slot, then rebuilds the sorted per-phase index lists, as removal does
 * too. Callers hold handles instead of pointers, because the table moves when it grows and a slot
 * can change owner. The per-frame check sets the active flags and fills the counts for that frame
 * from the pipelines each feature has required. Removed slots keep their old contents, so the
 * scans over the table test in_use before they trust a record.
 */
#include "qv/src/engine/rendering/renderer_feature.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/json_parser.h"

#define RENDERER_FEATURE_INITIAL_SLOTS 16u

void renderer_feature_registry_init(RendererFeatureRegistry* reg, Renderer* renderer, Allocator* allocator,
                                    b32 prepass_normals) {
    memset(reg, 0, sizeof(*reg));
    // These assignments must follow the memset, which sets every other field to zero or null, so
    // no table exists until the first registration.
    reg->renderer = renderer;
    reg->allocator = allocator;
    reg->quality = RENDERER_QUALITY_NOT_SET;
    reg->prepass_normals = prepass_normals;
    // Zero is a valid slot index, so -1 stands for no record function running.
    reg->current_feature = -1;
}

void renderer_feature_registry_release(RendererFeatureRegistry* reg) {
    // Removal never lowers slot_count, so the bound holds while features are removed inside the
    // loop. Going through renderer_remove_feature gives each one its removal hook and destroy
    // callback while the tables still exist.
    for (u32 i = 0; i < reg->slot_count; ++i) {
        RendererFeatureSlot* s = &reg->slots[i];
        if (s->in_use) renderer_remove_feature(reg, ((u32)s->generation << 16) | (i + 1));
    }
    // The allocator, renderer, normals flag and status function are held in locals because the
    // init call below clears the whole registry. The quality level is not carried over and returns
    // to RENDERER_QUALITY_NOT_SET.
    Allocator* a = reg->allocator;
    if (reg->slots) a->free(a->user, reg->slots);
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; ++p)
        if (reg->phase_lists[p]) a->free(a->user, reg->phase_lists[p]);
    Renderer* renderer = reg->renderer;
    const b32 normals = reg->prepass_normals;
    u32 (*status)(u64, b32) = reg->pipeline_status;
    renderer_feature_registry_init(reg, renderer, a, normals);
    reg->pipeline_status = status;  // the removal hook is dropped: every slot is gone
}

// Counts characters but gives up at limit + 1, so an overlong string is recognised without reading
// it to its end. With limit 31, a 31-character name returns 31 and a 200-character one returns 32.
static u32 bounded_length(const char* s, u32 limit) {
    u32 n = 0;
    while (n <= limit && s[n]) ++n;
    return n;
}

// A removed slot still holds its old name, so in_use is tested first and a freed name can be
// registered again. On a miss, index is left untouched.
static const RendererFeatureSlot* live_slot_named(const RendererFeatureRegistry* reg, const char* name, u32* index) {
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* s = &reg->slots[i];
        if (s->in_use && strcmp(s->name, name) == 0) {
            if (index) *index = i;
            return s;
        }
    }
    return nullptr;
}

// Compares hashes only, so two different names with the same hash also count as taken. Later
// lookups rely on this, since they find an output by hash alone.
static b32 output_hash_taken(const RendererFeatureRegistry* reg, u32 hash) {
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* s = &reg->slots[i];
        if (!s->in_use) continue;
        for (u32 o = 0; o < s->output_count; ++o)
            if (s->outputs[o].name_hash == hash) return 1;
    }
    return 0;
}

// Each phase lists the live slots with a record function for it, by order, then by sequence.
void renderer_feature_phase_lists_rebuild(RendererFeatureRegistry* reg) {
    // Built up from zero each time, because a removed feature may have been the last one with a
    // given flag.
    reg->reads_union = 0;
    for (u32 i = 0; i < reg->slot_count; ++i)
        if (reg->slots[i].in_use) reg->reads_union |= reg->slots[i].reads;
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; ++p) {
        // Each list has room for slot_capacity entries and a slot enters a phase at most once, so
        // the insertion cannot run past the end.
        u32* list = reg->phase_lists[p];
        u32 n = 0;
        for (u32 i = 0; i < reg->slot_count; ++i) {
            const RendererFeatureSlot* s = &reg->slots[i];
            if (!s->in_use || !s->record[p]) continue;
            // insertion keeps the list sorted; features are few
            u32 at = n;
            // Shifts later entries right until the new one fits. With slot 0 at order 10, slot 1
            // at order 0 and slot 2 at order 10 registered last, the list goes from 0 to 1, 0 and
            // then 1, 0, 2.
            while (at > 0) {
                const RendererFeatureSlot* o = &reg->slots[list[at - 1]];
                // Ties use the sequence and not the slot index, since a reused low slot can hold
                // the newest feature.
                if (o->order < s->order || (o->order == s->order && o->sequence < s->sequence)) break;
                list[at] = list[at - 1];
                --at;
            }
            list[at] = i;
            ++n;
        }
        reg->phase_counts[p] = n;
    }
}

// Gets every new block before touching the registry, so a failed allocation returns 0 with the old
// tables intact. Success frees the old slot array, so any RendererFeatureSlot pointer obtained
// earlier is no longer valid.
static b32 grow_slots(RendererFeatureRegistry* reg) {
    Allocator* a = reg->allocator;
    // Capacity goes 0, 16, 32, 64 and so on. The phase lists grow with it because a single phase
    // may contain every slot.
    const u32 want = reg->slot_capacity ? reg->slot_capacity * 2 : RENDERER_FEATURE_INITIAL_SLOTS;
    RendererFeatureSlot* slots = (RendererFeatureSlot*)a->alloc(a->user, (u64)want * sizeof(RendererFeatureSlot), 16, 1);
    if (!slots) return 0;
    u32* lists[RENDERER_PHASE_COUNT];
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; ++p) {
        lists[p] = (u32*)a->alloc(a->user, (u64)want * sizeof(u32), 16, 1);
        if (!lists[p]) {
            // Only the lists before p were allocated, so just those and the slot array are given
            // back.
            for (u32 q = 0; q < p; ++q) a->free(a->user, lists[q]);
            a->free(a->user, slots);
            return 0;
        }
    }
    if (reg->slots) {
        memcpy(slots, reg->slots, (u64)reg->slot_count * sizeof(RendererFeatureSlot));
        a->free(a->user, reg->slots);
    }
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; ++p) {
        if (reg->phase_lists[p]) {
            // Entries are slot indices, not pointers, so they stay correct after the slots have
            // moved.
            memcpy(lists[p], reg->phase_lists[p], (u64)reg->phase_counts[p] * sizeof(u32));
            a->free(a->user, reg->phase_lists[p]);
        }
        reg->phase_lists[p] = lists[p];
    }
    reg->slots = slots;
    reg->slot_capacity = want;
    return 1;
}

// All refusals come before the first write to the registry, so a rejected descriptor leaves no
// partial registration behind.
RendererFeatureHandle renderer_add_feature(RendererFeatureRegistry* reg, const RendererFeatureDesc* desc) {
    QV_ASSERT_MSG(!reg->in_draw_frame, RENDERER_FEATURE_MSG_IN_DRAW_FRAME);
    const char* name = desc->name;
    if (!name || !name[0]) {
        QV_ERROR("rendering", RENDERER_FEATURE_MSG_NAME_REQUIRED);
        return 0;
    }
    if (bounded_length(name, RENDERER_FEATURE_NAME_MAX) > RENDERER_FEATURE_NAME_MAX) {
        QV_ERROR("rendering", RENDERER_FEATURE_MSG_NAME_TOO_LONG, name, RENDERER_FEATURE_NAME_MAX);
        return 0;
    }
    if (live_slot_named(reg, name, nullptr)) {
        QV_ERROR("rendering", RENDERER_FEATURE_MSG_DUPLICATE, name);
        return 0;
    }
    if ((desc->reads & RENDERER_READS_NORMALS) && !reg->prepass_normals) {
        QV_ERROR("rendering", RENDERER_FEATURE_MSG_NORMALS, name);
        return 0;
    }
    // Rejects any bit outside the valid mask. For example, 0x03 contains bit 0, which 0xFE does
    // not allow.
    if (desc->lighting_slots & ~RENDERER_LIGHTING_VALID) {
        QV_ERROR("rendering", RENDERER_FEATURE_MSG_BAD_LIGHTING_SLOTS, name, fmt_hex(desc->lighting_slots));
        return 0;
    }
    if (desc->lighting_slots) {
        for (u32 i = 0; i < reg->slot_count; ++i) {
            const RendererFeatureSlot* s = &reg->slots[i];
            // Each lighting role has at most one live provider. If a live feature holds 0x06 and
            // the new one asks for 0x04, the overlap is 0x04 and registration is refused.
            const u32 overlap = s->in_use ? (s->lighting_slots & desc->lighting_slots) : 0;
            if (overlap) {
                QV_ERROR("rendering", RENDERER_FEATURE_MSG_LIGHTING_TAKEN, name, fmt_hex(overlap), s->name);
                return 0;
            }
        }
    }
    u32 output_count = 0;
    u32 hashes[RENDERER_FEATURE_MAX_OUTPUTS];
    // The list ends at the first null name or after RENDERER_FEATURE_MAX_OUTPUTS entries, so a
    // full array needs no terminator.
    while (output_count < RENDERER_FEATURE_MAX_OUTPUTS && desc->outputs[output_count].name) {
        const char* out = desc->outputs[output_count].name;
        const u32 len = bounded_length(out, RENDERER_FEATURE_NAME_MAX);
        if (len == 0 || len > RENDERER_FEATURE_NAME_MAX) {
            QV_ERROR("rendering", RENDERER_FEATURE_MSG_OUTPUT_NAME, name, RENDERER_FEATURE_NAME_MAX);
            return 0;
        }
        const u32 hash = fnv1a32_cstr(out);
        b32 taken = output_hash_taken(reg, hash);
        // The table does not contain this feature yet, so its own earlier outputs must be compared
        // separately to catch a name repeated within one descriptor.
        for (u32 k = 0; k < output_count && !taken; ++k) taken = hashes[k] == hash;
        if (taken) {
            QV_ERROR("rendering", RENDERER_FEATURE_MSG_OUTPUT_TAKEN, out, name);
            return 0;
        }
        hashes[output_count++] = hash;
    }

    // Takes the lowest free slot. If none is free, index ends equal to slot_count and the table is
    // extended by one.
    u32 index = 0;
    while (index < reg->slot_count && reg->slots[index].in_use) ++index;
    // The handle stores index + 1 in 16 bits. The largest index allowed here is 65534, which
    // becomes 65535 and still fits.
    QV_ASSERT_MSG(index < RENDERER_FEATURE_MAX_SLOTS, RENDERER_FEATURE_MSG_FULL, RENDERER_FEATURE_MAX_SLOTS);
    if (index == reg->slot_capacity && !grow_slots(reg)) {
        QV_FATAL(RENDERER_FEATURE_MSG_GROW_FAILED, reg->slot_capacity);
    }
    if (index == reg->slot_count) reg->slot_count++;

    RendererFeatureSlot* s = &reg->slots[index];
    // The generation must survive the memset. If it restarted at zero, handles to an earlier
    // occupant of this slot could match the new feature.
    const u16 generation = s->generation;
    memset(s, 0, sizeof(*s));
    s->generation = generation;
    // The length check above limits the name to 31 characters, so the copy with its terminator
    // fits the 32-byte field.
    memcpy(s->name, name, strlen(name) + 1);
    s->user_data = desc->user_data;
    memcpy(s->record, desc->record, sizeof(s->record));
    memcpy(s->phase_extra, desc->phase_extra, sizeof(s->phase_extra));
    s->reads = desc->reads;
    s->reads_extra = desc->reads_extra;
    s->view_mask = desc->view_mask;
    s->prepare = desc->prepare;
    s->resize = desc->resize;
    s->camera_cut = desc->camera_cut;
    s->destroy = desc->destroy;
    s->set_quality = desc->set_quality;
    s->is_active = desc->is_active;
    s->order = desc->order;
    s->shadow_key = desc->shadow_key;
    s->lighting_slots = desc->lighting_slots;
    // Set only when the feature has a quality callback and a level was already chosen before it
    // registered.
    s->quality_pending = (desc->set_quality && reg->quality != RENDERER_QUALITY_NOT_SET) ? 1u : 0u;
    // Copies just the outputs validated above. Their value and bound_texture stay 0 from the
    // memset.
    for (u32 o = 0; o < output_count; ++o) {
        RendererFeatureOutput* out = &s->outputs[o];
        memcpy(out->name, desc->outputs[o].name, strlen(desc->outputs[o].name) + 1);
        out->name_hash = hashes[o];
        out->kind = desc->outputs[o].kind;
        out->fallback = desc->outputs[o].fallback;
    }
    s->output_count = output_count;
    s->sequence = reg->next_sequence++;
    // Must be set before the rebuild below, which skips slots not in use.
    s->in_use = 1;
    reg->live_count++;
    renderer_feature_phase_lists_rebuild(reg);
    // Slot index 2 at generation 1 gives 0x00010003. Adding one to the index keeps a valid handle
    // from ever being 0.
    return ((u32)s->generation << 16) | (index + 1);
}

// Splits the handle into a one-based index and a generation: 0x00010003 means slot 2 and is
// accepted only while that slot is live at generation 1. Use the returned pointer briefly, since a
// later registration may move the table.
RendererFeatureSlot* renderer_feature_slot(const RendererFeatureRegistry* reg, RendererFeatureHandle handle) {
    const u32 index1 = handle & 0xFFFFu;
    if (index1 == 0 || index1 > reg->slot_count) return nullptr;
    RendererFeatureSlot* s = &reg->slots[index1 - 1];
    if (!s->in_use || s->generation != (u16)(handle >> 16)) return nullptr;
    return s;
}

RendererFeatureHandle renderer_find_feature(const RendererFeatureRegistry* reg, const char* name) {
    u32 index = 0;
    const RendererFeatureSlot* s = name ? live_slot_named(reg, name, &index) : nullptr;
    return s ? (((u32)s->generation << 16) | (index + 1)) : 0;
}

// A null result can mean a stale handle or a feature registered with null user data. Use
// renderer_feature_slot to tell them apart.
void* renderer_get_feature_data(const RendererFeatureRegistry* reg, RendererFeatureHandle handle) {
    const RendererFeatureSlot* s = renderer_feature_slot(reg, handle);
    return s ? s->user_data : nullptr;
}

void renderer_remove_feature(RendererFeatureRegistry* reg, RendererFeatureHandle handle) {
    QV_ASSERT_MSG(!reg->in_draw_frame, RENDERER_FEATURE_MSG_REMOVE_IN_FRAME);
    RendererFeatureSlot* s = renderer_feature_slot(reg, handle);
    if (!s) return;
    // The hook and then destroy run while the slot is still live and complete, so both can use its
    // data and the handle still resolves. Only afterwards is the slot given up.
    if (reg->removing) reg->removing(reg->removing_user, s);
    if (s->destroy) s->destroy(reg->renderer, s->user_data);
    // Makes every outstanding handle to this slot stale before the slot can be reused.
    s->generation = (u16)(s->generation + 1);
    s->in_use = 0;
    reg->live_count--;
    renderer_feature_phase_lists_rebuild(reg);
}

void renderer_feature_publish(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const char* output_name,
                              u64 value) {
    // Allowed outside the frame, or inside it while current_feature names the feature being
    // recorded.
    QV_ASSERT_MSG(!reg->in_draw_frame || reg->current_feature >= 0, RENDERER_FEATURE_MSG_PUBLISH_IN_FRAME);
    renderer_feature_set_output(reg, handle, output_name, value);
}

void renderer_feature_set_output(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const char* output_name,
                                 u64 value) {
    RendererFeatureSlot* s = renderer_feature_slot(reg, handle);
    if (!s) return;
    const u32 hash = fnv1a32_cstr(output_name);
    for (u32 o = 0; o < s->output_count; ++o) {
        if (s->outputs[o].name_hash == hash) {
            // Only value changes here. bound_texture, which renderer_feature_output_binding
            // returns, is a separate field.
            s->outputs[o].value = value;
            return;
        }
    }
    QV_ERROR("rendering", RENDERER_FEATURE_MSG_NO_OUTPUT, s->name, output_name);
}

// Unlike outputs, buffers need no declaration in the descriptor: the first publish under a name
// adds an entry. Entries are not removed while the feature lives, so each distinct name uses up
// one place for good.
void renderer_feature_publish_buffer(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const char* name,
                                     u64 buffer) {
    RendererFeatureSlot* s = renderer_feature_slot(reg, handle);
    if (!s || !name) return;
    const u32 hash = fnv1a32_cstr(name);
    for (u32 i = 0; i < s->buffer_count; ++i) {
        if (s->buffers[i].name_hash == hash) {
            s->buffers[i].buffer = buffer;
            return;
        }
    }
    if (s->buffer_count == RENDERER_FEATURE_MAX_BUFFERS) {
        QV_ERROR("rendering", RENDERER_FEATURE_MSG_TOO_MANY_BUFFERS, s->name, RENDERER_FEATURE_MAX_BUFFERS);
        return;
    }
    s->buffers[s->buffer_count++] = RendererFeatureBuffer{hash, buffer};
}

// An entry whose upper 32 bits are zero is passed over and the search goes on. Publishing 0
// therefore withdraws a buffer, and a later slot's buffer under the same hash can be found
// instead.
u64 renderer_feature_find_buffer(const RendererFeatureRegistry* reg, u32 name_hash) {
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* s = &reg->slots[i];
        if (!s->in_use) continue;
        for (u32 b = 0; b < s->buffer_count; ++b)
            if (s->buffers[b].name_hash == name_hash && (s->buffers[b].buffer >> 32) != 0) return s->buffers[b].buffer;
    }
    return 0;
}

// Registration keeps output hashes unique among live features, so the first match is the only one.
u64 renderer_feature_output_binding(const RendererFeatureRegistry* reg, u32 name_hash) {
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* s = &reg->slots[i];
        if (!s->in_use) continue;
        for (u32 o = 0; o < s->output_count; ++o)
            if (s->outputs[o].name_hash == name_hash) return s->outputs[o].bound_texture;
    }
    return 0;
}

void renderer_feature_require(RendererFeatureRegistry* reg, RendererFeatureHandle handle, const u64* graphics,
                              u32 graphics_count, const u64* compute, u32 compute_count) {
    QV_ASSERT_MSG(!reg->in_draw_frame, RENDERER_FEATURE_MSG_REQUIRE_IN_FRAME);
    // The slot's arrays have a fixed size, so both counts are checked before anything is copied.
    QV_ASSERT_MSG(graphics_count <= RENDERER_FEATURE_MAX_REQUIRED && compute_count <= RENDERER_FEATURE_MAX_REQUIRED,
                  RENDERER_FEATURE_MSG_REQUIRE_COUNT, RENDERER_FEATURE_MAX_REQUIRED);
    RendererFeatureSlot* s = renderer_feature_slot(reg, handle);
    if (!s) return;
    for (u32 i = 0; i < graphics_count; ++i) s->required_graphics[i] = graphics[i];
    for (u32 i = 0; i < compute_count; ++i) s->required_compute[i] = compute[i];
    s->required_graphics_count = graphics ? graphics_count : 0;
    s->required_compute_count = compute ? compute_count : 0;
    // A feature stays disabled after a pipeline failure until this runs, so requiring pipelines
    // again is how it gets another chance at the next check.
    s->disabled = 0;
}

static u32 gpu_status(u64 pipeline, b32 compute) {
    // An id with a zero upper half, such as 0 or 5, counts as failed without asking the GPU layer.
    if ((pipeline >> 32) == 0) return GPU_PIPELINE_FAILED;
    return compute ? gpu_compute_pipeline_status(GpuComputePipeline{pipeline})
                   : gpu_pipeline_status(gpu_pipeline_from_id(pipeline));
}

void renderer_features_check(RendererFeatureRegistry* reg, RendererFeatureFrame* out) {
    memset(out, 0, sizeof(*out));
    reg->checked = 1;
    // A status function set on the registry replaces the GPU query for every pipeline in this
    // pass.
    u32 (*status)(u64, b32) = reg->pipeline_status ? reg->pipeline_status : gpu_status;
    for (u32 i = 0; i < reg->slot_count; ++i) {
        RendererFeatureSlot* s = &reg->slots[i];
        // Cleared before the skip below, so free and disabled slots do not keep last frame's flag.
        s->active = 0;
        if (!s->in_use || s->disabled) continue;
        b32 failed = 0, compiling = 0;
        // One loop covers both lists, graphics first. With two graphics pipelines and one compute
        // pipeline, k = 0 and 1 read required_graphics and k = 2 reads required_compute[0].
        for (u32 k = 0; k < s->required_graphics_count + s->required_compute_count; ++k) {
            const b32 compute = k >= s->required_graphics_count;
            const u64 p = compute ? s->required_compute[k - s->required_graphics_count] : s->required_graphics[k];
            const u32 st = status(p, compute);
            // The loop does not stop early, because a failure found after a compiling pipeline
            // must still win.
            if (st == GPU_PIPELINE_FAILED) failed = 1;
            else if (st == GPU_PIPELINE_COMPILING) compiling = 1;
        }
        if (failed) {
            // Later checks skip a disabled slot, which is why the error is logged once and not
            // every frame.
            s->disabled = 1;
            QV_ERROR("rendering", RENDERER_FEATURE_MSG_PIPELINE_FAILED, s->name);
            continue;
        }
        // Nothing is recorded on the slot here, so the same pipelines are asked about again at the
        // next check.
        if (compiling) continue;
        // Asked last, so the feature's own callback runs only when no required pipeline is failed
        // or compiling.
        if (s->is_active && !s->is_active(s->user_data)) continue;
        s->active = 1;
        for (u32 p = 0; p < RENDERER_PHASE_COUNT; ++p) {
            if (!s->record[p]) continue;
            ++out->active_counts[p];
            // The mask has one bit per phase, so an active depth reader recording in phase 4 sets
            // 0x10.
            if (s->reads & RENDERER_READS_DEPTH) out->depth_reader_mask |= 1u << p;
        }
    }
}

// Tests in_use and not active, so features that are disabled or sitting out the frame are told
// about the cut as well.
void renderer_broadcast_camera_cut(RendererFeatureRegistry* reg, u32 kind) {
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* s = &reg->slots[i];
        if (s->in_use && s->camera_cut) s->camera_cut(reg->renderer, kind, s->user_data);
    }
}
