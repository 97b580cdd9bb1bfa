#include "qv/src/engine/rendering/renderer_instance_batch.h"

#include <string.h>

#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/lib/memory.h"

void renderer_batches_init(Renderer* r) {
    RendererBatches* b = &r->visibility->batches;
    b->region_size = r->batch_pool_size;
    b->first_record = r->desc.max_submesh_instances;
    b->first_transform = r->desc.max_transform_records;
    if (!b->region_size) return;
    handle_array_init(&b->batches, sizeof(RendererInstanceBatch), 8, r->desc.max_instance_batches, &r->allocator);
    oa_init(&b->region, b->region_size, 2 * r->desc.max_instance_batches + 1, &r->allocator);
}

RendererInstanceBatch* renderer_instance_batch_get(Renderer* r, u64 batch) {
    RendererBatches* b = &r->visibility->batches;
    if (!b->region_size) return nullptr;
    return handle_array_get_as<RendererInstanceBatch>(&b->batches, batch);
}

u64 renderer_create_instance_batch(Renderer* r, const InstanceBatchDesc* desc) {
    RendererBatches* b = &r->visibility->batches;
    RendererGeometry* g = r->geometry;
    if (!b->region_size) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_DISABLED);
        return 0;
    }
    const u32 capacity = desc ? desc->capacity : 0;
    if (!capacity || capacity > r->desc.max_batch_instances) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_CAPACITY, capacity, r->desc.max_batch_instances);
        return 0;
    }
    const RendererSubmesh* s = renderer_get_submesh(g, desc->submesh);
    if (!s) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_SUBMESH);
        return 0;
    }
    const u64 material = desc->material ? desc->material : s->material;
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    if (!m) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_MATERIAL);
        return 0;
    }
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, m->pipeline_index);
    if (row && row->transparent) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_TRANSPARENT);
        return 0;
    }
    if (b->batches.count >= r->desc.max_instance_batches) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_TABLE_FULL, r->desc.max_instance_batches);
        return 0;
    }
    const OffsetAllocation a = oa_alloc(&b->region, oa_round_size(capacity));
    if (a == OA_NO_SPACE) {
        QV_ERROR("rendering", RENDERER_MSG_BATCH_NO_FIT, capacity);
        return 0;
    }
    const u32 offset = oa_offset(a);
    if (!gpu_staged_buffer_ensure_capacity(&g->gpu_instances, b->first_record + offset + capacity) ||
        !gpu_staged_buffer_ensure_capacity(&g->gpu_transforms, b->first_transform + offset + capacity)) {
        oa_free(&b->region, a);
        QV_ERROR("rendering", RENDERER_MSG_BATCH_RESERVE, capacity);
        return 0;
    }
    const u16 t = renderer_draw_template_acquire(&r->templates, material, m, s->range.index_first, s->range.index_count);
    if (t == RENDERER_TEMPLATE_NONE) {
        oa_free(&b->region, a);
        return 0;
    }
    if (desc->keep_previous && !b->saved)
        b->saved = (u32*)arena_push(r->arena, (u64)b->region_size * RENDERER_GPU_TRANSFORM_WORDS * 4, 16, 1);

    u32* records = (u32*)gpu_staged_buffer_ptr(&g->gpu_instances);
    for (u32 i = 0; i < capacity; ++i) {
        RendererGpuInstanceFields f = {};
        f.range = &s->range;
        f.material_view = m->buffer_view.first;
        f.transform_record = b->first_transform + offset + i;
        f.blendshape_base = BLENDSHAPES_NO_OFFSET;
        f.bone_offset = RENDERER_NO_BONES;
        u32* w = records + (u64)(b->first_record + offset + i) * RENDERER_GPU_INSTANCE_WORDS;
        renderer_fill_gpu_instance(w, &f);
        if (desc->projection_override) w[DRAW_WORD_FLAGS] |= DRAW_FLAG_PROJECTION_OVERRIDE;
    }
    gpu_staged_buffer_mark_dirty(&g->gpu_instances, b->first_record + offset, capacity);

    RendererInstanceBatch batch = {};
    batch.draw_template = t;
    batch.material = material;
    batch.capacity = capacity;
    batch.allocation = a;
    batch.first_record = b->first_record + offset;
    batch.first_word = (b->first_transform + offset) * 2 * RENDERER_GPU_TRANSFORM_WORDS;
    batch.shadow_cascades = desc->shadow_cascades & 15 ? desc->shadow_cascades & 15 : 15;
    batch.cast_shadows = desc->cast_shadows != 0;
    batch.keep_previous = desc->keep_previous != 0;
    return handle_array_add_as(&b->batches, &batch);
}

u32* renderer_instance_batch_record(Renderer* r, u64 batch, u32 slot) {
    const RendererInstanceBatch* bt = renderer_instance_batch_get(r, batch);
    if (!bt || slot >= bt->capacity) return nullptr;
    return (u32*)gpu_staged_buffer_ptr(&r->geometry->gpu_transforms) + bt->first_word +
           (u64)slot * 2 * RENDERER_GPU_TRANSFORM_WORDS;
}

void renderer_instance_batch_write(Renderer* r, u64 batch, u32 first, const RendererTransform* transforms, u32 count) {
    RendererInstanceBatch* bt = renderer_instance_batch_get(r, batch);
    if (!bt || first >= bt->capacity) return;
    if (count > bt->capacity - first) count = bt->capacity - first;
    RendererBatches* b = &r->visibility->batches;
    const u32 offset = oa_offset(bt->allocation);
    for (u32 i = 0; i < count; ++i) {
        u32* w = renderer_instance_batch_record(r, batch, first + i);
        const RendererTransform* t = &transforms[i];
        pack_gpu_transform(w, t->position, t->rotation, t->scale);
        u32* saved = bt->keep_previous ? b->saved + (u64)(offset + first + i) * RENDERER_GPU_TRANSFORM_WORDS : nullptr;
        const u32* previous = saved && bt->previous_valid ? saved : w;
        memcpy(w + RENDERER_GPU_TRANSFORM_WORDS, previous, RENDERER_GPU_TRANSFORM_WORDS * 4);
        if (saved) memcpy(saved, w, RENDERER_GPU_TRANSFORM_WORDS * 4);
    }
}

void renderer_instance_batch_set_count(Renderer* r, u64 batch, u32 count) {
    RendererInstanceBatch* bt = renderer_instance_batch_get(r, batch);
    if (!bt) return;
    bt->live_count = count < bt->capacity ? count : bt->capacity;
    if (!bt->live_count) return;
    // The material may have moved to another shared record since the template was made.
    const RendererMaterial* m = renderer_material_shared(&r->materials, bt->material);
    const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, bt->draw_template);
    if (m && t && t->binding_id != renderer_material_ext_binding_id(m)) {
        const u16 made = renderer_draw_template_acquire(&r->templates, bt->material, m, t->first_index, t->index_count);
        if (made != RENDERER_TEMPLATE_NONE) {
            renderer_draw_template_release(&r->templates, bt->draw_template);
            bt->draw_template = made;
        }
    }
    u32* records = (u32*)gpu_staged_buffer_ptr(&r->geometry->gpu_instances);
    const u64 word = (u64)bt->first_record * RENDERER_GPU_INSTANCE_WORDS + DRAW_WORD_MATERIAL;
    if (m && records[word] != m->buffer_view.first) {
        for (u32 i = 0; i < bt->capacity; ++i)
            records[(u64)(bt->first_record + i) * RENDERER_GPU_INSTANCE_WORDS + DRAW_WORD_MATERIAL] = m->buffer_view.first;
        gpu_staged_buffer_mark_dirty(&r->geometry->gpu_instances, bt->first_record, bt->capacity);
    }
    gpu_staged_buffer_mark_dirty(&r->geometry->gpu_transforms,
                                 bt->first_word / (2 * RENDERER_GPU_TRANSFORM_WORDS), bt->live_count);
    bt->previous_valid = 1;
}

void renderer_destroy_instance_batch(Renderer* r, u64 batch) {
    RendererInstanceBatch* bt = renderer_instance_batch_get(r, batch);
    if (!bt) return;
    renderer_draw_template_release(&r->templates, bt->draw_template);
    oa_free(&r->visibility->batches.region, bt->allocation);
    handle_array_remove_as<RendererInstanceBatch>(&r->visibility->batches.batches, batch);
}
