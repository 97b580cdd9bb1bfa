// Per-block level selection of a splat scene and its workgroup map.
#include "qv/src/engine/rendering/features/splat_lod.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/thread_context.h"

// Turns a camera view into the list of record groups to draw, working from the level table and the
// chunk boxes. splat_lod_select first measures every block (box, visibility, distance, coverage),
// because the budget search after it reads those results for all blocks at once. The level it
// finds passes through per-block state that SplatLodState keeps between frames, is made coarser if
// the drawn total is still too large, and ends as workgroup entries. splat_lod_set_table has to
// run again whenever the table changes, since the remembered levels are indexed by block.
#define TAG "rendering"

// 16385 is 2 × 8192 + 1: a fading block puts two ranges into the map, and each range can end in
// one partly filled entry. For 1000 splats this gives 1255 / 256 = 4, so 16389 entries.
u32 splat_lod_map_capacity(u32 max_visible) { return (u32)(((u64)max_visible + 255) / 256 + 16385); }

// Keeps both pointers without copying, so the table and the bounds must outlive the selections
// that use them.
void splat_lod_set_table(SplatLodState* s, const SplatLodRange* table, u32 block_count, u32 level_count,
                         const f32* chunk_bounds) {
    QV_ASSERT_MSG(!table || block_count <= SPLAT_MAX_BLOCKS, "splat lod: % blocks exceeds cap %", block_count,
                  SPLAT_MAX_BLOCKS);
    s->table = table;
    s->block_count = table ? block_count : 0;
    s->level_count = table ? level_count : 0;
    s->chunk_bounds = chunk_bounds;
    s->threshold = 0.0f;
    const u32 n = block_count < SPLAT_MAX_BLOCKS ? block_count : SPLAT_MAX_BLOCKS;
    memset(s->stored, 0, n);
    memset(s->counter, 0, n);
    memset(s->previous, 0, n);
    memset(s->fade, 0, n);
}

namespace {

struct BlockInfo {
    f32 distance;  // to the nearest point of the box, at least 0.05
    u8 coverage;
    u8 visible;
    // Starts as the stored level; the budget step may coarsen it for this frame without changing
    // the stored one.
    u8 drawn;
    u8 keep;  // within max_visible
};

u32 count_at(const SplatLodState* s, u32 b, u32 level) { return s->table[b * s->level_count + level].count; }

// The level rises by one each time the scaled distance passes another factor of three. With
// threshold 1 and a scaled distance of 10, the steps 3 and 9 are passed and 27 is not, which gives
// level 2. A smaller threshold therefore means coarser levels.
u32 distance_level(const SplatLodState* s, f32 n_scale, f32 distance, f32 threshold) {
    u32 m = 0;
    f32 step = threshold * 3.0f;
    while (m + 1 < s->level_count && n_scale * distance >= step) {
        ++m;
        step *= 3.0f;
    }
    return m;
}

// Entry j pairs 256 records with chunk chunk_base + j, so a range has to start on a chunk
// boundary. 600 records give entries of 256, 256 and 88; a count of 0 adds nothing.
u32 put_range(const SplatLodRange& r, u32 count, f32 weight, SplatWorkgroupEntry* map, u32 n, u32 capacity) {
    const u32 entries = (count + 255) / 256;
    QV_ASSERT_MSG(n + entries <= capacity, SPLAT_LOD_MSG_MAP_OVERFLOW, n + entries, capacity);
    for (u32 j = 0; j < entries; ++j) {
        const u32 rest = count - 256 * j;
        map[n++] = {r.record_base + 256 * j, rest < 256 ? rest : 256u, weight, r.chunk_base + j};
    }
    return n;
}

}  // namespace

u32 splat_lod_select(SplatLodState* s, const mat4* mvp, vec3 cam, f32 focal, f32 render_height,
                     SplatWorkgroupEntry* map, u32 capacity) {
    const u32 max_visible = s->max_visible;
    u32 n = 0;
    if (!s->table) {
        u32 count = s->draw_count;
        if (max_visible && count > max_visible) {
            if (!s->over_max_visible_warned) QV_WARN(TAG, SPLAT_LOD_MSG_OVER_MAX_VISIBLE, count, max_visible);
            s->over_max_visible_warned = 1;
            count = max_visible;
        }
        n = put_range(SplatLodRange{0, 0, count}, count, 1.0f, map, 0, capacity);
        s->selected = count;
        // The map never has zero entries: an empty selection yields one zeroed entry, whose
        // record_count of 0 draws nothing.
        if (n == 0) {
            QV_ASSERT_MSG(capacity > 0, SPLAT_LOD_MSG_MAP_OVERFLOW, 1u, capacity);
            map[0] = {};
            n = 1;
        }
        return n;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const u32 blocks = s->block_count, levels = s->level_count;
    BlockInfo* info = (BlockInfo*)scratch.allocator.alloc(scratch.allocator.user, (u64)blocks * sizeof(BlockInfo) + 1, 16, 1);

    // Frustum planes from the rows of the matrix.
    const f32* m = mvp->m;
    f32 planes[6][4];
    for (u32 p = 0; p < 6; ++p) {
        const u32 row = p / 2;
        const f32 sign = (p & 1) ? -1.0f : 1.0f;
        // Each plane is the fourth matrix row plus or minus one of the first three; in
        // column-major storage, element k of a row is m[k * 4 + row].
        for (u32 k = 0; k < 4; ++k) planes[p][k] = m[k * 4 + 3] + sign * m[k * 4 + row];
        const f32 len = sqrtf(planes[p][0] * planes[p][0] + planes[p][1] * planes[p][1] + planes[p][2] * planes[p][2]);
        // A plane without a direction becomes all zeros, so its distance is 0 and it culls no
        // block.
        if (len < 1.1754944e-38f) {
            memset(planes[p], 0, sizeof planes[p]);
        } else {
            for (f32& v : planes[p]) v /= len;
        }
    }
    const f32 c[3] = {cam.x, cam.y, cam.z};
    f32 largest_l = 0.0f;
    for (u32 b = 0; b < blocks; ++b) {
        const SplatLodRange& r0 = s->table[b * levels];
        f32 lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        const u32 chunks = (r0.count + 255) / 256;
        // A block with no records at level 0 still reads one chunk box; otherwise lo and hi would
        // stay infinite.
        for (u32 k = 0; k < (chunks ? chunks : 1); ++k) {
            const f32* cb = s->chunk_bounds + 6 * (u64)(r0.chunk_base + k);
            for (u32 a = 0; a < 3; ++a) {
                lo[a] = fminf(lo[a], cb[a]);
                hi[a] = fmaxf(hi[a], cb[3 + a]);
            }
        }
        const f32 diag = sqrtf((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                               (hi[2] - lo[2]) * (hi[2] - lo[2]));
        const f32 pad = 0.075f * diag + 0.5f;
        b32 visible = 1;
        for (const auto& pl : planes) {
            f32 dist = pl[3];
            // Takes the padded box corner farthest along the plane normal. If even that corner is
            // behind the plane, the whole box is outside.
            for (u32 a = 0; a < 3; ++a) dist += pl[a] * (pl[a] >= 0.0f ? hi[a] + pad : lo[a] - pad);
            if (dist < 0.0f) visible = 0;
        }
        f32 near2 = 0.0f, centre2 = 0.0f;
        for (u32 a = 0; a < 3; ++a) {
            const f32 d = c[a] < lo[a] ? lo[a] - c[a] : c[a] > hi[a] ? c[a] - hi[a] : 0.0f;
            near2 += d * d;
            const f32 e = c[a] - 0.5f * (lo[a] + hi[a]);
            centre2 += e * e;
        }
        BlockInfo& bi = info[b];
        bi.visible = (u8)visible;
        bi.distance = fmaxf(sqrtf(near2), 0.05f);
        const f32 half = 0.5f * diag;
        const f32 sz = half * focal / fmaxf(sqrtf(centre2) - half, 0.05f);
        const f32 area = 3.14159265f * sz * sz;
        u32 coverage = 0;
        // Picks the coarsest level that still has two splats per covered pixel, stopping at the
        // first that falls short. A projected radius of 100 pixels covers about 31416, so a level
        // needs about 62832 splats.
        for (u32 k = 1; k < levels && (f32)count_at(s, b, k) / fmaxf(area, 1.0f) >= 2.0f; ++k) coverage = k;
        bi.coverage = (u8)coverage;
        if (visible) largest_l = fmaxf(largest_l, bi.distance);
    }

    // Budget search.
    const f32 n_scale = 1.2071067f * render_height / fmaxf(focal, 0.001f);
    // A threshold of 0 switches the distance rule off and leaves coverage alone; it does not mean
    // the coarsest levels.
    auto level_for = [&](u32 b, f32 t) {
        const u32 d = t > 0.0f ? distance_level(s, n_scale, info[b].distance, t) : 0;
        return d > info[b].coverage ? d : (u32)info[b].coverage;
    };
    auto sum_at = [&](f32 t) {
        u64 sum = 0;
        for (u32 b = 0; b < blocks; ++b)
            if (info[b].visible) sum += count_at(s, b, level_for(b, t));
        return sum;
    };
    s->threshold = 0.0f;
    if (s->budget && sum_at(0.0f) > s->budget) {
        // At the upper end the scaled distance of every visible block is below the first step, so
        // the bisection starts with the distance rule having no effect there.
        f32 low = 0.05f, high = 2.0f * n_scale * fmaxf(1.0f, largest_l);
        for (u32 i = 0; i < 24; ++i) {
            const f32 t = 0.5f * (low + high);
            if (sum_at(t) > s->budget) high = t;
            else low = t;
        }
        // low is the side that met the budget, unless even 0.05 was too much; the enforcement
        // below deals with that case.
        s->threshold = low;
    }

    // Targets and hysteresis.
    for (u32 b = 0; b < blocks; ++b) {
        if (info[b].visible) {
            // An empty target level falls back to the next finer one that has records, so the
            // block does not disappear.
            u32 target = level_for(b, s->threshold);
            while (target > 0 && count_at(s, b, target) == 0) --target;
            if (target == s->stored[b]) {
                // A change needs four visible frames in a row whose target differs from the stored
                // level; one matching frame starts the count again.
                s->counter[b] = 0;
            } else if (++s->counter[b] > 3) {
                s->previous[b] = s->stored[b];
                s->stored[b] = (u8)target;
                s->fade[b] = SPLAT_LOD_FADE_FRAMES;
                s->counter[b] = 0;
            }
        }
        // Runs in the frame that starts the fade too, so the first weight is (8 - 7) / 8 = 0.125
        // and the last is 0.875.
        if (s->fade[b] > 0) --s->fade[b];
        if (!info[b].visible) s->fade[b] = 0;
        info[b].drawn = s->stored[b];
    }

    // Budget enforcement on the drawn levels.
    auto drawn_sum = [&]() {
        u64 sum = 0;
        for (u32 b = 0; b < blocks; ++b) {
            if (!info[b].visible) continue;
            sum += count_at(s, b, info[b].drawn);
            if (s->fade[b]) sum += count_at(s, b, s->previous[b]);
        }
        return sum;
    };
    if (s->budget) {
        // The total can exceed the budget although the targets fit, because hysteresis holds old
        // levels and a fading block counts twice.
        u64 sum = drawn_sum();
        if (sum > s->budget) {
            u8* bucket = (u8*)scratch.allocator.alloc(scratch.allocator.user, blocks + 1, 16, 0);
            const f32 lmax = fmaxf(largest_l, 1e-6f);
            for (u32 b = 0; b < blocks; ++b) {
                // The square root gives near distances more buckets: a quarter of the largest
                // distance lands in bucket 16, the largest in 31.
                const i32 k = (i32)(32.0f * sqrtf(info[b].distance / lmax));
                bucket[b] = (u8)(k > 31 ? 31 : k < 0 ? 0 : k);
            }
            // Round 0 leaves fading blocks alone. Round 1 ends the fades, which frees their
            // previous levels, and then coarsens any visible block.
            for (u32 round = 0; round < 2 && sum > s->budget; ++round) {
                if (round == 1) {
                    for (u32 b = 0; b < blocks; ++b)
                        if (info[b].visible && s->fade[b]) {
                            sum -= count_at(s, b, s->previous[b]);
                            s->fade[b] = 0;
                        }
                }
                // Each pass coarsens a block by at most one level, farthest buckets first, so
                // detail is lost evenly before a block drops twice.
                for (u32 pass = 0; pass + 1 < levels && sum > s->budget; ++pass)
                    for (i32 k = 31; k >= 0 && sum > s->budget; --k)
                        for (u32 b = 0; b < blocks && sum > s->budget; ++b) {
                            if (!info[b].visible || bucket[b] != k || s->fade[b] || info[b].drawn + 1u >= levels) continue;
                            sum -= count_at(s, b, info[b].drawn);
                            ++info[b].drawn;
                            sum += count_at(s, b, info[b].drawn);
                        }
            }
        }
    }

    // max_visible: keep the nearest blocks that fit, warn once.
    for (u32 b = 0; b < blocks; ++b) info[b].keep = info[b].visible;
    {
        const u64 sum = drawn_sum();
        if (max_visible && sum > max_visible) {
            if (!s->over_max_visible_warned) QV_WARN(TAG, SPLAT_LOD_MSG_OVER_MAX_VISIBLE, sum, max_visible);
            s->over_max_visible_warned = 1;
            u32* order = (u32*)scratch.allocator.alloc(scratch.allocator.user, (u64)blocks * 4 + 4, 16, 0);
            u32 nv = 0;
            for (u32 b = 0; b < blocks; ++b)
                if (info[b].visible) order[nv++] = b;
            // Insertion by distance, index order on ties (stable).
            for (u32 i = 1; i < nv; ++i) {
                const u32 v = order[i];
                u32 j = i;
                while (j > 0 && info[order[j - 1]].distance > info[v].distance) {
                    order[j] = order[j - 1];
                    --j;
                }
                order[j] = v;
            }
            u64 total = 0;
            for (u32 i = 0; i < nv; ++i) {
                const u32 b = order[i];
                u64 c2 = count_at(s, b, info[b].drawn) + (s->fade[b] ? count_at(s, b, s->previous[b]) : 0);
                // The first block that does not fit ends the list, even if a later one would. With
                // a limit of 1000 and counts 600, 500 and 100, only the first is kept.
                if (total + c2 > max_visible) {
                    for (u32 k = i; k < nv; ++k) info[order[k]].keep = 0;
                    break;
                }
                total += c2;
            }
        }
    }

    // The map.
    u64 selected = 0;
    for (u32 b = 0; b < blocks; ++b) {
        if (!info[b].keep) continue;
        const u32 level = info[b].drawn > s->min_level ? info[b].drawn : s->min_level;
        const u32 lv = level < levels ? level : levels - 1;
        const SplatLodRange& r = s->table[b * levels + lv];
        if (s->fade[b]) {
            // The new level gets w and the previous one 1 - w, so the two weights sum to 1
            // throughout the fade.
            const f32 w = (f32)(SPLAT_LOD_FADE_FRAMES - s->fade[b]) * 0.125f;
            n = put_range(r, r.count, w, map, n, capacity);
            const u32 pl0 = s->previous[b] > s->min_level ? s->previous[b] : s->min_level;
            const u32 pl = pl0 < levels ? pl0 : levels - 1;
            const SplatLodRange& pr = s->table[b * levels + pl];
            n = put_range(pr, pr.count, 1.0f - w, map, n, capacity);
            selected += r.count + pr.count;
        } else {
            n = put_range(r, r.count, 1.0f, map, n, capacity);
            selected += r.count;
        }
    }
    s->selected = (u32)selected;
    if (n == 0) {
        QV_ASSERT_MSG(capacity > 0, SPLAT_LOD_MSG_MAP_OVERFLOW, 1u, capacity);
        map[0] = {};
        n = 1;
    }
    // info, bucket and order live in this scratch memory and are invalid from here on.
    tctx_temp_end(&scratch.temp);
    return n;
}
