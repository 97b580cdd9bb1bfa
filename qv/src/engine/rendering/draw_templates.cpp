/*
 * Keeps one reference-counted record for each distinct combination of material, binding id,
 * pipeline rows, index range and extra pass count, and names it by a u16 index. Acquire builds the
 * key from a material record, searches an open-addressed hash table, and either adds a reference
 * or takes a slot, freed ones first. Release drops a reference and, on the last one, removes the
 * table entry and puts the slot on the free list. An index is therefore good only while its holder
 * keeps a reference, as the slot may later carry another template.
 */
#include "qv/src/engine/rendering/draw_templates.h"

#include <string.h>

#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/memory.h"

#define TEMPLATE_EMPTY 0xFFFFFFFFu
#define TEMPLATE_INITIAL 64u
#define TEMPLATE_HASH_INITIAL 256u

// A table entry packs the full hash in its low half and the item index in its high half: hash 0x12
// with index 3 is 0x0000000300000012. Only the index half marks a slot empty, so a hash may take
// any value.
static u32 entry_index(u64 e) { return (u32)(e >> 32); }
static u32 entry_hash(u64 e) { return (u32)e; }
static u64 entry_make(u32 hash, u32 index) { return (u64)hash | ((u64)index << 32); }

// Always moves to a new block, so pointers into the old one are dead afterwards. With a null old
// block it is a plain allocation.
static void* grow(Allocator* a, void* old, u64 old_bytes, u64 new_bytes) {
    void* p = a->alloc(a->user, new_bytes, 16, 0);
    QV_ASSERT(p);
    if (old) {
        memcpy(p, old, old_bytes);
        if (a->free) a->free(a->user, old);
    }
    return p;
}

void renderer_draw_templates_init(RendererDrawTemplates* t, Allocator* allocator) {
    memset(t, 0, sizeof(*t));
    t->allocator = allocator;
    t->capacity = TEMPLATE_INITIAL;
    t->items = (RendererDrawTemplate*)grow(allocator, nullptr, 0, sizeof(RendererDrawTemplate) * TEMPLATE_INITIAL);
    // As long as the item array, which is enough because a slot enters the list only when its last
    // reference goes.
    t->free_list = (u16*)grow(allocator, nullptr, 0, sizeof(u16) * TEMPLATE_INITIAL);
    t->mask = TEMPLATE_HASH_INITIAL - 1;
    t->hash = (u64*)grow(allocator, nullptr, 0, sizeof(u64) * TEMPLATE_HASH_INITIAL);
    memset(t->hash, 0xFF, sizeof(u64) * TEMPLATE_HASH_INITIAL);
}

void renderer_draw_templates_release(RendererDrawTemplates* t) {
    Allocator* a = t->allocator;
    if (a && a->free) {
        a->free(a->user, t->items);
        a->free(a->user, t->free_list);
        a->free(a->user, t->hash);
    }
    // Clears the allocator too, so a second release does nothing and further use needs a new init.
    memset(t, 0, sizeof(*t));
}

static u32 mix(u32 h, u32 v) { return h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2)); }

// Covers the same fields as same_key and leaves out the reference count, so the hash stays the
// same while references come and go.
u32 renderer_draw_template_hash(const RendererDrawTemplate* k) {
    u32 h = k->pipeline_row;
    const u32 words[] = {(u32)k->material, (u32)(k->material >> 32), k->shadow_row, k->first_index, k->index_count,
                         k->extra_passes, (u32)k->binding_id, (u32)(k->binding_id >> 32)};
    for (u32 w : words) h = mix(h, w);
    return h;
}

static b32 same_key(const RendererDrawTemplate* a, const RendererDrawTemplate* b) {
    return a->material == b->material && a->binding_id == b->binding_id && a->pipeline_row == b->pipeline_row &&
           a->shadow_row == b->shadow_row && a->first_index == b->first_index && a->index_count == b->index_count &&
           a->extra_passes == b->extra_passes;
}

// Does not look for duplicates: the caller must know the key is absent and that an empty slot
// exists.
static void hash_put(u64* hash, u32 mask, u32 h, u32 index) {
    u32 at = h & mask;
    while (entry_index(hash[at]) != TEMPLATE_EMPTY) at = (at + 1) & mask;
    hash[at] = entry_make(h, index);
}

u16 renderer_draw_template_acquire(RendererDrawTemplates* t, u64 material, const RendererMaterial* record,
                                   u32 first_index, u32 index_count) {
    // The template holds copies of the record's values. If the record changes later, the next
    // acquire yields a different template and existing ones stay as they were.
    RendererDrawTemplate key = {};
    key.material = material;
    key.binding_id = record->ext_binding_id;
    key.pipeline_row = record->pipeline_index;
    key.shadow_row = record->shadow_pipeline_index;
    key.first_index = first_index;
    key.index_count = index_count;
    key.extra_passes = (u8)record->extra_pass_count;
    const u32 h = renderer_draw_template_hash(&key);
    for (u32 at = h & t->mask; entry_index(t->hash[at]) != TEMPLATE_EMPTY; at = (at + 1) & t->mask) {
        const u64 e = t->hash[at];
        RendererDrawTemplate* found = &t->items[entry_index(e)];
        // The stored hash is compared first, so the field by field comparison runs only on a full
        // 32-bit match.
        if (entry_hash(e) == h && same_key(found, &key)) {
            ++found->references;
            return (u16)entry_index(e);
        }
    }
    u32 index;
    if (t->free_count) {
        index = t->free_list[--t->free_count];
    } else {
        // Reached only with an empty free list, so at the ceiling released slots can still be
        // reused.
        if (t->count >= RENDERER_TEMPLATE_CEILING) {
            if (!t->ceiling_reported) {
                t->ceiling_reported = 1;
                QV_ERROR("rendering", RENDERER_MSG_TEMPLATE_CEILING, RENDERER_TEMPLATE_CEILING);
            }
            return RENDERER_TEMPLATE_NONE;
        }
        if (t->count == t->capacity) {
            u32 cap = t->capacity * 2;
            if (cap > RENDERER_TEMPLATE_CEILING) cap = RENDERER_TEMPLATE_CEILING;
            t->items = (RendererDrawTemplate*)grow(t->allocator, t->items, sizeof(RendererDrawTemplate) * t->count,
                                                   sizeof(RendererDrawTemplate) * cap);
            // The free list is empty on this path, so nothing is copied; it only has to grow along
            // with the items.
            t->free_list = (u16*)grow(t->allocator, t->free_list, sizeof(u16) * t->free_count, sizeof(u16) * cap);
            t->capacity = cap;
        }
        index = t->count++;
    }
    key.references = 1;
    t->items[index] = key;
    const u32 before = t->live++;
    // Keeps the table at most half full, which lets every probe end at an empty slot. With 256
    // slots the 128th live template still fits, and the 129th doubles the table to 512.
    if (t->mask + 1 < 2 * before + 2) {
        const u32 size = 2 * t->mask + 2;
        u64* fresh = (u64*)grow(t->allocator, nullptr, 0, sizeof(u64) * size);
        memset(fresh, 0xFF, sizeof(u64) * size);
        // The stored hashes give the new positions without reading the items. The new template is
        // not in the table yet and goes in after the swap.
        for (u32 i = 0; i <= t->mask; ++i)
            if (entry_index(t->hash[i]) != TEMPLATE_EMPTY) hash_put(fresh, size - 1, entry_hash(t->hash[i]), entry_index(t->hash[i]));
        if (t->allocator->free) t->allocator->free(t->allocator->user, t->hash);
        t->hash = fresh;
        t->mask = size - 1;
    }
    hash_put(t->hash, t->mask, h, index);
    return (u16)index;
}

void renderer_draw_template_release(RendererDrawTemplates* t, u32 index) {
    if (index == RENDERER_TEMPLATE_NONE || index >= t->count) return;
    RendererDrawTemplate* r = &t->items[index];
    // Stops for a slot that is already free, and while other holders remain.
    if (!r->references || --r->references) return;
    // Recomputed from the item, so its key fields must not change while it is live, or the search
    // would start in the wrong place.
    const u32 h = renderer_draw_template_hash(r);
    u32 hole = h & t->mask;
    while (entry_index(t->hash[hole]) != index) {
        if (entry_index(t->hash[hole]) == TEMPLATE_EMPTY) return;  // not listed
        hole = (hole + 1) & t->mask;
    }
    // Backward-shift deletion keeps every probe chain unbroken.
    for (u32 next = (hole + 1) & t->mask; entry_index(t->hash[next]) != TEMPLATE_EMPTY; next = (next + 1) & t->mask) {
        const u32 home = entry_hash(t->hash[next]) & t->mask;
        // The entry may move into the hole unless its home lies cyclically in (hole, next].
        const b32 home_after_hole = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        // With mask 7, hole 6 and next 0, an entry whose home is 7 stays, because a probe from 7
        // would never see slot 6. One whose home is 6 moves back.
        if (home_after_hole) continue;
        t->hash[hole] = t->hash[next];
        hole = next;
    }
    // All ones puts TEMPLATE_EMPTY in the index half, ending the chain here.
    t->hash[hole] = ~0ull;
    --t->live;
    t->free_list[t->free_count++] = (u16)index;
}

// A released slot below count still gives a pointer, to an item with zero references. The pointer
// lasts only until an acquire grows the array.
const RendererDrawTemplate* renderer_draw_template_get(const RendererDrawTemplates* t, u32 index) {
    return index < t->count ? &t->items[index] : nullptr;
}
