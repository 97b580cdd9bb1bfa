// Grass fields on camera rings: fields, ring grids, snapping and visible-tile selection; kinds,
// their scatter passes, blade stages and draws through the "grass" feature.
#include "qv/src/engine/rendering/features/grass.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/geometry_decode.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/thread_context.h"

static void* grass_alloc(GrassSystem* g, u64 size) { return g->allocator.alloc(g->allocator.user, size, 16, 1); }
// An allocator without a free function is allowed, in which case nothing is given back here. Null
// pointers are skipped, so teardown code can pass members that were not filled.
static void grass_free(GrassSystem* g, void* p) {
    if (p && g->allocator.free) g->allocator.free(g->allocator.user, p);
}

static GpuBuffer static_buffer(u32 kind, u32 bytes, u32 stride, const void* data, const char* label) {
    GpuBufferDesc d = {};
    d.kind = kind;
    d.usage = GPU_BUFFER_STATIC;
    d.size = bytes;
    d.stride = stride;
    d.data = data;
    d.label = label;
    return gpu_make_buffer(&d);
}

// Zero or missing settings fall back to 4 fields, 4096 tile records and a lattice of 1. Counters
// such as field_count are read later without being set here, so the block must arrive zeroed.
// Without an initialised GPU the buffers stay unset and tile selection still works on the CPU,
// which is why later code tests their ids.
GrassSystem* grass_system_create(const Allocator* allocator, const GrassSystemDesc* desc) {
    const GrassSystemDesc d = desc ? *desc : GrassSystemDesc{};
    GrassSystem* g = (GrassSystem*)allocator->alloc(allocator->user, sizeof(GrassSystem), 16, 1);
    g->allocator = *allocator;
    g->field_capacity = d.max_fields ? d.max_fields : 4u;
    g->fields = (GrassField**)grass_alloc(g, sizeof(GrassField*) * g->field_capacity);
    g->max_visible_tiles = d.max_visible_tiles_per_frame ? d.max_visible_tiles_per_frame : 4096u;
    g->lattice_size = d.lattice_size > 0.0f ? d.lattice_size : 1.0f;
    g->records = (GrassTileRecord*)grass_alloc(g, sizeof(GrassTileRecord) * g->max_visible_tiles);
    g->far_lod = 1;
    g->density_scale = g->distance_scale = 1.0f;
    if (gpu_is_initialized()) {
        // Seven vertices make five triangles: two quads stacked up the blade and one closing tip.
        static const u16 strip[GRASS_BLADE_INDEX_COUNT] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 5, 6};
        g->blade_indices = static_buffer(1, sizeof strip, 2, strip, "grass: blade indices");
        GpuStreamBufferDesc sd = {};
        sd.kind = 3;
        sd.stride = sizeof(GrassTileRecord);
        sd.count = g->max_visible_tiles;
        sd.allocator = &g->allocator;
        sd.name = "grass: visible tiles";
        gpu_stream_buffer_create(&g->tile_buffer, &sd);
        const u32 zero = 0;
        g->zero = gpu_make_texture_rgba8(1, 1, &zero, 0);
    }
    return g;
}

static void kinds_free(GrassSystem* g, GrassField* f);
static void update_kinds(GrassSystem* g, GrassField* f);

// Frees the field's memory and its GPU objects but leaves its slot in g->fields as it was, so a
// caller that keeps the system alive has to clear the slot itself.
static void field_free(GrassSystem* g, GrassField* f) {
    kinds_free(g, f);
    for (u32 r = 0; r < f->desc.ring_count; ++r) {
        grass_free(g, f->rings[r].local_origins);
        grass_free(g, f->rings[r].world_origins);
    }
    grass_free(g, f->visible);
    grass_free(g, f);
}

void grass_system_destroy(GrassSystem* g) {
    if (!g) return;
    for (u32 i = 0; i < g->field_count; ++i)
        if (g->fields[i]) field_free(g, g->fields[i]);
    grass_free(g, g->fields);
    grass_free(g, g->records);
    if (g->blade_indices.id) gpu_destroy_buffer(g->blade_indices);
    if (g->tile_buffer.gpu.id) gpu_stream_buffer_destroy(&g->tile_buffer);
    if (g->blade_scatter_made && g->blade_scatter.id) gpu_destroy_compute_pipeline(g->blade_scatter);
    if (g->mesh_scatter_made && g->mesh_scatter.id) gpu_destroy_compute_pipeline(g->mesh_scatter);
    if (g->white.generation) gpu_destroy_texture(g->white);
    if (g->zero.generation) gpu_destroy_texture(g->zero);
    // The allocator lives inside the block being freed, so it is copied out before the call.
    Allocator a = g->allocator;
    if (a.free) a.free(a.user, g);
}

f32 grass_system_lattice_size(const GrassSystem* g) { return g->lattice_size; }

// Fills the gaps in a copy of the description, so the caller's own is untouched, then builds the
// ring grids and stores the field in the first empty slot. The returned index stays fixed for the
// field's life, but once the field is destroyed a later create can hand out the same number.
u32 grass_field_create(GrassSystem* g, const GrassFieldDesc* desc) {
    QV_ASSERT_MSG(desc, "GrassFieldDesc required");
    GrassFieldDesc d = *desc;
    if (d.ring_count == 0) d.ring_count = 1;
    QV_ASSERT_MSG(d.ring_count <= GRASS_MAX_RINGS, "too many rings");
    for (u32 r = 0; r < d.ring_count; ++r) {
        GrassRingDesc* ring = &d.rings[r];
        // The comparison is negated so that NaN takes the default too, along with zero and
        // negative values.
        if (!(ring->tile_size > 0.0f)) ring->tile_size = 7.0f;
        if (!(ring->outer > 0.0f)) ring->outer = 100.0f;
        if (ring->max_blades_per_tile == 0) ring->max_blades_per_tile = 256;
        // The quarter follows the default above: with neither count given, a ring thins from 256
        // blades to 64.
        if (ring->min_blades_per_tile == 0) ring->min_blades_per_tile = ring->max_blades_per_tile / 4;
        if (!(ring->density_falloff_exp > 0.0f)) ring->density_falloff_exp = 2.0f;
        QV_ASSERT_MSG(ring->outer > ring->inner, "ring outer > inner required");
        QV_ASSERT_MSG(ring->max_blades_per_tile <= GRASS_MAX_BLADES_PER_TILE,
                      "ring max_blades_per_tile exceeds bucket capacity");
        QV_ASSERT_MSG(ring->max_blades_per_tile >= ring->min_blades_per_tile, "max >= min");
    }
    if (!(d.cull_max_y > d.cull_min_y)) d.cull_max_y = d.cull_min_y + 4.0f;
    // The x extent alone decides: an empty or reversed x range replaces both corners, y and z
    // included.
    if (!(d.bounds_max.x > d.bounds_min.x)) {
        d.bounds_min = vec3{-10000.0f, 0.0f, -10000.0f};
        d.bounds_max = vec3{10000.0f, 0.0f, 10000.0f};
    }
    // Remembered because append_kind puts a table of the default capacity in the field's own arena
    // whatever its size.
    const b32 default_kinds = d.mesh_kind_capacity == 0;
    if (default_kinds) d.mesh_kind_capacity = 8;

    GrassField* f = (GrassField*)grass_alloc(g, sizeof(GrassField));
    f->desc = d;
    f->default_kind_capacity = default_kinds;
    for (u32 r = 0; r < d.ring_count; ++r) {
        const GrassRingDesc* rd = &d.rings[r];
        GrassRing* ring = &f->rings[r];
        // An outer of 100 with 7-unit tiles needs 28.57 tiles, so 29, and the next line makes it
        // 30. An even count puts the same number of tiles on both sides of the centre: local
        // origins run from -105 to 98, each the low corner of its tile, and the grid covers -105
        // to 105.
        u32 n = (u32)ceilf(2.0f * rd->outer / rd->tile_size);
        n += n & 1u;
        ring->tiles_per_side = n;
        ring->tile_count = n * n;
        ring->local_origins = (vec2*)grass_alloc(g, sizeof(vec2) * ring->tile_count);
        ring->world_origins = (vec2*)grass_alloc(g, sizeof(vec2) * ring->tile_count);
        for (u32 row = 0; row < n; ++row)
            for (u32 col = 0; col < n; ++col)
                ring->local_origins[col + row * n] =
                    vec2{((f32)col - (f32)(n / 2)) * rd->tile_size, ((f32)row - (f32)(n / 2)) * rd->tile_size};
        // This sum over the rings sizes the visible list here, the scratch list in select_field
        // and the tile capacity of mesh kinds, so none of them can be overrun by one pass over the
        // tiles.
        f->total_tiles += ring->tile_count;
    }
    f->visible = (GrassVisibleTile*)grass_alloc(g, sizeof(GrassVisibleTile) * f->total_tiles);

    // Reusing a hole leaves the indices of the other fields unchanged.
    for (u32 i = 0; i < g->field_count; ++i) {
        if (!g->fields[i]) {
            g->fields[i] = f;
            return i;
        }
    }
    // Doubling moves just the table of pointers. The GrassField blocks stay where they are, so
    // pointers from grass_get_field survive a later create.
    if (g->field_count == g->field_capacity) {
        const u32 cap = g->field_capacity * 2;
        GrassField** grown = (GrassField**)grass_alloc(g, sizeof(GrassField*) * cap);
        memcpy(grown, g->fields, sizeof(GrassField*) * g->field_count);
        grass_free(g, g->fields);
        g->fields = grown;
        g->field_capacity = cap;
    }
    g->fields[g->field_count] = f;
    return g->field_count++;
}

GrassField* grass_get_field(GrassSystem* g, u32 field) {
    QV_ASSERT_MSG(field < g->field_count, "field index out of range");
    QV_ASSERT_MSG(g->fields[field], "field slot is empty");
    return g->fields[field];
}

// An index out of range or an empty slot is ignored here, whereas grass_get_field asserts.
// Materials are released through the renderer stored by grass_system_update, and before
// field_free, because that frees the kind table holding their handles. The slot is nulled rather
// than closed up so that the other indices still hold.
void grass_field_destroy(GrassSystem* g, u32 field) {
    if (field >= g->field_count || !g->fields[field]) return;
    GrassField* f = g->fields[field];
    if (g->renderer)
        for (u32 k = 0; k < f->kind_count; ++k)
            if (f->kinds[k].material) renderer_release_material(&g->renderer->materials, f->kinds[k].material);
    field_free(g, g->fields[field]);
    g->fields[field] = nullptr;
}

u32 grass_field_ring_count(GrassSystem* g, u32 field) { return grass_get_field(g, field)->desc.ring_count; }

// Counts whole lattice cells along one tile edge. The ratio is cut to an integer, so 7 over 1
// gives 7 and 7 over 2 gives 3. The lower limit of 1 protects the callers, which divide by the
// square of this count.
u32 grass_ring_cells_per_tile(const GrassSystem* g, const GrassRingDesc* ring) {
    const u32 c = (u32)(ring->tile_size / g->lattice_size);
    return c ? c : 1u;
}

// With a default first ring and a lattice of 1 this is 256 / 49, about 5.2. The fraction is kept
// here, whereas select_field works with whole blades per cell. The result does not drop below 1.
f32 grass_field_lod0_blades_per_cell(GrassSystem* g, u32 field) {
    const GrassField* f = grass_get_field(g, field);
    if (f->desc.ring_count == 0) return 1.0f;
    const u32 c = grass_ring_cells_per_tile(g, &f->desc.rings[0]);
    return fmaxf(1.0f, (f32)f->desc.rings[0].max_blades_per_tile / (f32)(c * c));
}

// Moves each ring in whole tile steps, so the grid stays on fixed world positions while the camera
// drifts. At x = 10 with 7-unit tiles, 10 / 7 + 0.5 is 1.93, so the step is 1 and the origins
// shift by 7. World origins are rebuilt from the local ones, so rounding errors do not add up, and
// a ring whose step has not changed is left alone.
void grass_field_snap_rings(GrassSystem* g, u32 field, vec3 position) {
    GrassField* f = grass_get_field(g, field);
    for (u32 r = 0; r < f->desc.ring_count; ++r) {
        const f32 t = f->desc.rings[r].tile_size;
        GrassRing* ring = &f->rings[r];
        const i32 gx = (i32)floorf(position.x / t + 0.5f), gz = (i32)floorf(position.z / t + 0.5f);
        if (ring->snapped && gx == ring->step_x && gz == ring->step_z) continue;
        for (u32 i = 0; i < ring->tile_count; ++i)
            ring->world_origins[i] = vec2{ring->local_origins[i].x + gx * t, ring->local_origins[i].y + gz * t};
        ring->step_x = gx;
        ring->step_z = gz;
        ring->snapped = 1;
    }
}

// Bucket b takes tiles of up to 2^(b+1) blades: 2 blades go to bucket 0, 3 to bucket 1 and 256 to
// bucket 7, as long as that many buckets exist. Larger counts are clamped into the last bucket.
// The early return also keeps zero away from __builtin_clz, whose result is undefined for it.
u32 grass_bucket_of(u32 blades) {
    if (blades <= 1) return 0;
    const u32 b = 31u - (u32)__builtin_clz(blades - 1);
    return b < GRASS_BUCKETS - 1 ? b : GRASS_BUCKETS - 1;
}

// A tile that passed culling, held in scratch memory until the bucket sizes are known and its
// record can be written to its final place.
struct GrassKept {
    GrassTileRecord record;
    u32 bucket;
    f32 distance2;
};

// Puts the nearest tile first for qsort. Comparing instead of subtracting keeps small float
// differences from being cut to an int 0.
static int kept_nearer(const void* a, const void* b) {
    const f32 da = ((const GrassKept*)a)->distance2, db = ((const GrassKept*)b)->distance2;
    return da < db ? -1 : (da > db ? 1 : 0);
}

// Works in three steps: cull the snapped tiles into a scratch list, drop the farthest if the
// shared record array lacks room, then counting-sort the rest by bucket into this field's range.
// That range starts at first_record and is visible_count long. f->visible keeps the tiles that
// passed culling, including those dropped from the records, because mesh kinds choose from it.
static void select_field(GrassSystem* g, GrassField* f, vec3 p, const f32 (*planes)[4]) {
    f->visible_list_count = 0;
    memset(f->bucket_tiles, 0, sizeof(f->bucket_tiles));
    memset(f->bucket_slots, 0, sizeof(f->bucket_slots));
    f->first_record = g->record_count;
    f->visible_count = 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GrassKept* kept = (GrassKept*)scratch.allocator.alloc(scratch.allocator.user, sizeof(GrassKept) * f->total_tiles,
                                                          16, 0);
    u32 count = 0;
    for (u32 r = 0; r < f->desc.ring_count; ++r) {
        const GrassRing* ring = &f->rings[r];
        if (!ring->snapped) continue;
        const GrassRingDesc* rd = &f->desc.rings[r];
        const f32 t = rd->tile_size;
        const u32 c = grass_ring_cells_per_tile(g, rd);
        // Whole blades per cell of the next ring out, carried in the record. The outermost ring
        // carries 0.
        u32 next_density = 0;
        if (r + 1 < f->desc.ring_count) {
            const u32 cn = grass_ring_cells_per_tile(g, &f->desc.rings[r + 1]);
            next_density = f->desc.rings[r + 1].max_blades_per_tile / (cn * cn);
        }
        // h is half the tile's diagonal, about 4.95 for 7-unit tiles, so the distance test below
        // treats the tile as its bounding circle. span is a divisor further down and is therefore
        // held at 1 or more.
        const f32 span = fmaxf(rd->outer - rd->inner, 1.0f), h = t * 0.7071f;
        for (u32 i = 0; i < ring->tile_count; ++i) {
            const vec2 o = ring->world_origins[i];
            const f32 dx = o.x + t * 0.5f - p.x, dz = o.y + t * 0.5f - p.z;
            const f32 d = sqrtf(dx * dx + dz * dz);
            // A tile that straddles the edge between two rings can pass in both, which is why the
            // record carries the inner and outer distance of its ring.
            if (d + h < rd->inner || d - h >= rd->outer) continue;
            if (planes) {
                b32 outside = 0;
                for (u32 k = 0; k < 6 && !outside; ++k) {
                    const f32* pl = planes[k];
                    // Picks the corner of the tile's box that lies farthest along the plane
                    // normal. If even that corner is behind the plane, the whole box is. The
                    // vertical extent comes from cull_min_y and cull_max_y, so these must enclose
                    // the ground and the blades on it, or visible tiles would be dropped.
                    const f32 px = pl[0] > 0 ? o.x + t : o.x, py = pl[1] > 0 ? f->desc.cull_max_y : f->desc.cull_min_y;
                    const f32 pz = pl[2] > 0 ? o.y + t : o.y;
                    outside = pl[0] * px + pl[1] * py + pl[2] * pz < -pl[3];
                }
                if (outside) continue;
            }
            // The falloff is 0 at the inner edge and 1 at the outer one. For a ring from 0 to 100
            // with counts of 256 and 64 and an exponent of 2, a tile 50 away has a falloff of
            // 0.25, which gives n = 208.
            const f32 fall = powf(fminf(fmaxf((d - rd->inner) / span, 0.0f), 1.0f), rd->density_falloff_exp);
            const u32 n = (u32)ceilf(fall * ((f32)rd->min_blades_per_tile - (f32)rd->max_blades_per_tile) +
                                     (f32)rd->max_blades_per_tile);
            // The count is then cut to a whole number per cell: 208 over 49 cells gives 4 each, so
            // 196 blades. One blade per cell is the least, so a low n is raised: 20 becomes 49.
            const u32 per_cell = n / (c * c);
            const u32 blades = (per_cell ? per_cell : 1u) * c * c;
            GrassKept* k = &kept[count++];
            k->record = GrassTileRecord{{o.x, o.y}, blades, next_density, t, rd->inner, rd->outer, 0};
            k->bucket = grass_bucket_of(blades);
            k->distance2 = d * d;
            f->visible[f->visible_list_count++] = GrassVisibleTile{o, t, d * d};
        }
    }
    // The records are shared by every field: a field that would run past them keeps its nearest tiles.
    const u32 room = g->max_visible_tiles - g->record_count;
    // The room cannot go negative, because each field adds no more than its room to record_count.
    // Sorting by distance is paid for just in this case; otherwise the tiles stay in ring and grid
    // order.
    if (count > room) {
        if (!f->overflow_warned) {
            QV_WARN("rendering", "grass: % visible tiles, % records left of max_visible_tiles_per_frame %; dropping the farthest",
                    count, room, g->max_visible_tiles);
            f->overflow_warned = 1;
        }
        qsort(kept, count, sizeof(GrassKept), kept_nearer);
        count = room;
    }
    for (u32 i = 0; i < count; ++i) f->bucket_tiles[kept[i].bucket]++;
    u32 next[GRASS_BUCKETS];
    u32 start = f->first_record;
    // Running sums turn the counts into a start position per bucket, so that records of one bucket
    // lie together. bucket_slots reserves a full bucket of blades for each tile: 3 tiles in bucket
    // 7 take 3 << 8, or 768 slots.
    for (u32 b = 0; b < GRASS_BUCKETS; ++b) {
        next[b] = start;
        start += f->bucket_tiles[b];
        f->bucket_slots[b] = f->bucket_tiles[b] << (b + 1);
    }
    for (u32 i = 0; i < count; ++i) g->records[next[kept[i].bucket]++] = kept[i].record;
    f->visible_count = count;
    g->record_count += count;
    tctx_temp_end(&scratch.temp);
}

// Fields are handled in index order and share one record budget, so a lower index is served first.
// Null planes skip the frustum test. Snapping has to come before selection because select_field
// passes over rings that have not been snapped.
void grass_system_select_tiles(GrassSystem* g, vec3 position, const f32 (*planes)[4]) {
    g->record_count = 0;
    for (u32 i = 0; i < g->field_count; ++i) {
        if (!g->fields[i]) continue;
        grass_field_snap_rings(g, i, position);
        select_field(g, g->fields[i], position, planes);
    }
}

// Does the CPU side of a frame: tile selection, the write of the tile records, then tiles, payload
// sizes and materials per kind. Kinds come after selection since they read f->visible and the
// bucket slots. The camera position and planes are kept for the GPU passes, which run later from
// the feature callbacks, and prepare_pending tells grass_prepare that there is new input.
void grass_system_update(GrassSystem* g, Renderer* renderer, const Camera* camera) {
    g->renderer = renderer;
    f32 planes[6][4];
    static_assert(sizeof(camera->frustum.planes) == sizeof(f32) * 24, "six planes of four floats");
    memcpy(planes, camera->frustum.planes, sizeof(camera->frustum.planes));
    grass_system_select_tiles(g, camera->pos, planes);
    if (g->tile_buffer.gpu.id && g->record_count) gpu_stream_buffer_write(&g->tile_buffer, 0, g->records, g->record_count);
    for (u32 i = 0; i < g->field_count; ++i)
        if (g->fields[i] && g->fields[i]->kind_count) update_kinds(g, g->fields[i]);
    g->camera_position = camera->pos;
    memcpy(g->planes, planes, sizeof planes);
    g->prepare_pending = 1;
}

// ---------------------------------------------------------------------------
// Kinds

u16 grass_half(f32 v) {
    u32 bits;
    memcpy(&bits, &v, 4);
    const u32 sign = (bits >> 16) & 0x8000u, e = (bits >> 23) & 0xFFu;
    // Magnitudes below 2^-14, the smallest normal half, become a signed zero instead of a
    // subnormal.
    if (e <= 112) return (u16)sign;
    // Magnitudes from 65536 up become infinity, and NaN ends up there as well.
    if (e >= 143) return (u16)(sign | 0x7C00u);
    // Moves the exponent bias from 127 to 15 and cuts the mantissa to 10 bits without rounding.
    // For 0.5 the exponent is 126, giving 14 << 10, or 0x3800.
    return (u16)(sign | ((e - 112) << 10) | ((bits >> 13) & 0x3FFu));
}

// Squeezes a vertex into two words: x, y and z at 10 bits each relative to the box, then u and v
// as halves with u in the low 16 bits. No component of ext may be zero, which add_geometry_kind
// ensures. A point a quarter of the way along an axis becomes 255.75 + 0.5, cut to 256. The
// material receives the same box as pos_min and pos_extent, so the two must stay in step.
void grass_pack_vertex(u32 out[2], vec3 p, vec2 uv, vec3 lo, vec3 ext) {
    const f32 c[3] = {p.x, p.y, p.z}, m[3] = {lo.x, lo.y, lo.z}, e[3] = {ext.x, ext.y, ext.z};
    out[0] = 0;
    for (u32 i = 0; i < 3; ++i) {
        const f32 f = fminf(fmaxf((c[i] - m[i]) / e[i], 0.0f), 1.0f);
        out[0] |= (u32)(f * 1023.0f + 0.5f) << (10 * i);
    }
    out[1] = (u32)grass_half(uv.x) | ((u32)grass_half(uv.y) << 16);
}

// The five words of an indexed indirect draw are index count, instance count, first index, base
// vertex and first instance. The instance count starts at 0, so a draw issued before a scatter
// pass has run shows nothing.
static GpuBuffer draw_args_buffer(u32 index_count, const char* label) {
    const u32 args[5] = {index_count, 0, 0, 0, 0};
    return render_storage_buffer(sizeof args, 4, args, 0, label);
}

// Also makes the white texture that scatter_inputs hands out when there is no density map, which
// is why blade kinds need this call although they do not use the mesh pipeline.
static void ensure_mesh_scatter(GrassSystem* g) {
    if (g->mesh_scatter_made) return;
    g->mesh_scatter = gpu_make_compute_pipeline(grass_mesh_scatter_desc());
    const u32 white = 0xFFFFFFFFu;
    g->white = gpu_make_texture_rgba8(1, 1, &white, 0);
    g->mesh_scatter_made = 1;
}

// The table is allocated once at its full capacity and never grows, so GrassKind pointers stay
// good until kinds_free. The assertion guards that limit.
static GrassKind* append_kind(GrassSystem* g, GrassField* f) {
    if (!f->kinds) {
        // A small table comes from the system's allocator; a larger one, or one of the default
        // capacity, from an arena of the field's own.
        const u64 bytes = sizeof(GrassKind) * (u64)f->desc.mesh_kind_capacity;
        if (bytes <= 4096 && !f->default_kind_capacity) {
            f->kinds = (GrassKind*)grass_alloc(g, bytes);
        } else {
            f->kind_arena = QV_ARENA_CREATE(QV_MB(1), QV_KB(64));
            f->kind_arena->name = "renderer: grass kinds";
            f->kinds = (GrassKind*)arena_push(f->kind_arena, bytes, 16, 1);
        }
    }
    QV_ASSERT_MSG(f->kind_count < f->desc.mesh_kind_capacity, "mesh_kind_capacity too small (would realloc mesh_kinds)");
    GrassKind* k = &f->kinds[f->kind_count++];
    // Later code reads a zero id, flag or pointer as not made yet, so a new kind has to start out
    // cleared.
    memset(k, 0, sizeof *k);
    return k;
}

static b32 zero3(vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
// Negative values and NaN also take the default, so a caller cannot ask for an exact zero through
// it.
static f32 positive_or(f32 v, f32 d) { return v > 0.0f ? v : d; }

u32 grass_kind_add_blades(GrassSystem* g, u32 field, const GrassBladeKindDesc* desc) {
    GrassField* f = grass_get_field(g, field);
    QV_ASSERT_MSG(desc, "desc required");
    ensure_mesh_scatter(g);
    if (!g->blade_scatter_made) {
        g->blade_scatter = gpu_make_compute_pipeline(grass_blade_scatter_desc());
        g->blade_scatter_made = 1;
    }
    GrassKind* k = append_kind(g, f);
    k->blades = 1;
    // Borrowed from the system and shared between blade kinds, so the kind does not own it.
    k->index_buffer = g->blade_indices;
    k->index_count = GRASS_BLADE_INDEX_COUNT;
    GrassBladeKindDesc d = *desc;
    d.blade_height_min = positive_or(d.blade_height_min, 0.4f);
    d.blade_height_max = positive_or(d.blade_height_max, 0.75f);
    d.blade_width_min = positive_or(d.blade_width_min, 0.02f);
    d.blade_width_max = positive_or(d.blade_width_max, 0.045f);
    d.blade_bend_min = positive_or(d.blade_bend_min, 0.05f);
    d.blade_bend_max = positive_or(d.blade_bend_max, 0.3f);
    // A zero vector counts as not given. The same holds for the two colours below, so pure black
    // turns into the default colour.
    if (zero3(d.wind_dir)) d.wind_dir = vec3{0.943858f, 0.0f, 0.33035f};
    d.wind_strength = positive_or(d.wind_strength, 0.18f);
    d.wind_scroll_speed = positive_or(d.wind_scroll_speed, 4.0f);
    if (zero3(d.root_color)) d.root_color = vec3{0.1f, 0.22f, 0.05f};
    if (zero3(d.tip_color)) d.tip_color = vec3{0.55f, 0.78f, 0.3f};
    d.translucency = positive_or(d.translucency, 0.35f);
    k->blade = d;
    // Sums the blades of all tiles at full density: one default ring has 900 tiles of 256 blades,
    // so 230400 instances. The sum is held in 64 bits so that the cap of 2097152 is applied before
    // it is narrowed to 32.
    u64 capacity = 0;
    for (u32 r = 0; r < f->desc.ring_count; ++r)
        capacity += (u64)f->desc.rings[r].max_blades_per_tile * f->rings[r].tile_count;
    if (capacity > 2097152u) capacity = 2097152u;
    k->instance_capacity = capacity ? (u32)capacity : 1024u;
    k->instances = render_storage_buffer(k->instance_capacity * 24u, 24, nullptr, 0, "grass: blade instances");
    k->draw_args = draw_args_buffer(GRASS_BLADE_INDEX_COUNT, "grass: blade draw");
    return f->kind_count - 1;
}

// The blade stage's set-up: its four buffers by name and a payload of whole 32-bit words.
static void stage_setup(GrassSystem* g, GrassKind* k, const GpuComputePipelineDesc* desc) {
    GrassBladeStage* s = &k->stage;
    // The pointer is kept and run_stage reads through it each time, so the description must
    // outlive the kind. It is set before the checks, which means a rejected stage has a desc too,
    // and readers must test invalid as well.
    s->desc = desc;
    const u32 payload = fnv1a32_cstr("_GrassPayload"), candidates = fnv1a32_cstr("_GrassCandidates");
    const u32 candidate_args = fnv1a32_cstr("_GrassCandidateArgs"), draw_args = fnv1a32_cstr("_GrassDrawArgs");
    b32 has_payload = 0, has_candidates = 0, has_candidate_args = 0, has_draw_args = 0;
    u32 stride = 0;
    for (u32 i = 0; i < desc->uav_buffer_count; ++i) {
        if (desc->uav_buffers[i].name_hash == payload) {
            has_payload = 1;
            stride = desc->uav_buffers[i].element_stride;
        }
        has_draw_args |= desc->uav_buffers[i].name_hash == draw_args;
    }
    for (u32 i = 0; i < desc->srv_buffer_count; ++i) {
        has_candidates |= desc->srv_buffers[i].name_hash == candidates;
        has_candidate_args |= desc->srv_buffers[i].name_hash == candidate_args;
    }
    // The payload and the draw arguments must be declared as writable buffers and the two
    // candidate buffers as read-only ones. A rejected stage does not undo the kind: it keeps its
    // index, but grass_record_draws skips it.
    if (!has_payload || !has_candidates || !has_candidate_args || !has_draw_args || stride < 4 || stride % 4) {
        QV_ERROR("rendering", GRASS_MSG_STAGE_REJECTED, desc->name ? desc->name : "?");
        s->invalid = 1;
        return;
    }
    s->payload_words = stride / 4;
    const u32 params = fnv1a32_cstr("_GrassBladeParams");
    const u32 blocks = desc->uniform_block_count < GRASS_STAGE_SLOTS ? desc->uniform_block_count : GRASS_STAGE_SLOTS;
    // The parameter block gets no memory because run_stage fills it itself. For the same reason
    // grass_kind_set_blade_uniforms refuses that name.
    for (u32 i = 0; i < blocks; ++i)
        if (desc->uniform_blocks[i].name_hash != params)
            s->uniforms[i] = grass_alloc(g, desc->uniform_blocks[i].size ? desc->uniform_blocks[i].size : 4u);
    GpuComputePipelineDesc copy = *desc;
    // Compiling in the background means the pipeline may be unready for some frames, so run_stage
    // and grass_field_is_ready check its status.
    copy.compile_async = 1;
    s->pipeline = gpu_make_compute_pipeline(&copy);
    s->draw_args = draw_args_buffer(k->index_count, "grass: blade stage draw");
}

// Measures from the model's origin, not from the box centre: the larger absolute end on each axis
// gives the farthest corner. A box from (-1, 0, -1) to (1, 2, 1) gives the square root of 6, about
// 2.45.
static f32 bound_radius(vec3 lo, vec3 ext) {
    const f32 x = fmaxf(fabsf(lo.x), fabsf(lo.x + ext.x)), y = fmaxf(fabsf(lo.y), fabsf(lo.y + ext.y));
    const f32 z = fmaxf(fabsf(lo.z), fabsf(lo.z + ext.z));
    return sqrtf(x * x + y * y + z * z);
}

// The minimum count is settled after the maximum because its default is a quarter of it, 64 for
// 256, and it is then held at or below the maximum. A missing view distance becomes 1e9, whose
// square still fits the float comparison in select_mesh_kind_tiles.
static GrassKindDesc kind_defaults(GrassKindDesc d) {
    d.alpha_cutoff = positive_or(d.alpha_cutoff, 0.5f);
    if (zero3(d.root_color)) d.root_color = vec3{1, 1, 1};
    if (zero3(d.tip_color)) d.tip_color = vec3{1, 1, 1};
    if (!d.instances_per_tile_max) d.instances_per_tile_max = 256;
    if (!d.instances_per_tile_min) d.instances_per_tile_min = d.instances_per_tile_max / 4;
    if (d.instances_per_tile_min > d.instances_per_tile_max) d.instances_per_tile_min = d.instances_per_tile_max;
    d.scale_min = positive_or(d.scale_min, 0.8f);
    d.scale_max = positive_or(d.scale_max, 1.2f);
    d.max_view_distance = positive_or(d.max_view_distance, 1e9f);
    d.density_falloff_exp = positive_or(d.density_falloff_exp, 1.0f);
    if (d.cull_margin < 0.0f) d.cull_margin = 0.0f;
    return d;
}

// The geometry, mesh and billboard calls all end here. Vertices are packed in scratch memory and
// uploaded, and the kind's buffers are sized by the field's tile total. Defaults go into k->desc,
// so later steps have to read that copy and not the caller's description.
static u32 add_geometry_kind(GrassSystem* g, u32 field, AssetSystem* assets, const vec3* positions, const vec2* uvs,
                             u32 vertex_count, const u16* indices, u32 index_count, vec3 lo, vec3 ext,
                             const GrassKindDesc* kd) {
    GrassField* f = grass_get_field(g, field);
    ensure_mesh_scatter(g);
    // A flat mesh has a zero extent on one axis, and grass_pack_vertex divides by it.
    ext = vec3{fmaxf(ext.x, 0.000001f), fmaxf(ext.y, 0.000001f), fmaxf(ext.z, 0.000001f)};
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u32* packed = (u32*)scratch.allocator.alloc(scratch.allocator.user, (u64)vertex_count * 8u, 16, 0);
    for (u32 i = 0; i < vertex_count; ++i) grass_pack_vertex(packed + 2 * i, positions[i], uvs[i], lo, ext);
    GrassKind* k = append_kind(g, f);
    k->bounds_min = lo;
    k->bounds_extent = ext;
    k->index_count = index_count;
    k->desc = kind_defaults(*kd);
    k->far_lod = kd->far_lod;
    k->material_blob = kd->material;
    k->vertex_buffer = static_buffer(3, vertex_count * 8u, 8, packed, "grass: vertices");
    tctx_temp_end(&scratch.temp);
    k->index_buffer = static_buffer(1, index_count * 2u, 2, indices, "grass: indices");
    // Multiplied in 64 bits so that the product cannot wrap before the cap of 1048576. With 900
    // tiles at 256 instances it is 230400. scatter_meshes passes the capped figure to the shader
    // as out_capacity.
    const u64 capacity = (u64)k->desc.instances_per_tile_max * f->total_tiles;
    k->instance_capacity = capacity ? (u32)(capacity < 1048576u ? capacity : 1048576u) : 1024u;
    k->instances = render_storage_buffer(k->instance_capacity * 16u, 16, nullptr, 0, "grass: instances");
    k->draw_args = draw_args_buffer(index_count, "grass: draw");
    k->tile_capacity = f->total_tiles;
    GpuStreamBufferDesc sd = {};
    sd.kind = 3;
    sd.stride = sizeof(GrassMeshTileRecord);
    sd.count = f->total_tiles;
    sd.allocator = &g->allocator;
    sd.name = "grass: kind tiles";
    gpu_stream_buffer_create(&k->tiles, &sd);
    k->has_tiles = 1;
    k->bound_radius = bound_radius(lo, ext);
    k->cull_margin = k->desc.cull_margin;
    // Has to come after index_count is set, because the stage's own draw arguments start from it.
    if (kd->blade_stage) stage_setup(g, k, kd->blade_stage);
    k->albedo.assets = assets;
    const u32 index = f->kind_count - 1;
    // Without a material blob the kind gets no tiles and no material until this texture exists.
    // kind_has_look and ensure_material test for it at each update.
    grass_mesh_albedo_load(&k->albedo, kd->albedo_texture_path);
    return index;
}

static b32 has_albedo_or_material(const GrassKindDesc* d) {
    return d->material || (d->albedo_texture_path && d->albedo_texture_path[0]);
}

// An explicit instances_per_tile_max is required here, and so for billboards too, while the mesh
// path lets kind_defaults choose 256.
u32 grass_kind_add_geometry(GrassSystem* g, u32 field, AssetSystem* assets, const GrassGeometryKindDesc* desc) {
    grass_get_field(g, field);
    QV_ASSERT_MSG(desc && desc->positions && desc->uvs && desc->indices, "positions/uvs/indices required");
    QV_ASSERT_MSG(desc->vertex_count && desc->index_count, "non-empty geometry required");
    QV_ASSERT_MSG(has_albedo_or_material(&desc->kind), "grass kind needs an albedo_texture_path or a material");
    QV_ASSERT_MSG(desc->kind.instances_per_tile_max > 0, "instances_per_tile_max > 0 required");
    return add_geometry_kind(g, field, assets, desc->positions, desc->uvs, desc->vertex_count, desc->indices,
                             desc->index_count, desc->bounds_min, desc->bounds_extent, &desc->kind);
}

// Returns 0xFFFFFFFF and adds no kind if the blob does not decode or its indices are not 16-bit,
// so callers must test the result before using it as an index. The decoded arrays live in scratch
// memory, which therefore stays open until add_geometry_kind has returned.
u32 grass_kind_add_mesh(GrassSystem* g, u32 field, AssetSystem* assets, const GrassMeshKindDesc* desc) {
    grass_get_field(g, field);
    QV_ASSERT_MSG(desc && desc->submesh, "submesh required");
    QV_ASSERT_MSG(has_albedo_or_material(&desc->kind), "grass kind needs an albedo_texture_path or a material");
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    SubMeshDesc sm = {};
    u32 index = 0xFFFFFFFFu;
    if (geometry_decode_submesh_blob(&sm, desc->submesh, &scratch.allocator) && sm.index_format == GPU_INDEX_FORMAT_U16) {
        // Packing reads one uv per vertex, so an array is passed on even when the submesh has
        // none.
        vec2* uvs = (vec2*)scratch.allocator.alloc(scratch.allocator.user, (u64)sm.vertex_count * sizeof(vec2), 16, 1);
        if (sm.uvs) memcpy(uvs, sm.uvs, (u64)sm.vertex_count * sizeof(vec2));
        const vec3 ext = {sm.bounds.max.x - sm.bounds.min.x, sm.bounds.max.y - sm.bounds.min.y,
                          sm.bounds.max.z - sm.bounds.min.z};
        index = add_geometry_kind(g, field, assets, sm.positions, uvs, sm.vertex_count, (const u16*)sm.indices,
                                  sm.index_count, sm.bounds.min, ext, &desc->kind);
    }
    tctx_temp_end(&scratch.temp);
    return index;
}

// Builds two upright quads that cross at right angles on the y axis. A missing width or height is
// taken from the model's box; without a model the width is 0.8 and the height 1.5. A blade stage
// in the description is dropped.
u32 grass_kind_add_billboard(GrassSystem* g, u32 field, AssetSystem* assets, const GrassBillboardKindDesc* desc) {
    QV_ASSERT_MSG(desc, "desc required");
    f32 w = desc->width, bottom = 0.0f, top = desc->height;
    if ((w <= 0.0f || desc->height <= 0.0f) && desc->model) {
        const vec3 lo = desc->model->aabb_min, hi = desc->model->aabb_max;
        if (w <= 0.0f) w = fmaxf(hi.x - lo.x, hi.z - lo.z);
        // A height given by the caller stands on y = 0, while one taken from the model keeps the
        // model's own bottom and top.
        if (desc->height <= 0.0f) top = hi.y, bottom = lo.y;
    }
    if (w <= 0.0f) w = 0.8f;
    if (bottom >= top) top = bottom + 1.5f;
    f32 u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    if (desc->uv_extent.x > 0.0f && desc->uv_extent.y > 0.0f) {
        u0 = desc->uv_min.x, u1 = u0 + desc->uv_extent.x;
        v0 = desc->uv_min.y, v1 = v0 + desc->uv_extent.y;
    }
    const f32 h = w * 0.5f;
    const vec3 p[8] = {{-h, bottom, 0}, {h, bottom, 0}, {h, top, 0}, {-h, top, 0},
                       {0, bottom, -h}, {0, bottom, h}, {0, top, h}, {0, top, -h}};
    // The bottom corners take v1 and the top ones v0, so v grows downwards on the quads.
    const vec2 uv[8] = {{u0, v1}, {u1, v1}, {u1, v0}, {u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}, {u0, v0}};
    const u16 idx[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    GrassGeometryKindDesc gd = {};
    gd.positions = p;
    gd.uvs = uv;
    gd.vertex_count = 8;
    gd.indices = idx;
    gd.index_count = 12;
    gd.bounds_min = vec3{-h, bottom, -h};
    gd.bounds_extent = vec3{w, top - bottom, w};
    gd.kind = desc->kind;
    gd.kind.blade_stage = nullptr;
    return grass_kind_add_geometry(g, field, assets, &gd);
}

static void kinds_free(GrassSystem* g, GrassField* f) {
    for (u32 i = 0; i < f->kind_count; ++i) {
        GrassKind* k = &f->kinds[i];
        if (k->vertex_buffer.id) gpu_destroy_buffer(k->vertex_buffer);
        // A blade kind borrows the system's index buffer. Destroying it here would break the other
        // blade kinds and the system's own teardown.
        if (!k->blades && k->index_buffer.id) gpu_destroy_buffer(k->index_buffer);
        if (k->albedo.albedo.generation) gpu_destroy_texture(k->albedo.albedo);
        if (k->instances.id) gpu_destroy_buffer(k->instances);
        if (k->draw_args.id) gpu_destroy_buffer(k->draw_args);
        GrassBladeStage* s = &k->stage;
        if (s->payload.id) gpu_destroy_buffer(s->payload);
        if (s->draw_args.id) gpu_destroy_buffer(s->draw_args);
        // stage_setup returns before making a pipeline when it rejects a stage, so there is one to
        // destroy just for accepted stages.
        if (s->desc && !s->invalid && s->pipeline.id) gpu_destroy_compute_pipeline(s->pipeline);
        for (u32 u = 0; u < GRASS_STAGE_SLOTS; ++u) grass_free(g, s->uniforms[u]);
        if (k->has_tiles) gpu_stream_buffer_destroy(&k->tiles);
        grass_free(g, k->profile_label);
    }
    // Mirrors the choice made in append_kind: the table came either from the arena or from the
    // allocator and must go back the same way.
    if (f->kind_arena) arena_destroy(f->kind_arena);
    else grass_free(g, f->kinds);
    f->kind_arena = nullptr;
    f->kinds = nullptr;
    f->kind_count = 0;
}

u32 grass_field_kind_count(GrassSystem* g, u32 field) { return grass_get_field(g, field)->kind_count; }

GrassKind* grass_get_kind(GrassSystem* g, u32 field, u32 kind) {
    GrassField* f = grass_get_field(g, field);
    QV_ASSERT_MSG(kind < f->kind_count, "grass kind index out of range");
    return &f->kinds[kind];
}

// ---------------------------------------------------------------------------
// Blade stage: textures and uniform blocks set by the application

static void cut_suffix_hash(const char* name, u32* hash) {
    u64 n = strlen(name);
    // One suffix at most is cut, so albedo_tex and albedo give the same hash. The loop below is
    // 32-bit FNV-1a over what is left.
    if (n >= 4 && memcmp(name + n - 4, "_tex", 4) == 0) n -= 4;
    else if (n >= 5 && memcmp(name + n - 5, "_cube", 5) == 0) n -= 5;
    u32 h = 0x811c9dc5u;
    for (u64 i = 0; i < n; ++i) h = (h ^ (u8)name[i]) * 0x01000193u;
    *hash = h;
}

// The name must match one of the stage's first GRASS_STAGE_SLOTS texture bindings. If it does not,
// or the kind has no accepted stage, an error is logged and nothing changes. The handle is stored
// without taking ownership: kinds_free does not destroy it, so the application must keep the
// texture alive while the stage uses it.
void grass_kind_set_blade_texture(GrassSystem* g, u32 field, u32 kind, const char* name, GpuTexture texture) {
    GrassKind* k = grass_get_kind(g, field, kind);
    u32 hash;
    cut_suffix_hash(name, &hash);
    const GpuComputePipelineDesc* d = k->stage.desc;
    i32 found = -1;
    if (d && !k->stage.invalid)
        for (u32 i = 0; i < d->texture_binding_count && i < GRASS_STAGE_SLOTS; ++i)
            if (d->texture_bindings[i].name_hash == hash) found = (i32)i;
    if (found < 0) {
        QV_ERROR("rendering", GRASS_MSG_NO_TEXTURE, name);
        return;
    }
    k->stage.textures[found] = texture;
}

// The data is copied, so the caller may reuse its memory at once. The size has to equal the
// block's declared size exactly; a shorter or longer one is refused with an error and the earlier
// contents stay.
void grass_kind_set_blade_uniforms(GrassSystem* g, u32 field, u32 kind, const char* name, const void* data, u32 size) {
    GrassKind* k = grass_get_kind(g, field, kind);
    const u32 hash = fnv1a32_cstr(name);
    const GpuComputePipelineDesc* d = k->stage.desc;
    i32 found = -1;
    if (d && !k->stage.invalid)
        for (u32 i = 0; i < d->uniform_block_count && i < GRASS_STAGE_SLOTS; ++i)
            if (d->uniform_blocks[i].name_hash == hash) found = (i32)i;
    // found is tested first because the next two conditions use it as an index.
    if (found < 0 || d->uniform_blocks[found].size != size || !k->stage.uniforms[found]) {
        QV_ERROR("rendering", GRASS_MSG_NO_BLOCK, name, size);
        return;
    }
    memcpy(k->stage.uniforms[found], data, size);
    // This bit tells run_stage that the block holds application data. Without it the block is
    // looked up among the renderer's named uniforms.
    k->stage.uniforms_set |= 1u << found;
}

// ---------------------------------------------------------------------------
// The frame: mesh-kind tiles, candidates, payloads and materials

static b32 kind_has_look(const GrassKind* k) { return k->albedo.albedo.generation || k->material_blob; }

// Thins each mesh kind over its own view range, independently of the rings' falloff. For a range
// of 0 to 100 with counts of 256 and 64 and an exponent of 1, a tile 50 away gets 160 instances.
// Both counts are reset before the early exit, so a kind that is switched off or has no look yet
// is neither scattered nor drawn.
static void select_mesh_kind_tiles(GrassSystem* g, GrassField* f) {
    for (u32 i = 0; i < f->kind_count; ++i) {
        GrassKind* k = &f->kinds[i];
        if (k->blades) continue;
        k->visible_tiles = k->candidates = 0;
        if ((k->far_lod && !g->far_lod) || !kind_has_look(k)) continue;
        const f32 near = k->desc.min_view_distance, far = k->desc.max_view_distance;
        // An empty or reversed range gives a factor of 0 instead of a division by zero.
        const f32 s = far - near > 0.0f ? 1.0f / (far - near) : 0.0f;
        const f32 mx = (f32)k->desc.instances_per_tile_max, mn = (f32)k->desc.instances_per_tile_min;
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        GrassMeshTileRecord* out = (GrassMeshTileRecord*)scratch.allocator.alloc(
            scratch.allocator.user, sizeof(GrassMeshTileRecord) * (u64)k->tile_capacity, 16, 0);
        for (u32 t = 0; t < f->visible_list_count; ++t) {
            const GrassVisibleTile* v = &f->visible[t];
            // Near is included and far is not, so two kinds whose ranges meet do not both take the
            // same tile. Comparing squares leaves the square root to the tiles that pass.
            if (!(near * near <= v->distance2 && v->distance2 < far * far)) continue;
            const f32 x = powf(fminf(fmaxf((sqrtf(v->distance2) - near) * s, 0.0f), 1.0f), k->desc.density_falloff_exp);
            const u32 n = (u32)(x * (mn - mx) + mx + 0.5f);
            if (!n) continue;
            if (k->visible_tiles == k->tile_capacity) break;
            GrassMeshTileRecord r = {};
            r.origin[0] = v->origin.x;
            r.origin[1] = v->origin.y;
            r.tile_size = v->tile_size;
            r.instances = n;
            out[k->visible_tiles++] = r;
            k->candidates += n;
        }
        if (k->visible_tiles) gpu_stream_buffer_write(&k->tiles, 0, out, k->visible_tiles);
        tctx_temp_end(&scratch.temp);
    }
}

// What both scatter passes take of the ground and the density map.
struct ScatterInputs {
    f32 height_origin[2], height_size[2], height_scale, height_base;
    f32 density_origin[2], density_size[2];
    u32 density_channel;
    GpuTexture density, height;
};

// Without a density map the white texture takes its place. Without a height map the scale is 0 and
// the texture holds zero, so the ground is flat at bounds_min.y. set_ground goes through this
// function too, so that the material and the scatter pass agree on the ground.
static ScatterInputs scatter_inputs(const GrassSystem* g, const GrassFieldDesc& fd, u64 density_map, u32 channel,
                                    vec3 density_min, vec3 density_max) {
    ScatterInputs in = {};
    in.height_origin[0] = fd.bounds_min.x, in.height_origin[1] = fd.bounds_min.z;
    in.height_size[0] = fd.bounds_max.x - fd.bounds_min.x, in.height_size[1] = fd.bounds_max.z - fd.bounds_min.z;
    in.height_scale = fd.heightmap ? fd.height_scale : 0.0f;
    in.height_base = fd.bounds_min.y;
    if (density_map) {
        in.density_origin[0] = density_min.x, in.density_origin[1] = density_min.z;
        in.density_size[0] = density_max.x - density_min.x, in.density_size[1] = density_max.z - density_min.z;
        in.density_channel = channel;
    }
    in.density = density_map ? gpu_texture_from_id(density_map) : g->white;
    in.height = fd.heightmap ? gpu_texture_from_id(fd.heightmap) : g->zero;
    return in;
}

// Runs once per kind, guarded by ground_set, so ground values changed afterwards do not reach the
// material. The density arguments are left empty because the material takes just the ground part.
static void set_ground(GrassSystem* g, GrassField* f, GrassKind* k) {
    RendererMaterials* m = &g->renderer->materials;
    const ScatterInputs in = scatter_inputs(g, f->desc, 0, 0, vec3{}, vec3{});
    material_set_texture(m, k->material, "heightmap", in.height);
    material_set_vec3(m, k->material, "pos_min", &k->bounds_min);
    material_set_vec3(m, k->material, "pos_extent", &k->bounds_extent);
    material_set_vec2(m, k->material, "height_world_origin", vec2{in.height_origin[0], in.height_origin[1]});
    material_set_vec2(m, k->material, "height_world_size", vec2{in.height_size[0], in.height_size[1]});
    material_set_float(m, k->material, "height_scale", in.height_scale);
    material_set_float(m, k->material, "height_base", in.height_base);
    material_set_float(m, k->material, "wind_response", k->desc.wind_response);
    k->ground_set = 1;
}

// The G-buffer and upscaler variant blobs of a built-in grass pipeline, in the device's binding form.
struct GrassVariants {
    const ShaderVariantBlobAsset* (*gbuffer[2])();  // per-binding, bindless
    const ShaderVariantBlobAsset* (*upscaler[2])();
};
static const GrassVariants GRASS_BLADE_VARIANTS = {{grass_blade_gbuffer_variant_blob, grass_blade_gbuffer_bindless_variant_blob},
                                                   {grass_blade_taau_variant_blob, grass_blade_taau_bindless_variant_blob}};
static const GrassVariants GRASS_TERRAIN_VARIANTS = {
    {grass_terrain_gbuffer_variant_blob, grass_terrain_gbuffer_bindless_variant_blob},
    {grass_terrain_taau_variant_blob, grass_terrain_taau_bindless_variant_blob}};

// A built-in grass material: two-sided and alpha-tested, its pipeline the variant of the
// renderer's mode (the built-in one without the G-buffer).
static u64 make_builtin_material(Renderer* r, const MaterialDesc* shared, const GpuPipelineDesc* per_binding,
                                 const GrassVariants& variants, const char* name) {
    // Works on a copy, since the shared description also serves other kinds.
    MaterialDesc md = *shared;
    const u32 form = gpu_bindless_supported() ? 1u : 0u;
    // The shared description carries the pipeline for bindless devices; the others get the
    // per-binding one.
    if (!form) md.pipeline = *per_binding;
    md.pipeline.cull_mode = GPU_CULL_NONE;
    md.is_cutout = 1;
    md.alpha_to_coverage = 1;
    md.is_gbuffer = renderer_gbuffer_enabled(r);
    md.is_taau = r->temporal_upscaler_active;
    // The 0 leaves the kind without a material, and the next update tries again.
    if (!renderer_pick_pipeline_variant(&r->materials, &md, variants.gbuffer[form](), variants.upscaler[form](), name))
        return 0;
    return renderer_create_material(r, &md);
}

// An unknown material or pipeline ends with 0 through the loop condition. Of the declared buffers,
// those marked as supplied from outside the material system count.
static b32 material_declares_buffer(Renderer* r, u64 material, const char* block) {
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    const RendererPipelineRecord* row = m ? renderer_pipeline_row(&r->pipelines, m->pipeline_index) : nullptr;
    const u32 hash = fnv1a32_cstr(block);
    for (u32 i = 0; row && i < row->srv_slot_count; ++i)
        if (row->srv_semantics[i] == MAT_SRV_EXTERNAL && row->srv_name_hashes[i] == hash) return 1;
    return 0;
}

// A blade kind's material from the shared blade description (built once for the program), then
// its instance buffer bound once.
static void ensure_blade_material(Renderer* r, GrassKind* k) {
    RendererMaterials* m = &r->materials;
    if (!k->material) {
        MaterialDesc md = *grass_blade_material_desc();
        md.skips_depth_prepass = 1;
        k->material = make_builtin_material(r, &md, grass_blade_per_binding_desc(), GRASS_BLADE_VARIANTS, "grass_blade");
        if (!k->material) return;
        // Wind and colours are written when the material is made and not again, while blade sizes,
        // bend and density are read from k->blade at each scatter.
        const GrassBladeKindDesc& b = k->blade;
        material_set_vec3(m, k->material, "wind_dir", &b.wind_dir);
        material_set_float(m, k->material, "wind_strength", b.wind_strength);
        material_set_float(m, k->material, "wind_scroll_speed", b.wind_scroll_speed);
        material_set_vec3(m, k->material, "root_color", &b.root_color);
        material_set_vec3(m, k->material, "tip_color", &b.tip_color);
        material_set_float(m, k->material, "translucency", b.translucency);
    }
    // The instance buffer is made with the kind and kept until the kind is freed, so one binding
    // lasts.
    if (!k->buffers_bound) {
        material_set_buffer(m, k->material, "_GrassBladeInstances", k->instances.id);
        k->buffers_bound = 1;
    }
}

// Makes the blade materials without waiting for grass_system_update. Mesh kinds are left to
// ensure_material, as theirs may depend on a texture that has yet to load.
void grass_field_ensure_blade_material(GrassSystem* g, u32 field, Renderer* renderer) {
    GrassField* f = grass_get_field(g, field);
    for (u32 i = 0; i < f->kind_count; ++i)
        if (f->kinds[i].blades) ensure_blade_material(renderer, &f->kinds[i]);
}

// Called at each update and carries on from where the last one stopped: a material that could not
// be made is tried again, and the flags keep finished steps from being repeated. A material blob
// takes precedence over an albedo texture.
static void ensure_material(GrassSystem* g, GrassField* f, GrassKind* k) {
    Renderer* r = g->renderer;
    RendererMaterials* m = &r->materials;
    if (k->blades) {
        ensure_blade_material(r, k);
        return;
    }
    if (!k->material) {
        if (k->material_blob) {
            k->material = renderer_create_material_from_blob(m, k->albedo.assets, k->material_blob);
        } else if (k->albedo.albedo.generation) {
            k->material = make_builtin_material(r, grass_terrain_material_desc(), grass_terrain_per_binding_desc(),
                                                GRASS_TERRAIN_VARIANTS, "grass_terrain");
            if (k->material) {
                material_set_texture(m, k->material, "albedo", k->albedo.albedo);
                material_set_float(m, k->material, "alpha_cutoff", k->desc.alpha_cutoff);
                material_set_vec3(m, k->material, "root_color", &k->desc.root_color);
                material_set_vec3(m, k->material, "tip_color", &k->desc.tip_color);
                k->material_made = 1;
            }
        }
        if (!k->material) return;
    }
    if (!k->buffers_bound) {
        material_set_buffer(m, k->material, "_GrassVertices", k->vertex_buffer.id);
        material_set_buffer(m, k->material, "_GrassInstances", k->instances.id);
        k->buffers_bound = 1;
    }
    // Only a material that declares the payload can take it (the built-in grass_terrain declares
    // none): binding it to another would stop the program, so such a kind stays undrawn.
    if (k->stage.payload.id && !k->stage.payload_bound && material_declares_buffer(r, k->material, "_GrassPayload")) {
        material_set_buffer(m, k->material, "_GrassPayload", k->stage.payload.id);
        k->stage.payload_bound = 1;
    }
    if (!k->ground_set) set_ground(g, f, k);
}

// Adds a quarter so that small rises in the candidate count do not recreate the buffer: 1000
// candidates give room for 1250, unless the kind's instance capacity is lower. Old contents are
// not copied over, since run_stage fills the payload again.
static void grow_payload(GrassKind* k) {
    GrassBladeStage* s = &k->stage;
    if (k->candidates <= s->payload_capacity) return;
    const u64 want = (u64)k->candidates + k->candidates / 4;
    s->payload_capacity = (u32)(want < k->instance_capacity ? want : k->instance_capacity);
    if (s->payload.id) gpu_destroy_buffer(s->payload);
    s->payload = render_storage_buffer(s->payload_capacity * s->payload_words * 4u, s->payload_words * 4u, nullptr, 0,
                                       "grass: blade stage payload");
    // The material still refers to the destroyed buffer, so ensure_material must bind the new one
    // before the kind is drawn.
    s->payload_bound = 0;
}

static void update_kinds(GrassSystem* g, GrassField* f) {
    select_mesh_kind_tiles(g, f);
    for (u32 i = 0; i < f->kind_count; ++i) {
        GrassKind* k = &f->kinds[i];
        if (k->blades) {
            // For blades the candidates are reserved slots, not blades: each tile counts for the
            // full size of its bucket, so a tile of 196 blades adds 256.
            u32 slots = 0;
            for (u32 b = 0; b < GRASS_BUCKETS; ++b) slots += f->bucket_slots[b];
            k->candidates = f->visible_count ? slots : 0;
        }
        // Growing the payload before ensure_material lets the new buffer be bound in the same
        // update.
        if (k->stage.desc && !k->stage.invalid) grow_payload(k);
        if (g->renderer) ensure_material(g, f, k);
    }
}

// A field without kinds is not ready. Far kinds that are switched off are passed over, and a
// rejected stage does not hold the field back, but a stage that is still compiling does.
u32 grass_field_is_ready(GrassSystem* g, u32 field) {
    GrassField* f = grass_get_field(g, field);
    if (!f->kind_count) return 0;
    for (u32 i = 0; i < f->kind_count; ++i) {
        const GrassKind* k = &f->kinds[i];
        if (k->far_lod && !g->far_lod) continue;
        if (!k->material || !k->buffers_bound) return 0;
        const GrassBladeStage* s = &k->stage;
        if (s->desc && !s->invalid && gpu_compute_pipeline_status(s->pipeline) != GPU_PIPELINE_READY) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The "grass" feature

static void write_args(GpuBuffer args, u32 index_count) {
    const u32 a[5] = {index_count, 0, 0, 0, 0};
    gpu_update_buffer(args, a, sizeof a);
}

// The kind's draw record back to no instances, its buffers ready for the scatter's writes.
static void scatter_begin(GrassKind* k) {
    write_args(k->draw_args, k->index_count);
    gpu_buffer_transition(k->draw_args, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(k->instances, GPU_RESOURCE_USAGE_WRITE);
}

// The draw arguments become the source of an indirect draw and the instances a shader input. For a
// kind with a stage, run_stage then makes the draw arguments readable, because there they serve as
// the candidate count.
static void scatter_end(GrassKind* k) {
    gpu_buffer_transition(k->draw_args, GPU_RESOURCE_USAGE_INDIRECT);
    gpu_buffer_transition(k->instances, GPU_RESOURCE_USAGE_READ);
}

static void scatter_blades(GrassSystem* g, u32 field, GrassField* f, GrassKind* k) {
    // While the pipeline compiles nothing is touched, so the draw arguments keep the instance
    // count they had, which is 0 at the start.
    if (gpu_compute_pipeline_status(g->blade_scatter) != GPU_PIPELINE_READY) return;
    scatter_begin(k);
    const GrassFieldDesc& fd = f->desc;
    const GrassBladeKindDesc& b = k->blade;
    const ScatterInputs in = scatter_inputs(g, fd, b.density_map, b.density_channel, b.density_min, b.density_max);
    struct {
        f32 camera_xz[2], height_origin[2], height_size[2], density_origin[2], density_size[2];
        f32 height_scale, height_base;
        u32 density_channel;
        f32 lattice, lod0, hmin, hmax, wmin, wmax, bmin, bmax;
        u32 tile_count, out_capacity, first_tile;
    } p = {};
    // Member order and size have to match the shader's block, so a change here needs the same
    // change in the shader.
    static_assert(sizeof p == 96, "_Params of grass_blade_scatter is 96 bytes");
    p.camera_xz[0] = g->camera_position.x, p.camera_xz[1] = g->camera_position.z;
    memcpy(p.height_origin, in.height_origin, sizeof p.height_origin);
    memcpy(p.height_size, in.height_size, sizeof p.height_size);
    memcpy(p.density_origin, in.density_origin, sizeof p.density_origin);
    memcpy(p.density_size, in.density_size, sizeof p.density_size);
    p.height_scale = in.height_scale, p.height_base = in.height_base;
    p.density_channel = in.density_channel;
    p.lattice = g->lattice_size;
    p.lod0 = grass_field_lod0_blades_per_cell(g, field);
    p.hmin = b.blade_height_min, p.hmax = b.blade_height_max;
    p.wmin = b.blade_width_min, p.wmax = b.blade_width_max;
    p.bmin = b.blade_bend_min, p.bmax = b.blade_bend_max;
    p.tile_count = f->visible_count;
    p.out_capacity = k->instance_capacity;
    p.first_tile = f->first_record;  // the field's own range of the shared records
    gpu_apply_compute_pipeline(g->blade_scatter);
    grass_blade_scatter_apply_uniforms(&p);
    grass_blade_scatter_Bindings bind = {};
    bind.buffer_t0 = gpu_stream_buffer_handle(&g->tile_buffer);
    bind.buffer_u1 = k->instances;
    bind.buffer_u2 = k->draw_args;
    bind.density = in.density;
    bind.height = in.height;
    grass_blade_scatter_apply_bindings(bind);
    // Dispatches one column of groups per visible tile and one row per 256 blades, sized by the
    // densest ring: 600 blades need 855 / 256, so 3 rows. Sparser tiles get the same number of
    // rows.
    u32 most = 0;
    for (u32 r = 0; r < fd.ring_count; ++r)
        if (fd.rings[r].max_blades_per_tile > most) most = fd.rings[r].max_blades_per_tile;
    const u32 rows = (most + 255) / 256;
    gpu_dispatch(f->visible_count, rows ? rows : 1, 1);
    scatter_end(k);
}

static void scatter_meshes(GrassSystem* g, GrassField* f, GrassKind* k) {
    if (gpu_compute_pipeline_status(g->mesh_scatter) != GPU_PIPELINE_READY) return;
    // select_mesh_kind_tiles wrote the tiles to the stream buffer during the update; they must be
    // flushed before the dispatch that reads them.
    gpu_stream_buffer_flush(&k->tiles);
    scatter_begin(k);
    const GrassKindDesc& d = k->desc;
    const ScatterInputs in = scatter_inputs(g, f->desc, d.density_map, d.density_channel, d.density_min, d.density_max);
    struct {
        u32 tile_count;
        f32 scale_min, scale_max;
        u32 density_channel;
        f32 density_origin[2], density_size[2];
        u32 out_capacity;
        f32 clump_scale, clump_facing, clump_pull, clump_scale_var;
        u32 cull;
        f32 height_origin[2], height_size[2];
        f32 height_scale, height_base, bound_radius, cull_margin, pad0, pad1;
        f32 planes[6][4];
    } p = {};
    static_assert(sizeof p == 192, "_Params of grass_mesh_scatter is 192 bytes");
    p.tile_count = k->visible_tiles;
    p.scale_min = d.scale_min, p.scale_max = d.scale_max;
    p.density_channel = in.density_channel;
    memcpy(p.density_origin, in.density_origin, sizeof p.density_origin);
    memcpy(p.density_size, in.density_size, sizeof p.density_size);
    p.out_capacity = k->instance_capacity;
    p.clump_scale = d.clump_scale, p.clump_facing = d.clump_facing;
    p.clump_pull = d.clump_pull, p.clump_scale_var = d.clump_scale_var;
    p.cull = 1;
    memcpy(p.height_origin, in.height_origin, sizeof p.height_origin);
    memcpy(p.height_size, in.height_size, sizeof p.height_size);
    p.height_scale = in.height_scale, p.height_base = in.height_base;
    p.bound_radius = k->bound_radius;
    // Widens the bound so that instances swaying in the wind are not culled too early: a wind
    // response of 1 with a margin of 0.1 gives 0.25.
    p.cull_margin = d.wind_response * 0.15f + k->cull_margin;
    memcpy(p.planes, g->planes, sizeof p.planes);
    gpu_apply_compute_pipeline(g->mesh_scatter);
    grass_mesh_scatter_apply_uniforms(&p);
    grass_mesh_scatter_Bindings bind = {};
    bind.buffer_t0 = gpu_stream_buffer_handle(&k->tiles);
    bind.buffer_u1 = k->instances;
    bind.buffer_u2 = k->draw_args;
    bind.density = in.density;
    bind.height = in.height;
    grass_mesh_scatter_apply_bindings(bind);
    gpu_dispatch(k->visible_tiles, 1, 1);
    scatter_end(k);
}

// Runs the scatter passes for the kinds that have something to place. Clearing the flag at once
// means that each update is scattered one time, even if the renderer prepares several times before
// the next update.
static void grass_prepare(Renderer*, void*, void* user) {
    GrassSystem* g = (GrassSystem*)user;
    if (!g->prepare_pending) return;
    g->prepare_pending = 0;
    if (g->record_count) gpu_stream_buffer_flush(&g->tile_buffer);
    for (u32 i = 0; i < g->field_count; ++i) {
        GrassField* f = g->fields[i];
        if (!f) continue;
        for (u32 k = 0; k < f->kind_count; ++k) {
            GrassKind* kind = &f->kinds[k];
            if (kind->blades && kind->candidates) scatter_blades(g, i, f, kind);
            else if (!kind->blades && kind->visible_tiles) scatter_meshes(g, f, kind);
        }
    }
}

// payload_bound is set just when the material declares the payload, so a stage whose output could
// not be drawn is not run.
static b32 stage_runs(const GrassKind* k) {
    const GrassBladeStage* s = &k->stage;
    return s->desc && !s->invalid && k->visible_tiles && k->candidates && k->buffers_bound && s->payload_bound;
}

// Turns the kind's scattered instances into the payload and writes the stage's own draw arguments.
// Inputs are matched to the shader's slots by name hash, and a single slot without a source stops
// the dispatch.
static void run_stage(GrassSystem* g, GrassKind* k) {
    GrassBladeStage* s = &k->stage;
    const GpuComputePipelineDesc* d = s->desc;
    // Reset before the status check, so that a stage still compiling draws nothing instead of
    // leftover instances.
    write_args(s->draw_args, k->index_count);
    if (gpu_compute_pipeline_status(s->pipeline) != GPU_PIPELINE_READY) return;
    gpu_buffer_transition(s->draw_args, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(s->payload, GPU_RESOURCE_USAGE_WRITE);
    // What the scatter pass wrote is input here: the instances are the candidates, and the draw
    // arguments hold how many there are.
    gpu_buffer_transition(k->instances, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(k->draw_args, GPU_RESOURCE_USAGE_READ);
    struct {
        f32 camera[3], zero;
        f32 planes[6][4];
        u32 count, pad[3];
    } params = {};
    static_assert(sizeof params == 128, "_GrassBladeParams is 128 bytes");
    params.camera[0] = g->camera_position.x, params.camera[1] = g->camera_position.y;
    params.camera[2] = g->camera_position.z;
    memcpy(params.planes, g->planes, sizeof params.planes);
    // The payload can be smaller than the candidate count, because grow_payload stops at the
    // instance capacity.
    params.count = k->candidates < s->payload_capacity ? k->candidates : s->payload_capacity;
    gpu_apply_compute_pipeline(s->pipeline);
    const u32 blade_params = fnv1a32_cstr("_GrassBladeParams");
    u32 missing = 0;
    for (u32 i = 0; i < d->uniform_block_count && i < GRASS_STAGE_SLOTS; ++i) {
        // Three sources are tried in order: the parameters built above, blocks set by the
        // application, then the renderer's named uniforms. missing keeps the hash of the first
        // slot that none of them could fill.
        const GpuUniformBlockDesc& u = d->uniform_blocks[i];
        if (u.name_hash == blade_params && u.size == sizeof params)
            gpu_apply_compute_uniforms(u.binding, &params, sizeof params);
        else if (s->uniforms[i] && (s->uniforms_set & (1u << i)))
            gpu_apply_compute_uniforms(u.binding, s->uniforms[i], u.size);
        else if (!renderer_apply_compute_named_uniforms(&g->renderer->pipelines, u.name_hash, u.binding, u.size) && !missing)
            missing = u.name_hash;
    }
    const u32 h_payload = fnv1a32_cstr("_GrassPayload"), h_draw = fnv1a32_cstr("_GrassDrawArgs");
    const u32 h_candidates = fnv1a32_cstr("_GrassCandidates"), h_candidate_args = fnv1a32_cstr("_GrassCandidateArgs");
    GpuComputeBindings b = {};
    b.srv_buffer_count = d->srv_buffer_count;
    for (u32 i = 0; i < d->srv_buffer_count; ++i) {
        const u32 h = d->srv_buffers[i].name_hash;
        b.srv_buffers[i] = h == h_candidates ? k->instances : h == h_candidate_args ? k->draw_args : GpuBuffer{};
        if (!b.srv_buffers[i].id && !missing) missing = h;
    }
    b.uav_buffer_count = d->uav_buffer_count;
    for (u32 i = 0; i < d->uav_buffer_count; ++i) {
        const u32 h = d->uav_buffers[i].name_hash;
        b.uav_buffers[i] = h == h_payload ? s->payload : h == h_draw ? s->draw_args : GpuBuffer{};
        if (!b.uav_buffers[i].id && !missing) missing = h;
    }
    // Nothing in this function supplies storage textures, so a stage that declares one is not
    // dispatched. The 1 is a plain non-zero mark, not a name hash.
    if (d->storage_texture_count && !missing) missing = 1;
    b32 resident = 1;
    b.texture_count = d->texture_binding_count;
    for (u32 i = 0; i < d->texture_binding_count && i < GRASS_STAGE_SLOTS; ++i) {
        b.textures[i] = s->textures[i];
        if (!s->textures[i].generation) {
            if (!missing) missing = d->texture_bindings[i].name_hash;
        } else if (!gpu_texture_is_ready(s->textures[i])) {
            // A texture that is still loading is a passing state: the dispatch is skipped without
            // a message and tried again next time, while a slot without a source is reported once.
            resident = 0;
        }
    }
    if (missing) {
        if (!s->warned) {
            QV_WARN("rendering", GRASS_MSG_STAGE_NO_SOURCE, d->name ? d->name : "?", missing);
            s->warned = 1;
        }
    } else if (resident) {
        gpu_apply_compute_bindings(&b);
        // Rounds up so that the last partial group is run as well: 1000 candidates at 64 per group
        // need 1063 / 64, so 16 groups.
        const u32 w = d->workgroup_size[0] ? d->workgroup_size[0] : 64u;
        gpu_dispatch((params.count + w - 1) / w, 1, 1);
    }
    // Also done when the dispatch was skipped, because the draw still follows and needs its
    // arguments in this state; it then finds 0 instances.
    gpu_buffer_transition(s->draw_args, GPU_RESOURCE_USAGE_INDIRECT);
    gpu_buffer_transition(s->payload, GPU_RESOURCE_USAGE_READ);
}

static void grass_record_stages(Renderer*, void*, void* user) {
    GrassSystem* g = (GrassSystem*)user;
    for (u32 i = 0; i < g->field_count; ++i)
        if (g->fields[i])
            for (u32 k = 0; k < g->fields[i]->kind_count; ++k)
                if (stage_runs(&g->fields[i]->kinds[k])) run_stage(g, &g->fields[i]->kinds[k]);
}

// A looser and cheaper test than stage_runs. It may say yes for a stage that stage_runs then holds
// back, but not the reverse.
static b32 grass_stages_have_work(void* user) {
    GrassSystem* g = (GrassSystem*)user;
    for (u32 i = 0; i < g->field_count; ++i)
        if (g->fields[i])
            for (u32 k = 0; k < g->fields[i]->kind_count; ++k) {
                const GrassKind* kind = &g->fields[i]->kinds[k];
                if (kind->stage.desc && kind->visible_tiles) return 1;
            }
    return 0;
}

static void grass_record_draws(Renderer* r, void*, void* user) {
    GrassSystem* g = (GrassSystem*)user;
    for (u32 i = 0; i < g->field_count; ++i) {
        GrassField* f = g->fields[i];
        if (!f) continue;
        for (u32 k = 0; k < f->kind_count; ++k) {
            GrassKind* kind = &f->kinds[k];
            const GrassBladeStage* s = &kind->stage;
            // A rejected stage hides its kind altogether, and an accepted one waits until its
            // payload is bound. The plain scattered instances are not drawn in their place.
            if (!kind->candidates || !kind->buffers_bound || s->invalid || (s->desc && !s->payload_bound)) continue;
            const b32 profile = perf_gpu_profile_level() == 2;
            // Made once per kind and freed by kinds_free, so the log line below also appears once
            // per kind.
            if (profile && !kind->profile_label) {
                char text[64];
                const u64 n = format_to_bufferf(text, sizeof text, "grass.f%.k%.%", i, k,
                                                kind->blades ? "blades" : kind->far_lod ? "far_lod" : "mesh");
                kind->profile_label = (char*)grass_alloc(g, n + 1);
                memcpy(kind->profile_label, text, n);
                kind->profile_label[n] = 0;
                QV_INFO("rendering", "gpu_profile draw: % candidates % tris/inst % tiles %", kind->profile_label,
                        kind->candidates, kind->index_count / 3, f->visible_count);
            }
            GpuBindings b = {};
            b.index_buffer = kind->index_buffer;
            b.index_format = GPU_INDEX_FORMAT_U16;
            // A failed bind leaves the loop body before the profiling scope opens, so begin and
            // end stay paired.
            if (!renderer_bind_material(r, kind->material, &b)) continue;
            if (profile) perf_gpu_scope_begin(kind->profile_label);
            // The instances start at 0 in their own buffer: first instance 0 and a base of 0.
            const u32 base_instance = 0;
            gpu_set_push_constants(&base_instance, 4);
            // A kind with a stage is drawn with the stage's arguments, as the stage decides how
            // many instances go into the payload. In both cases the instance count stays on the
            // GPU.
            gpu_draw_indexed_indirect(s->desc ? s->draw_args : kind->draw_args, 0);
            if (profile) perf_gpu_scope_end();
        }
    }
}

static void grass_set_quality(Renderer*, u32 quality, void* user) {
    GrassSystem* g = (GrassSystem*)user;
    QV_ASSERT_MSG(quality <= 3, "grass quality: level out of range");
    // Level 2 is neutral, with both scales at 1 as grass_system_create sets them. Level 0 means a
    // density of 0.35 and half the distance, and level 3 raises both to 1.25.
    static const f32 density[4] = {0.35f, 0.6f, 1.0f, 1.25f}, distance[4] = {0.5f, 0.75f, 1.0f, 1.25f};
    g->density_scale = density[quality];
    g->distance_scale = distance[quality];
}

// Hooks the system into the frame: prepare runs the scatter passes, the stages then read the
// scattered instances, and the draws read what the stages or the scatter wrote, so that order has
// to hold. The callbacks receive g as a raw pointer, so detach the system before destroying it.
// One feature handle is stored, so the system belongs to one renderer at a time.
u32 grass_system_attach(GrassSystem* g, Renderer* renderer) {
    RendererFeatureDesc d = {};
    d.name = "grass";
    d.user_data = g;
    d.record[RENDERER_PHASE_HDR_OPAQUE] = grass_record_draws;
    d.record[RENDERER_PHASE_AFTER_SHADOWS] = grass_record_stages;
    d.phase_extra[RENDERER_PHASE_AFTER_SHADOWS] = (void*)grass_stages_have_work;
    d.prepare = grass_prepare;
    d.set_quality = grass_set_quality;
    d.order = -1000000;
    g->feature = renderer_add_feature(&renderer->features, &d);
    return g->feature;
}

void grass_system_detach(GrassSystem* g, Renderer* renderer) {
    renderer_remove_feature(&renderer->features, g->feature);
    g->feature = 0;
}

void grass_system_quality_scales(const GrassSystem* g, f32* density_scale, f32* distance_scale) {
    *density_scale = g->density_scale;
    *distance_scale = g->distance_scale;
}
// Takes effect at the next grass_system_update, where select_mesh_kind_tiles reads the flag and
// gives far kinds their tiles or leaves them empty.
void grass_system_set_far_lod(GrassSystem* g, u32 on) { g->far_lod = on; }
GpuBuffer grass_system_tile_buffer(GrassSystem* g) { return gpu_stream_buffer_handle(&g->tile_buffer); }
GpuBuffer grass_system_blade_index_buffer(const GrassSystem* g) { return g->blade_indices; }
u32 grass_system_blade_index_count(const GrassSystem*) { return GRASS_BLADE_INDEX_COUNT; }
