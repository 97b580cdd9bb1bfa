/*
 * Decodes the compressed morph deltas of meshes and packs them into one word buffer, where each
 * submesh has a table of per-vertex offsets followed by its delta records. Adding a mesh creates
 * the GPU buffers if needed and returns a handle to a set; an instance made from that set takes a
 * slice of a weights pool. The weights buffer has two halves, and the frame parity picks the one
 * that is current for writes and flushes. CPU-side changes are sent on by the flush, so the parity
 * has to be set before it. The system owns its sets, instances and both buffers.
 */
#include "qv/src/engine/rendering/blendshapes.h"

#include <string.h>

#include "qv/src/engine/rendering/geometry_decode.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/thread_context.h"

#define BLENDSHAPES_DATA_NAME "blendshapes_vtx: data"
#define BLENDSHAPES_WEIGHTS_NAME "blendshapes_vtx: weights"

// Delta code q in [-2048, 2047] spans the box: q / 4095 + 2048 / 4095, in single precision.
#define BLENDSHAPES_DELTA_SCALE 0.00024420026f
#define BLENDSHAPES_DELTA_BIAS 0.50012213f

template <typename T>
static T* bs_alloc(Allocator* a, u64 count, b32 zero) {
    // A count of 0 still asks for one element, so the allocator never sees a zero-sized request
    // from here.
    return (T*)a->alloc(a->user, (count ? count : 1) * sizeof(T), 16, zero);
}

BlendshapeSystemDesc blendshapes_desc_defaults(const BlendshapeSystemDesc* desc) {
    // Zero means unset in each field, so a partly filled description works and a capacity of 0
    // can't be requested.
    BlendshapeSystemDesc d = desc ? *desc : BlendshapeSystemDesc{};
    if (!d.max_sets) d.max_sets = 64;
    if (!d.max_instances) d.max_instances = 256;
    if (!d.max_targets) d.max_targets = 4096;
    if (!d.header_words) d.header_words = 65536;
    if (!d.max_deltas) d.max_deltas = 262144;
    return d;
}

BlendshapeSystem* blendshapes_create(const BlendshapeSystemDesc* desc, Allocator* allocator, GpuBuffer neutral) {
    const BlendshapeSystemDesc d = blendshapes_desc_defaults(desc);
    BlendshapeSystem* bs = bs_alloc<BlendshapeSystem>(allocator, 1, 1);
    // The arrays, the pool and later the GPU buffers are given the address of this copy, so the
    // caller's Allocator need not stay alive, but the system must not be moved.
    bs->allocator = *allocator;
    handle_array_init(&bs->sets, sizeof(BlendshapeSet), d.max_sets, 0, &bs->allocator);
    handle_array_init(&bs->instances, sizeof(BlendshapeInstance), d.max_instances, 0, &bs->allocator);
    oa_init(&bs->weights_pool, d.max_targets, d.max_instances, &bs->allocator);
    bs->max_targets = d.max_targets;
    bs->neutral = neutral;
    // Counted in 32-bit words, a delta record being four: the defaults give 65536 + 4 * 262144 =
    // 1114112 words.
    bs->data_words = d.header_words + 4 * d.max_deltas;
    bs->data_max_allocs = d.max_sets;
    return bs;
}

void blendshapes_create_gpu(BlendshapeSystem* bs) {
    if (bs->gpu_created) return;
    GpuStagedBufferDesc dd = {};
    dd.kind = 2;
    dd.stride = 4;
    dd.count = bs->data_words;
    dd.max_allocs = bs->data_max_allocs;
    dd.name = BLENDSHAPES_DATA_NAME;
    dd.allocator = &bs->allocator;
    gpu_staged_buffer_create(&bs->data, &dd);
    GpuStreamBufferDesc wd = {};
    wd.kind = 2;
    wd.stride = 4;
    // Two halves of max_targets weights each, for the current and the previous frame; 8192 words
    // by default.
    wd.count = 2 * bs->max_targets;
    wd.allocator = &bs->allocator;
    wd.name = BLENDSHAPES_WEIGHTS_NAME;
    gpu_stream_buffer_create(&bs->weights, &wd);
    bs->gpu_created = 1;
}

void blendshapes_destroy_gpu(BlendshapeSystem* bs) {
    if (!bs || !bs->gpu_created) return;
    gpu_staged_buffer_destroy(&bs->data);
    gpu_stream_buffer_destroy(&bs->weights);
    bs->gpu_created = 0;
}

void blendshapes_destroy(BlendshapeSystem* bs) {
    if (!bs) return;
    blendshapes_destroy_gpu(bs);
    // Copied out because the last free releases bs, and the allocator stored inside it.
    Allocator a = bs->allocator;
    // An allocator without a free function gets nothing back here; the GPU buffers are already
    // destroyed by then.
    if (!a.free) return;
    // The header tables are reached through the set items, so they go before the array memory.
    for (u32 i = 0; i < bs->sets.count; ++i) a.free(a.user, ((BlendshapeSet*)bs->sets.items)[i].header_offsets);
    if (bs->sets.memory) a.free(a.user, bs->sets.memory);
    if (bs->instances.memory) a.free(a.user, bs->instances.memory);
    a.free(a.user, bs);
}

b32 blendshapes_decode_target_submesh(BlendshapeDelta* out, const BlendshapeTargetSubmesh* target,
                                      Allocator* allocator) {
    const u32 n = target->affected_vertex_count;
    *out = BlendshapeDelta{n, nullptr, nullptr};
    if (n == 0) return 1;
    // A submesh has at most 65536 vertices (16-bit indices): a larger count is a damaged blob, and
    // would have the decode allocate without bound.
    if (n > BLENDSHAPES_MAX_AFFECTED) {
        QV_ERROR("rendering", BLENDSHAPES_MSG_AFFECTED_COUNT, n, BLENDSHAPES_MAX_AFFECTED);
        out->count = 0;
        return 0;
    }
    const void *istream, *dstream;
    if (!geometry_blob_array(&target->compressed_indices, "u8", 1, "blendshapes_decode_target_submesh", "",
                             "compressed_indices", &istream) ||
        !geometry_blob_array(&target->compressed_deltas, "u8", 1, "blendshapes_decode_target_submesh", "",
                             "compressed_deltas", &dstream)) {
        out->count = 0;
        return 0;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    // One buffer serves both streams: the first n codes hold the indices, then all 3n are
    // overwritten with x, y, z codes.
    i16* codes = bs_alloc<i16>(&s.allocator, 3ull * n, 1);
    out->indices = bs_alloc<u16>(allocator, n, 1);
    out->deltas = bs_alloc<vec3>(allocator, n, 1);
    // An empty or failed stream reads as zeros.
    if (!entropy16_decode((const u8*)istream, target->compressed_indices.size, codes, n, allocator))
        memset(codes, 0, (u64)n * 2);
    u16 running = 0;
    // Indices are stored as differences from the one before, summed modulo 65536: codes 5, 3, -2
    // give vertices 5, 8, 6.
    for (u32 i = 0; i < n; ++i) out->indices[i] = running = (u16)(running + (u16)codes[i]);
    if (!entropy16_decode((const u8*)dstream, target->compressed_deltas.size, codes, 3 * n, allocator))
        memset(codes, 0, (u64)n * 6);
    // The box and the deltas are addressed as three consecutive floats, which relies on vec3 being
    // x, y, z without padding.
    const f32* mn = &target->delta_min.x;
    const f32* ext = &target->delta_extent.x;
    // Code -2048 lands on delta_min and 2047 on delta_min + delta_extent, up to rounding. With min
    // -1 and extent 2, code 0 gives about 0.00024, so a zero code is not exactly a zero delta.
    for (u32 i = 0; i < n; ++i) {
        f32* d = &out->deltas[i].x;
        for (u32 c = 0; c < 3; ++c)
            d[c] = mn[c] + ((f32)codes[i * 3 + c] * BLENDSHAPES_DELTA_SCALE + BLENDSHAPES_DELTA_BIAS) * ext[c];
    }
    tctx_temp_end(&s.temp);
    return 1;
}

// The decoded deltas of one target for one submesh, kept with the target index that ends up in the
// records.
struct BsEntry {
    u32 target;
    BlendshapeDelta delta;
};

// Works in two passes: the first decodes every target and counts deltas per vertex, the second
// turns the counts into offsets and puts each delta in its vertex's run. Persistent memory and
// buffer space are taken only after all decoding has succeeded.
u64 blendshapes_add_submesh(BlendshapeSystem* bs, const MeshBlobAsset* mesh, u32* out_offsets) {
    const char* name = blob_string_get(&mesh->name);
    const void *targets_p, *subs_p;
    if (!geometry_blob_array(&mesh->blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget),
                             "blendshapes_add_submesh", name, "blendshape_targets", &targets_p))
        return 0;
    const u32 T = mesh->blendshape_targets.size / sizeof(BlendshapeTarget);
    if (T == 0) return 0;
    // Taken before the submesh array is checked, because the failure path still has to fill S
    // entries of out_offsets.
    const u32 S = mesh->submeshes.size / sizeof(SubMeshBlobAsset);
    if (!geometry_blob_array(&mesh->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset), "blendshapes_add_submesh",
                             name, "submeshes", &subs_p)) {
        for (u32 s = 0; s < S; ++s) out_offsets[s] = BLENDSHAPES_NO_OFFSET;
        return 0;
    }
    const BlendshapeTarget* targets = (const BlendshapeTarget*)targets_p;
    const SubMeshBlobAsset* subs = (const SubMeshBlobAsset*)subs_p;
    blendshapes_create_gpu(bs);
    // A linear search by blob address. No use count is kept, so callers adding the same mesh share
    // one handle, and a single blendshapes_remove_set ends the set for all of them.
    for (u32 i = 0; i < bs->sets.count; ++i) {
        const BlendshapeSet* set = (const BlendshapeSet*)bs->sets.items + i;
        if (set->mesh != mesh) continue;
        memcpy(out_offsets, set->header_offsets, (u64)S * 4);
        const u32 slot = bs->sets.item_slots[i];
        // Rebuilds the handle with the generation in the high 32 bits and the slot in the low:
        // generation 3, slot 5 gives 0x300000005.
        return (u64)bs->sets.slots[slot].generation << 32 | slot;
    }

    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(&bs->allocator));
    Allocator* sa = &s.allocator;
    BsEntry** entries = bs_alloc<BsEntry*>(sa, S, 1);
    u32* entry_counts = bs_alloc<u32>(sa, S, 1);
    u32** counts = bs_alloc<u32*>(sa, S, 1);
    u32* totals = bs_alloc<u32>(sa, S, 1);
    for (u32 k = 0; k < S; ++k) {
        // Left uncleared, as only the first entry_counts[k] entries are read. T entries are enough
        // because a target may add at most one per submesh.
        entries[k] = bs_alloc<BsEntry>(sa, T, 0);
        counts[k] = bs_alloc<u32>(sa, subs[k].vertex_count, 1);
    }
    b32 ok = 1;
    for (u32 t = 0; ok && t < T; ++t) {
        const void* list_p;
        ok = geometry_blob_array(&targets[t].submeshes, "BlendshapeTargetSubmesh", sizeof(BlendshapeTargetSubmesh),
                                 "blendshapes_add_submesh", name, "submeshes", &list_p);
        const u32 m = ok ? targets[t].submeshes.size / sizeof(BlendshapeTargetSubmesh) : 0;
        const BlendshapeTargetSubmesh* list = (const BlendshapeTargetSubmesh*)list_p;
        for (u32 j = 0; ok && j < m; ++j) {
            const u32 k = list[j].submesh_index;
            // Lists for a submesh this mesh does not have are passed over without failing the
            // mesh.
            if (k >= S) continue;
            // Each submesh keeps room for one list per target: a target naming it twice is damaged.
            if (entry_counts[k] && entries[k][entry_counts[k] - 1].target == t) {
                // Targets are visited in ascending order, so looking at the last entry alone is
                // enough to find a repeat.
                QV_ERROR("rendering", BLENDSHAPES_MSG_SUBMESH_TWICE, name, t, k);
                ok = 0;
                break;
            }
            BsEntry* e = &entries[k][entry_counts[k]++];
            e->target = t;
            ok = blendshapes_decode_target_submesh(&e->delta, &list[j], sa);
            for (u32 i = 0; i < e->delta.count; ++i) {
                const u16 v = e->delta.indices[i];
                // Indices beyond the submesh are left out of the counts. The fill pass has to skip
                // exactly the same ones, or a vertex's records would run into its neighbour's.
                if (v >= subs[k].vertex_count) continue;
                ++counts[k][v];
                ++totals[k];
            }
        }
    }
    // Nothing but scratch memory has been taken for this set yet, so ending the scope undoes all
    // of it.
    if (!ok) {
        tctx_temp_end(&s.temp);
        for (u32 k = 0; k < S; ++k) out_offsets[k] = BLENDSHAPES_NO_OFFSET;
        return 0;
    }
    u64 H = 0, D = 0;
    for (u32 k = 0; k < S; ++k)
        if (totals[k]) {
            // One extra header word marks the end of the last vertex's run. Submeshes without
            // deltas add neither headers nor records.
            H += subs[k].vertex_count + 1;
            D += totals[k];
        }
    // All headers come first, then all records. Three vertices with 2, 0 and 1 deltas give H = 4,
    // D = 3 and W = 16.
    const u32 W = (u32)(H + 4 * D);
    BlendshapeSet set = {};
    set.mesh = mesh;
    set.submesh_count = S;
    set.target_count = T;
    set.header_offsets = bs_alloc<u32>(&bs->allocator, S, 1);
    set.data_token = BLENDSHAPES_NO_OFFSET;
    u32 base = 0;
    // A mesh whose targets move no vertex takes no words and keeps the NO_OFFSET token, yet still
    // becomes a set so that instances can have weights.
    if (W) base = gpu_staged_buffer_alloc(&bs->data, W, &set.data_token);
    u32* words = (u32*)gpu_staged_buffer_ptr(&bs->data);
    u32 header = base, records = base + (u32)H;
    for (u32 k = 0; k < S; ++k) {
        if (!totals[k]) {
            set.header_offsets[k] = out_offsets[k] = BLENDSHAPES_NO_OFFSET;
            continue;
        }
        const u32 vc = subs[k].vertex_count;
        // An absolute word index that already includes base, so readers of the buffer add only the
        // vertex number.
        set.header_offsets[k] = out_offsets[k] = header;
        u32* cursor = bs_alloc<u32>(sa, vc, 0);
        u32 run = 0;
        // Runs one past the last vertex to write the end mark. With base 100 and counts 2, 0, 1
        // the headers at 100 to 103 hold 104, 112, 112, 116; vertex 0 has (112 - 104) / 4 = 2
        // records and vertex 1 none.
        for (u32 v = 0; v <= vc; ++v) {
            words[header + v] = records + 4 * run;
            if (v < vc) {
                cursor[v] = run;
                run += counts[k][v];
            }
        }
        // Entries are in target order, so the records of a vertex end up sorted by target.
        for (u32 e = 0; e < entry_counts[k]; ++e) {
            const BsEntry* en = &entries[k][e];
            for (u32 i = 0; i < en->delta.count; ++i) {
                const u16 v = en->delta.indices[i];
                if (v >= vc) continue;
                // The cursor moves on after each record, so the next delta for the same vertex
                // goes right behind it.
                u32* r = words + records + 4 * cursor[v]++;
                r[0] = en->target;
                // The three floats are copied bit for bit into the words after the target index.
                memcpy(r + 1, &en->delta.deltas[i], 12);
            }
        }
        header += vc + 1;
        records += 4 * totals[k];
    }
    // So far only the CPU copy has changed; the range goes out with the next blendshapes_flush.
    if (W) gpu_staged_buffer_mark_dirty(&bs->data, base, W);
    tctx_temp_end(&s.temp);
    return handle_array_add_as(&bs->sets, &set);
}

void blendshapes_remove_set(BlendshapeSystem* bs, u64 handle) {
    BlendshapeSet* set = handle_array_get_as<BlendshapeSet>(&bs->sets, handle);
    if (!set) return;
    if (set->data_token != BLENDSHAPES_NO_OFFSET) gpu_staged_buffer_free(&bs->data, set->data_token);
    if (bs->allocator.free) bs->allocator.free(bs->allocator.user, set->header_offsets);
    // Comes last, because set points into this array and its token and table are needed by the
    // frees above.
    handle_array_remove(&bs->sets, sizeof(BlendshapeSet), handle);
}

u64 blendshapes_instance_create(BlendshapeSystem* bs, u64 set_handle) {
    const BlendshapeSet* set = handle_array_get_as<BlendshapeSet>(&bs->sets, set_handle);
    if (!set) return 0;
    BlendshapeInstance inst = {};
    inst.set = set_handle;
    inst.target_count = set->target_count;
    // The slice is reserved once and used at the same offset in both halves.
    inst.weights = oa_alloc(&bs->weights_pool, set->target_count);
    QV_ASSERT_MSG(inst.weights != OA_NO_SPACE, BLENDSHAPES_MSG_WEIGHTS_OVERFLOW);
    inst.weights_offset = oa_offset(inst.weights);
    if (inst.target_count) {
        ScratchScope s;
        tctx_scratch_begin(&s, allocator_get_arena(&bs->allocator));
        f32* zeros = bs_alloc<f32>(&s.allocator, inst.target_count, 1);
        gpu_stream_buffer_write(&bs->weights, inst.weights_offset, zeros, inst.target_count);
        // The same slots in the second half: offset 10 with the default 4096 targets is slot 4106.
        // Without this, a new instance could show weights left by a released one.
        gpu_stream_buffer_write(&bs->weights, inst.weights_offset + bs->max_targets, zeros, inst.target_count);
        tctx_temp_end(&s.temp);
    }
    return handle_array_add_as(&bs->instances, &inst);
}

void blendshapes_instance_release(BlendshapeSystem* bs, u64 handle) {
    BlendshapeInstance* inst = handle_array_get_as<BlendshapeInstance>(&bs->instances, handle);
    if (!inst) return;
    // The slice is given back while inst still points at a live array item.
    oa_free(&bs->weights_pool, inst->weights);
    handle_array_remove(&bs->instances, sizeof(BlendshapeInstance), handle);
}

void blendshapes_set_weights(BlendshapeSystem* bs, u64 handle, const f32* weights, u32 count) {
    BlendshapeInstance* inst = handle_array_get_as<BlendshapeInstance>(&bs->instances, handle);
    if (!inst) return;
    QV_ASSERT_MSG(count == inst->target_count, BLENDSHAPES_MSG_WEIGHT_COUNT, count, inst->target_count);
    // Only the half chosen by the latest parity is written; the other keeps its values. Parity 1,
    // 4096 targets and offset 10 start at slot 4106.
    gpu_stream_buffer_write(&bs->weights, bs->parity * bs->max_targets + inst->weights_offset, weights, count);
}

void blendshapes_instance_mark_dirty(BlendshapeSystem* bs, u64 handle) {
    BlendshapeInstance* inst = handle_array_get_as<BlendshapeInstance>(&bs->instances, handle);
    // blendshapes_set_weights does not raise this flag. It makes the next flush mark the
    // instance's whole slice.
    if (inst) inst->dirty = 1;
}

// Only the lowest bit counts, so consecutive frames swap halves: frame 6 uses the first, frame 7
// the second.
void blendshapes_set_frame_parity(BlendshapeSystem* bs, u64 frame_counter) { bs->parity = (u32)(frame_counter & 1); }

void blendshapes_flush(BlendshapeSystem* bs) {
    if (!bs->gpu_created) return;
    gpu_staged_buffer_flush(&bs->data);
    for (u32 i = 0; i < bs->instances.count; ++i) {
        BlendshapeInstance* inst = (BlendshapeInstance*)bs->instances.items + i;
        if (!inst->dirty) continue;
        // Marking has to come before the stream flush below. The flag is then cleared, so one mark
        // covers only the half that is current now.
        gpu_stream_buffer_mark_dirty(&bs->weights, bs->parity * bs->max_targets + inst->weights_offset,
                                     inst->target_count);
        inst->dirty = 0;
    }
    gpu_stream_buffer_flush(&bs->weights);
}

u32 blendshapes_target_count(const BlendshapeSystem* bs, u64 set) {
    const BlendshapeSet* s = handle_array_get_as<BlendshapeSet>(&bs->sets, set);
    return s ? s->target_count : 0;
}

u32 blendshapes_weight_offset(const BlendshapeSystem* bs, u64 instance) {
    const BlendshapeInstance* i = handle_array_get_as<BlendshapeInstance>(&bs->instances, instance);
    // Relative to the start of a half; add the current or previous base for the slot in the
    // buffer. As 0 can also be a real offset, it does not prove the handle stale.
    return i ? i->weights_offset : 0;
}

GpuBuffer blendshapes_data_buffer(BlendshapeSystem* bs) {
    // Until the buffers exist, and again after they are destroyed, the neutral buffer stands in,
    // so there is something to bind.
    return bs->gpu_created ? gpu_staged_buffer_handle(&bs->data) : bs->neutral;
}
GpuBuffer blendshapes_weights_buffer(BlendshapeSystem* bs) {
    return bs->gpu_created ? gpu_stream_buffer_handle(&bs->weights) : bs->neutral;
}
GpuStreamBuffer* blendshapes_weights_stream(BlendshapeSystem* bs) { return bs->gpu_created ? &bs->weights : nullptr; }
u32 blendshapes_current_base(const BlendshapeSystem* bs) { return bs->parity * bs->max_targets; }
// The half not being written this frame: with 4096 targets, parity 1 gives current base 4096 and
// previous base 0.
u32 blendshapes_previous_base(const BlendshapeSystem* bs) { return (1 - bs->parity) * bs->max_targets; }
