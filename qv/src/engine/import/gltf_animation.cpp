// Animation import: every glTF animation resampled on a uniform grid against the clip rig and
// compressed into one clip blob.
#include <math.h>
#include <string.h>

#include "qv/src/engine/import/anim_clip.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

// Turns glTF key tracks into evenly spaced samples for each rig joint and hands them to the clip
// compressor. Both entry points build the rig once, read an animation's channels into scratch
// memory, call gltf_import_sample_clip, then clear the channel arrays before that memory is
// rewound. The sampler fills translation, rotation and scale rows from a matching channel, or from
// the rest pose when there is none. The list importer keeps its blobs and names in the caller's
// allocator, while the file variant writes one blob to disk from scratch.
static const f32* key_value(const GltfChannel* ch, u32 c, u32 i) {
    // A cubic spline key stores in-tangent, value and out-tangent, so the value is the middle
    // element. With c = 3, key 2 starts at (6 + 1) * 3 = 21, against 6 for the other modes.
    u64 at = ch->interpolation == GLTF_INTERP_CUBICSPLINE ? ((u64)3 * i + 1) * c : (u64)i * c;
    // A key past the end of a short value array gives null, which the sampler turns into zeros.
    return at + c <= ch->values.count ? ch->values.data + at : nullptr;
}

void gltf_channel_sample(const GltfChannel* ch, u32 c, f32 t, f32* out) {
    u32 K = ch->times.count;
    const f32* T = ch->times.data;
    const f32* v = nullptr;
    if (K == 0) {
        for (u32 i = 0; i < c; ++i) out[i] = 0.0f;
        return;
    }
    if (t <= T[0]) v = key_value(ch, c, 0);
    else if (t >= T[K - 1]) v = key_value(ch, c, K - 1);
    // Times outside the keys hold the end value. The time tests are repeated so that a null end
    // key returns zeros here and does not reach the search.
    if (v || t <= T[0] || t >= T[K - 1]) {
        for (u32 i = 0; i < c; ++i) out[i] = v ? v[i] : 0.0f;
        return;
    }
    u32 lo = 0, hi = K - 1;
    // Keeps T[lo] <= t < T[hi] while halving the gap, so lo and hi end as neighbouring keys.
    while (hi - lo > 1) {
        u32 mid = (lo + hi) / 2;
        if (t >= T[mid]) lo = mid;
        else hi = mid;
    }
    f32 f = T[hi] > T[lo] ? (t - T[lo]) / (T[hi] - T[lo]) : 0.0f;
    const f32* a = key_value(ch, c, lo);
    const f32* b = key_value(ch, c, hi);
    if (!a || !b) {
        for (u32 i = 0; i < c; ++i) out[i] = 0.0f;
        return;
    }
    if (c == 4) {
        f32 dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        // q and -q are the same rotation, so b is negated when the dot product is negative, to
        // blend along the shorter arc. Halfway from (0,0,0,1) to (0,0,0,-1) this gives w = 0.5 +
        // 0.5 = 1, where a plain blend would cancel to zero.
        f32 sb = dot >= 0.0f ? f : -f;
        f32 len2 = 0.0f;
        for (u32 i = 0; i < 4; ++i) {
            out[i] = a[i] * (1.0f - f) + b[i] * sb;
            len2 += out[i] * out[i];
        }
        f32 len = sqrtf(len2);
        // The blend is shorter than unit length between different rotations, so it is normalized;
        // a zero sum becomes the identity rotation.
        if (len > 0.0f) {
            for (u32 i = 0; i < 4; ++i) out[i] /= len;
        } else {
            out[0] = out[1] = out[2] = 0.0f;
            out[3] = 1.0f;
        }
        return;
    }
    for (u32 i = 0; i < c; ++i) out[i] = a[i] + (b[i] - a[i]) * f;
}

void gltf_import_sample_clip(const GltfImport* imp, const GltfAnimation* an, const GltfImportRig* rig,
                             f32 translation_scale, Allocator* allocator, void** out_blob, u32* out_size) {
    const GltfDocument* d = &imp->document;
    // The grid takes the largest key count and the latest key time over all channels that have
    // keys, even those whose node is not in the rig. N starts at 1, so an animation without keys
    // still gives one sample.
    u32 N = 1;
    f32 D = 0.0f;
    for (u32 c = 0; c < an->channel_count; ++c) {
        const GltfChannel* ch = &an->channels[c];
        if (!ch->times.count) continue;
        if (ch->times.count > N) N = ch->times.count;
        if (ch->times.data[ch->times.count - 1] > D) D = ch->times.data[ch->times.count - 1];
    }
    u32 J = rig->count;
    ScratchScope sc;
    // The caller's arena is passed as the one to avoid, because the blob is allocated there while
    // this scratch is still open.
    tctx_scratch_begin(&sc, allocator_get_arena(allocator));
    Allocator* a = &sc.allocator;
    vec4* samples = (vec4*)a->alloc(a->user, ((u64)3 * J * N + 1) * sizeof(vec4), 16, 1);
    const char** names = (const char**)a->alloc(a->user, ((u64)J + 1) * sizeof(char*), 8, 1);
    for (u32 j = 0; j < J; ++j) {
        u32 g = rig->node[j];
        for (u32 k = 0; k < 3; ++k) {
            const GltfChannel* src = nullptr;
            // The first channel with keys for this node and path wins. The path's numeric value is
            // compared with k, so its order must stay translation, rotation, scale.
            for (u32 c = 0; c < an->channel_count && !src; ++c) {
                const GltfChannel* ch = &an->channels[c];
                if (ch->node == g && (u32)ch->path == k && ch->times.count) src = ch;
            }
            // Rows follow the AnimClipSource layout: with N = 5, joint 1's rotation starts at (3 +
            // 1) * 5 = 20.
            vec4* row = samples + ((u64)3 * j + k) * N;
            const GltfRigPose* rest = &rig->rest[j];
            for (u32 s = 0; s < N; ++s) {
                f32 v[4] = {0, 0, 0, 0};
                if (src) {
                    // Spreads N samples over 0 to D with both ends included: N = 5 and D = 2 give
                    // 0, 0.5, 1, 1.5, 2. A single sample sits at 0, which avoids dividing by zero.
                    f32 t = N > 1 ? (f32)s * D / (f32)(N - 1) : 0.0f;
                    gltf_channel_sample(src, k == 1 ? 4 : 3, t, v);
                    // Only channel translations are scaled; the rest pose is used just as the rig
                    // holds it.
                    if (k == 0 && translation_scale != 1.0f)
                        for (u32 i = 0; i < 3; ++i) v[i] *= translation_scale;
                } else if (k == 0) {
                    v[0] = rest->translation.x, v[1] = rest->translation.y, v[2] = rest->translation.z;
                } else if (k == 1) {
                    v[0] = rest->rotation.x, v[1] = rest->rotation.y, v[2] = rest->rotation.z, v[3] = rest->rotation.w;
                } else {
                    v[0] = v[1] = v[2] = rest->scale;
                }
                // The compressor requires w >= 0, and negating all four components leaves the
                // rotation unchanged.
                if (k == 1 && v[3] < 0.0f)
                    for (u32 i = 0; i < 4; ++i) v[i] = -v[i];
                row[s] = {v[0], v[1], v[2], v[3]};
            }
        }
        names[j] = g < d->node_count ? d->nodes[g].name : nullptr;
    }
    AnimClipSource source = {};
    source.joint_count = J;
    source.sample_count = N;
    source.duration = D;
    source.samples = samples;
    source.parents = rig->parent;
    source.names = names;
    source.error_threshold = 0.0f;
    // The blob comes from the caller's allocator, so it outlives the scratch scope closed next.
    anim_clip_compress(&source, allocator, out_blob, out_size);
    tctx_temp_end(&sc.temp);
}

static f32 translation_scale(const GltfImport* imp) { return imp->scale > 0.0f ? imp->scale : 1.0f; }

// Only drops the references and frees nothing. It must run before the arena holding the arrays is
// rewound, or the document would keep dangling pointers.
void gltf_import_forget_channels(GltfDocument* d, u32 a) {
    for (u32 c = 0; c < d->animations[a].channel_count; ++c) {
        d->animations[a].channels[c].times = {};
        d->animations[a].channels[c].values = {};
    }
}

// A document without animations succeeds with an empty list. On an unreadable animation the result
// is 0, and out still holds the clips finished before it.
b32 gltf_import_animations(GltfImport* imp, Allocator* allocator, GltfImportList<GltfImportAnimation>* out) {
    GltfDocument* d = &imp->document;
    *out = {};
    out->allocator = allocator;
    if (!d->animation_count) return 1;
    if (d->skin_count) {
        u32 J = 0;
        if (!gltf_import_skins_unified(imp, &J)) {
            gltf_import_fail(imp, allocator, GLTF_IMPORT_REASON_NOT_UNIFIED);
            return 0;
        }
    }
    out->capacity = d->animation_count;
    out->items = (GltfImportAnimation*)allocator->alloc(allocator->user,
                                                        (u64)d->animation_count * sizeof(GltfImportAnimation), 8, 1);
    ScratchScope rs;
    tctx_scratch_begin(&rs, allocator_get_arena(allocator));
    GltfImportRig rig;
    gltf_import_build_rig(imp, imp->name, &rs.allocator, &rig);
    char** names = (char**)rs.allocator.alloc(rs.allocator.user, ((u64)d->animation_count + 1) * sizeof(char*), 8, 0);
    // Names are settled before the per-animation scopes open, since their buffers share the arena
    // those scopes rewind.
    for (u32 i = 0; i < d->animation_count; ++i) {
        names[i] = (char*)rs.allocator.alloc(rs.allocator.user, GLTF_MATERIAL_NAME_CAPACITY, 1, 0);
        gltf_import_safe_file_name(names[i], d->animations[i].name ? d->animations[i].name : "animation");
        gltf_import_make_unique_name(names, i, "animation");
    }
    for (u32 i = 0; i < d->animation_count; ++i) {
        TempScope ts;
        // Rewinding after each animation keeps the key data of just one in memory at a time; the
        // rig and names lie below this mark and survive.
        arena_temp_begin(&ts, rs.temp.arena);
        if (!gltf_read_animation(d, i, &rs.allocator)) {
            gltf_import_forget_channels(d, i);
            arena_temp_end(&ts);
            gltf_import_fail(imp, allocator, string_formatf(allocator, GLTF_IMPORT_REASON_ANIMATION_UNREADABLE, i).value);
            tctx_temp_end(&rs.temp);
            return 0;
        }
        GltfImportAnimation* item = &out->items[out->count];
        gltf_import_sample_clip(imp, &d->animations[i], &rig, translation_scale(imp), allocator, &item->bytes,
                                &item->size);
        // The name is copied with its terminator into the caller's allocator, because names[i]
        // dies with the scratch scope.
        u64 len = strlen(names[i]);
        char* name = (char*)allocator->alloc(allocator->user, len + 1, 1, 0);
        memcpy(name, names[i], len + 1);
        item->name = name;
        ++out->count;
        gltf_import_forget_channels(d, i);
        arena_temp_end(&ts);
    }
    tctx_temp_end(&rs.temp);
    return 1;
}

// Returns 0 for an index out of range, skins that are not unified, unreadable channels or a failed
// write, and sets no failure reason itself.
b32 gltf_import_animation_to_file(GltfImport* imp, u32 animation, const char* output_path) {
    GltfDocument* d = &imp->document;
    if (animation >= d->animation_count) return 0;
    u32 J = 0;
    if (d->skin_count && !gltf_import_skins_unified(imp, &J)) return 0;
    ScratchScope first, second;
    tctx_scratch_begin(&first, nullptr);
    // The second scratch avoids the first one's arena, so the rig stays apart from the channel
    // data and the blob.
    tctx_scratch_begin(&second, first.temp.arena);
    GltfImportRig rig;
    gltf_import_build_rig(imp, "animation", &first.allocator, &rig);
    b32 ok = 0;
    if (gltf_read_animation(d, animation, &second.allocator)) {
        void* blob = nullptr;
        u32 size = 0;
        gltf_import_sample_clip(imp, &d->animations[animation], &rig, translation_scale(imp), &second.allocator,
                                &blob, &size);
        ok = os_write_file(output_path, blob, size);
    }
    // Runs after a failed read too, as some channels may already point into the second scratch.
    gltf_import_forget_channels(d, animation);
    tctx_temp_end(&second.temp);
    tctx_temp_end(&first.temp);
    return ok;
}
