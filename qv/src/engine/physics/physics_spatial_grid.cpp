/*
 * Sorts points into grid cells with a counting sort that lanes can share, then answers queries by
 * walking the covered cells and testing each point exactly. Counting and scattering walk the same
 * slices through the same position-to-cell function, so the first pass reserves exactly the slots
 * the second one fills. The counter rows change meaning on the way: counts, then first slots, then
 * slots already used up. Points and query corners are clamped to the border cells alike, so points
 * outside the box can still be found.
 */
#include "qv/src/engine/physics/physics_spatial_grid.h"

#include <string.h>

#include "qv/src/lib/lane.h"

PhysicsSpatialGridDesc physics_spatial_grid_desc_defaults(const PhysicsSpatialGridDesc* desc) {
    PhysicsSpatialGridDesc d = *desc;
    // Negative counts become 1 as well, which keeps cell_count from being zero through an unset
    // axis.
    if (d.cells_x <= 0) d.cells_x = 1;
    if (d.cells_y <= 0) d.cells_y = 1;
    if (d.cells_z <= 0) d.cells_z = 1;
    return d;
}

// Cells per unit of length: 32 cells over 128 units give 0.25. A flat axis gets 0, which avoids
// dividing by zero and puts all points in cell 0 of that axis.
static inline f32 inverse_cell(i32 cells, f32 extent) { return extent > 0.0f ? (f32)cells / extent : 0.0f; }

void physics_spatial_grid_init(PhysicsSpatialGrid* grid, const PhysicsSpatialGridDesc* desc, i32 max_bodies,
                               i32 max_lanes, Allocator* allocator) {
    const PhysicsSpatialGridDesc d = physics_spatial_grid_desc_defaults(desc);
    QV_ASSERT(max_lanes >= 1 && max_lanes <= 64);
    QV_ASSERT(max_bodies >= 0);
    memset(grid, 0, sizeof(*grid));
    grid->origin = d.box.min;
    grid->extent = vec3{d.box.max.x - d.box.min.x, d.box.max.y - d.box.min.y, d.box.max.z - d.box.min.z};
    grid->inv_cell_size = vec3{inverse_cell(d.cells_x, grid->extent.x), inverse_cell(d.cells_y, grid->extent.y),
                               inverse_cell(d.cells_z, grid->extent.z)};
    grid->cells_x = d.cells_x;
    grid->cells_y = d.cells_y;
    grid->cells_z = d.cells_z;
    grid->cell_count = d.cells_x * d.cells_y * d.cells_z;
    grid->max_lanes = max_lanes;
    grid->max_bodies = max_bodies;
    grid->payload_size = d.payload_size;
    Allocator* a = allocator;
    // With no capacity items stays null, which works because set_inputs then takes no points and
    // no slot is handed out.
    if (max_bodies > 0) {
        grid->items = (PhysicsSpatialGridItem*)a->alloc(a->user, sizeof(PhysicsSpatialGridItem) * (u64)max_bodies,
                                                        16, 1);
        if (d.payload_size) grid->payload = (u8*)a->alloc(a->user, (u64)d.payload_size * (u64)max_bodies, 16, 1);
    }
    // The extra entry holds the end of the last cell, so a query can read cell + 1 for any cell.
    grid->cell_starts = (i32*)a->alloc(a->user, sizeof(i32) * ((u64)grid->cell_count + 1), 16, 1);
    grid->lane_counters = (i32*)a->alloc(a->user, sizeof(i32) * (u64)grid->cell_count * (u64)max_lanes, 16, 1);
}

// With origin -64, 0.25 cells per unit and 32 cells, v = -10 gives 13.5 and cell 13, v = 70 gives
// 33.5 and is clamped to 31, and v = -80 gives 0.
i32 physics_grid_axis_cell(f32 v, f32 origin, f32 inv_cell_size, i32 count) {
    const f32 f = (v - origin) * inv_cell_size;
    // Compared in float first so that huge or NaN coordinates never overflow the conversion.
    if (!(f > 0.0f)) return 0;
    if (f >= (f32)count) return count - 1;
    const i32 k = (i32)f;
    return k < count ? k : count - 1;
}

// Neighbours along z are adjacent in memory. With counts 32, 1, 32, cell (13, 0, 5) has index (13
// * 1 + 0) * 32 + 5 = 421.
i32 physics_grid_cell_index(const i32 cell[3], const i32 counts[3]) {
    return (cell[0] * counts[1] + cell[1]) * counts[2] + cell[2];
}

static inline void cells_of(const PhysicsSpatialGrid* g, f32 x, f32 y, f32 z, i32 out[3]) {
    out[0] = physics_grid_axis_cell(x, g->origin.x, g->inv_cell_size.x, g->cells_x);
    out[1] = physics_grid_axis_cell(y, g->origin.y, g->inv_cell_size.y, g->cells_y);
    out[2] = physics_grid_axis_cell(z, g->origin.z, g->inv_cell_size.z, g->cells_z);
}

i32 physics_spatial_grid_cell_of(const PhysicsSpatialGrid* grid, vec3 point) {
    i32 c[3];
    cells_of(grid, point.x, point.y, point.z, c);
    const i32 counts[3] = {grid->cells_x, grid->cells_y, grid->cells_z};
    return physics_grid_cell_index(c, counts);
}

// Only the last taken input can be cut short by the capacity; an earlier one contributes its full
// count, or 0 if that is negative. Count and scatter both slice this number, so they agree on the
// shares.
i32 physics_spatial_grid_batch_count(const PhysicsSpatialGrid* grid, i32 index) {
    if (index == grid->input_count - 1) return grid->last_input_count;
    const i32 n = grid->inputs[index].count;
    return n > 0 ? n : 0;
}

vec3 physics_grid_batch_position(const PhysicsSpatialGridInput* input, i32 index) {
    // The stride is in bytes, and the product is formed in 64 bits so that large arrays do not
    // overflow it.
    const f32* p = (const f32*)((const u8*)input->positions + (i64)input->stride * index);
    return vec3{p[0], p[1], p[2]};
}

// Keeps the inputs pointer rather than a copy, so the array must stay alive until scatter ends.
// With max_bodies 10 and counts 6, 0, 7, it takes 6 and then 4 points: input_count is 3,
// last_input_count 4 and used 10.
void physics_spatial_grid_set_inputs(PhysicsSpatialGrid* grid, const PhysicsSpatialGridInput* inputs, i32 count) {
    // The origin moves here and not on request, because cells computed with two origins within one
    // build, or between a build and its queries, would not match.
    if (grid->recentre_requested) {
        grid->origin = vec3{grid->centre.x - grid->extent.x * 0.5f, grid->centre.y - grid->extent.y * 0.5f,
                            grid->centre.z - grid->extent.z * 0.5f};
        grid->recentre_requested = 0;
    }
    i64 sum = 0;
    i32 taken = 0;
    grid->input_count = 0;
    grid->last_input_count = 0;
    for (i32 i = 0; i < count; ++i) {
        const i32 n = inputs[i].count;
        if (n <= 0) continue;
        // Summing goes on after the grid is full so that the message can report the total.
        sum += n;
        if (taken < grid->max_bodies) {
            const i32 m = n < grid->max_bodies - taken ? n : grid->max_bodies - taken;
            taken += m;
            grid->input_count = i + 1;
            grid->last_input_count = m;
        }
    }
    const b32 over = sum > (i64)grid->max_bodies;
    // Logs on the change into overflow only; a frame that fits clears the flag, and the next
    // overflow logs again.
    if (over && !grid->overflow) QV_ERROR("physics", PHYSICS_SPATIAL_GRID_MSG_OVERFLOW, sum, (i64)grid->max_bodies);
    grid->overflow = over ? 1 : 0;
    grid->inputs = inputs;
    grid->used = taken;
}

// Each lane writes only its own row, so no locks are needed. All lanes must pass the same lanes
// value, and prefix and scatter must use it too.
void physics_spatial_grid_count(PhysicsSpatialGrid* grid, i32 lane, i32 lanes) {
    QV_ASSERT(lane >= 0 && lane < grid->max_lanes && lanes >= 1);
    i32* row = grid->lane_counters + (i64)lane * grid->cell_count;
    memset(row, 0, sizeof(i32) * (size_t)grid->cell_count);
    for (i32 i = 0; i < grid->input_count; ++i) {
        const PhysicsSpatialGridInput& in = grid->inputs[i];
        const LaneRange r = lane_slice((u32)lane, (u32)lanes, (u32)physics_spatial_grid_batch_count(grid, i));
        for (u32 j = r.min; j < r.max; ++j) ++row[physics_spatial_grid_cell_of(grid, physics_grid_batch_position(&in, (i32)j))];
    }
}

// Runs through the lanes inside each cell, giving every lane its own stretch of the cell. With two
// lanes counting 2 and 1 in cell 0, and 0 and 3 in cell 1, the starts become 0, 3, 6, lane 0's row
// 0, 3 and lane 1's row 2, 3.
void physics_spatial_grid_prefix(PhysicsSpatialGrid* grid, i32 lanes) {
    QV_ASSERT(lanes >= 1 && lanes <= grid->max_lanes);
    i32 sum = 0;
    for (i32 c = 0; c < grid->cell_count; ++c) {
        grid->cell_starts[c] = sum;
        for (i32 j = 0; j < lanes; ++j) {
            i32* counter = grid->lane_counters + (i64)j * grid->cell_count + c;
            const i32 n = *counter;
            *counter = sum;
            sum += n;
        }
    }
    grid->cell_starts[grid->cell_count] = sum;
}

// Needs the prefix step finished, and uses up the row, so a repeat needs count and prefix again.
// The order within a cell goes by lane first and can therefore change with the number of lanes.
void physics_spatial_grid_scatter(PhysicsSpatialGrid* grid, i32 lane, i32 lanes) {
    QV_ASSERT(lane >= 0 && lane < grid->max_lanes && lanes >= 1);
    i32* row = grid->lane_counters + (i64)lane * grid->cell_count;
    for (i32 i = 0; i < grid->input_count; ++i) {
        const PhysicsSpatialGridInput& in = grid->inputs[i];
        const LaneRange r = lane_slice((u32)lane, (u32)lanes, (u32)physics_spatial_grid_batch_count(grid, i));
        for (u32 j = r.min; j < r.max; ++j) {
            const vec3 p = physics_grid_batch_position(&in, (i32)j);
            // Takes the lane's next slot in the cell. A position changed since the count could
            // lead to another cell and run into slots reserved for other points.
            const i32 slot = row[physics_spatial_grid_cell_of(grid, p)]++;
            grid->items[slot] = PhysicsSpatialGridItem{in.ids[j], p.x, p.y, p.z, (u32)slot};
            if (grid->payload_size) {
                u8* dst = grid->payload + (u64)slot * grid->payload_size;
                // An input without payloads gives its points zeroed ones.
                if (in.payload) memcpy(dst, (const u8*)in.payload + (i64)j * in.payload_stride, grid->payload_size);
                else memset(dst, 0, grid->payload_size);
            }
        }
    }
}

void physics_spatial_grid_build(PhysicsSpatialGrid* grid, const PhysicsSpatialGridInput* inputs, i32 count) {
    physics_spatial_grid_set_inputs(grid, inputs, count);
    physics_spatial_grid_count(grid, 0, 1);
    physics_spatial_grid_prefix(grid, 1);
    physics_spatial_grid_scatter(grid, 0, 1);
}

// The current origin stays in force until the next set_inputs, so queries still match the items
// already placed. Of several requests before that, the last one counts.
void physics_spatial_grid_recenter(PhysicsSpatialGrid* grid, vec3 centre) {
    grid->centre = centre;
    grid->recentre_requested = 1;
}

// Visits the items of the cells the box covers; test decides which reach fn.
template <typename Test>
static void visit_cells(const PhysicsSpatialGrid* g, const aabb* box, Test test) {
    i32 lo[3], hi[3];
    // The cell index never decreases as a coordinate grows, so a point inside the box lies between
    // these two corner cells on each axis.
    cells_of(g, box->min.x, box->min.y, box->min.z, lo);
    cells_of(g, box->max.x, box->max.y, box->max.z, hi);
    const i32 counts[3] = {g->cells_x, g->cells_y, g->cells_z};
    i32 c[3];
    for (c[0] = lo[0]; c[0] <= hi[0]; ++c[0])
        for (c[1] = lo[1]; c[1] <= hi[1]; ++c[1])
            for (c[2] = lo[2]; c[2] <= hi[2]; ++c[2]) {
                const i32 cell = physics_grid_cell_index(c, counts);
                for (i32 s = g->cell_starts[cell]; s < g->cell_starts[cell + 1]; ++s) test(&g->items[s]);
            }
}

void physics_spatial_grid_query_box(const PhysicsSpatialGrid* grid, const aabb* box, PhysicsSpatialGridFn fn,
                                     void* user) {
    visit_cells(grid, box, [&](const PhysicsSpatialGridItem* it) {
        // Covered cells also hold points outside the box, hence the exact test. A point with a NaN
        // coordinate is stored in cell 0 of that axis but fails these comparisons and is never
        // reported.
        if (box->min.x <= it->x && it->x <= box->max.x && box->min.y <= it->y && it->y <= box->max.y &&
            box->min.z <= it->z && it->z <= box->max.z)
            fn(it, user);
    });
}

void physics_spatial_grid_query_sphere(const PhysicsSpatialGrid* grid, vec3 centre, f32 radius,
                                       PhysicsSpatialGridFn fn, void* user) {
    const aabb box = {{centre.x - radius, centre.y - radius, centre.z - radius},
                      {centre.x + radius, centre.y + radius, centre.z + radius}};
    // Comparing squares avoids a square root. With radius 3, an offset of (2.5, 2.5, 0) lies
    // within the bounding box but gives 12.5 > 9 and is rejected.
    const f32 r2 = radius * radius;
    visit_cells(grid, &box, [&](const PhysicsSpatialGridItem* it) {
        const f32 dx = it->x - centre.x, dy = it->y - centre.y, dz = it->z - centre.z;
        if (dx * dx + dy * dy + dz * dz <= r2) fn(it, user);
    });
}
