// Extrusion of outlines with holes into bevelled solids.
#include "qv/src/engine/procgen/geometry/pg_extrude.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// Builds bevelled solids in two layers: pg_extrude prepares the contours, the two caps and the
// texture coordinates, and pg_extrude_band turns one pair of rings into a wall strip. Contours are
// oriented, cleaned and packed into one array, and start and count ranges address that array, the
// cap ring, the texture coordinates and the triangle indices alike. The cap is triangulated before
// any wall is built, because a hole that cannot be bridged must lose its wall too. A dropped hole
// keeps its points in the packed arrays, so later indices stay valid.
void pg_extrude_band(PgMesh* mesh, const PgExtrudeBand* band, u32 count, const f32* u, f32 v_top, f32 v_bottom,
                     f32 smooth_angle) {
    if (count == 0) return;
    const u32 entry = mesh->positions.count;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec3* face = (vec3*)pg_scratch_array(&s, count, sizeof(vec3));
    u32* starts = (u32*)pg_scratch_array(&s, count, 4);  // pair where the edge from point i starts
    u32* ends = (u32*)pg_scratch_array(&s, count, 4);    // pair where the edge into point i ends
    const f32 dz = band->z_bottom - band->z_top;
    for (u32 i = 0; i < count; ++i) {
        // The face normal is the cross product of the top edge and the drop from top to bottom. On
        // a clockwise outline the left side runs up, so edge (0, 1, 0) and drop (0, 0, -1) give
        // (-1, 0, 0), which points outward. Holes run the other way, so their normals point into
        // the opening.
        const vec2 t0 = band->top[i], t1 = band->top[(i + 1) % count], b0 = band->bottom[i];
        const vec3 e = v3(t1.x - t0.x, t1.y - t0.y, 0.f), d = v3(b0.x - t0.x, b0.y - t0.y, dz);
        const vec3 n = v3(e.y * d.z, -e.x * d.z, e.x * d.y - e.y * d.x);
        const f32 sq = v3_dot(n, n);
        // A face with almost no area has no usable direction, so it gets a fixed unit normal
        // instead of a division by nearly zero.
        face[i] = sq >= 1e-16f ? v3_scale(n, 1.f / sqrtf(sq)) : v3(0, 1, 0);
    }
    const f32 angle = smooth_angle > 0.f ? smooth_angle : 40.f;
    const f32 c = cosf(angle * (PG_PI / 180.f));
    // A smooth point is one vertex pair, a crease two: counted first, so that the streams are
    // reserved once and written in place.
    u8* smooth = (u8*)pg_scratch_array(&s, count, 1);
    u32 creases = 0;
    for (u32 i = 0; i < count; ++i) {
        // Adding count before subtracting 1 keeps the unsigned index from wrapping at point 0. At
        // the default 40 degrees the limit is about 0.766, so a square's corners, with a dot
        // product of 0, are creases.
        smooth[i] = v3_dot(face[(i + count - 1) % count], face[i]) > c;
        creases += !smooth[i];
    }
    // A square with four creases needs 16 vertices and 24 indices. The stream pointers are read
    // after this call, since growing a stream may move it.
    pg_mesh_reserve(mesh, 2 * (count + creases), 6 * count);
    vec3* positions = mesh->positions.data + entry;
    vec3* normals = mesh->normals.data + entry;
    vec2* uvs = mesh->uvs.data + entry;
    u32 written = 0;
    // One vertex pair, top then bottom, with the normal n; returns the top's index.
    auto add_pair = [&](vec3 top, vec3 bottom, vec3 n, f32 u_i) {
        positions[written] = top, normals[written] = n, uvs[written] = v2(u_i, v_top);
        positions[written + 1] = bottom, normals[written + 1] = n, uvs[written + 1] = v2(u_i, v_bottom);
        written += 2;
        return entry + written - 2;
    };
    for (u32 i = 0; i < count; ++i) {
        const vec3 ne = face[(i + count - 1) % count], ni = face[i];
        const vec3 top = v3(band->top[i].x, band->top[i].y, band->z_top);
        const vec3 bottom = v3(band->bottom[i].x, band->bottom[i].y, band->z_bottom);
        if (smooth[i]) {
            const vec3 sum = v3_add(ne, ni);
            const f32 sq = v3_dot(sum, sum);
            // If the two normals nearly cancel, their sum cannot be normalised, and the normal of
            // the outgoing face is used.
            const vec3 n = sq >= 1e-12f ? v3_scale(sum, 1.f / sqrtf(sq)) : ni;
            starts[i] = ends[i] = add_pair(top, bottom, n, u[i]);
        } else {
            // At a crease the incoming edge ends on a pair with its own normal and the outgoing
            // edge starts on another, so neither face's shading bleeds into the other.
            ends[i] = add_pair(top, bottom, ne, u[i]);
            starts[i] = add_pair(top, bottom, ni, u[i]);
        }
    }
    pg_mesh_add_written_vertices(mesh, written);
    u32* out = mesh->indices.data + mesh->indices.count;
    for (u32 i = 0; i < count; ++i) {
        const u32 a = starts[i], b = ends[(i + 1) % count];
        // The first triangle runs top i, top i + 1, bottom i, which winds around the same cross
        // product as the face normal. The second keeps that winding.
        out[0] = a, out[1] = b, out[2] = a + 1;
        out[3] = a + 1, out[4] = b, out[5] = b + 1;
        out += 6;
    }
    mesh->indices.count += 6 * count;
    tctx_temp_end(&s.temp);
    pg_mesh_add_chart(mesh, entry);
}

PgExtrudeDesc pg_extrude_desc_defaults(const PgExtrudeDesc* desc) {
    PgExtrudeDesc d = *desc;
    if (d.smooth_angle <= 0.f) d.smooth_angle = 40.f;
    // The negated comparison also turns a NaN bevel into 0, which a plain "<= 0" test would let
    // through.
    if (!(d.bevel > 0.f)) d.bevel = 0.f;
    return d;
}

void pg_extrude(PgMesh* mesh, const PgExtrudeDesc* in) {
    QV_ASSERT_MSG(in->outline.count >= 3, PG_EXTRUDE_MSG_SHORT_OUTLINE);
    const PgExtrudeDesc resolved = pg_extrude_desc_defaults(in);
    const PgExtrudeDesc* desc = &resolved;
    const u32 contours = desc->num_holes + 1;
    u32 p_in = desc->outline.count;
    for (u32 h = 0; h < desc->num_holes; ++h) p_in += desc->holes[h].count;

    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    vec2* cleaned = (vec2*)pg_scratch_array(&s, p_in, sizeof(vec2));
    vec2* cap = (vec2*)pg_scratch_array(&s, p_in, sizeof(vec2));
    vec2* copy = (vec2*)pg_scratch_array(&s, p_in, sizeof(vec2));
    u32* start = (u32*)pg_scratch_array(&s, contours, 4);
    u32* count = (u32*)pg_scratch_array(&s, contours, 4);
    u8* valid = (u8*)pg_scratch_array(&s, contours, 1);

    // The outline becomes clockwise and every hole counter-clockwise, then each is cleaned into
    // the shared array. A contour without points, or with none left after cleaning, is skipped
    // like a dropped one (cleaning reads the first point, and an empty ring cannot be bridged).
    u32 total = 0;
    for (u32 k = 0; k < contours; ++k) {
        const PgContour ct = k == 0 ? desc->outline : desc->holes[k - 1];
        start[k] = total;
        count[k] = 0;
        valid[k] = 0;
        if (ct.count == 0) continue;
        const f32 area = pg_outline_area(ct.points, ct.count);
        // A positive area means counter-clockwise. The opposite orientations for outline and holes
        // are what make pg_extrude_band's normals face away from the solid on both.
        const b32 reverse = k == 0 ? area >= 0.f : area < 0.f;
        for (u32 i = 0; i < ct.count; ++i) copy[i] = ct.points[reverse ? ct.count - 1 - i : i];
        count[k] = pg_contour_clean(copy, ct.count, cleaned + total);
        valid[k] = count[k] > 0;
        total += count[k];
    }
    if (count[0] == 0) {
        QV_WARN("procgen", PG_EXTRUDE_MSG_NO_EXTENT);
        tctx_temp_end(&s.temp);
        return;
    }

    const f32 b = desc->bevel;
    for (u32 k = 0; k < contours; ++k) {
        // The bevel bands join cap and cleaned point by point, so both rings must keep the same
        // count and order.
        if (b > 0.f) pg_outline_miter_offset(cleaned + start[k], count[k], b, cap + start[k]);
        else
            for (u32 i = 0; i < count[k]; ++i) cap[start[k] + i] = cleaned[start[k] + i];
    }

    for (u32 k = 0; k < contours; ++k) {
        if (!valid[k] || !pg_contour_self_intersects(cleaned + start[k], count[k])) continue;
        valid[k] = 0;
        QV_WARN("procgen", PG_EXTRUDE_MSG_CONTOUR_SELF_INTERSECTS, k);
    }
    if (!valid[0]) {
        QV_ERROR("procgen", PG_EXTRUDE_MSG_OUTLINE_SELF_INTERSECTS);
        tctx_temp_end(&s.temp);
        return;
    }

    // Cap triangulation: the outline's ring with the valid holes bridged in.
    PgEarcutPool pool;
    pool.capacity = 6 * total + 12 * contours + 32;
    pool.used = 0;
    // Not cleared: every node is written in full when it is handed out.
    pool.nodes = (PgEarcutNode*)arena_push(s.temp.arena, (u64)pool.capacity * sizeof(PgEarcutNode), 16, 0);
    PgEarcutOutput tris = {(u32*)pg_scratch_array(&s, 3 * total + 96, 4), 0, 3 * total + 96};
    PgEarcutNode* outer = pg_geo_earcut_filter(pg_geo_earcut_ring(&pool, cap, start[0], count[0], 1));
    if (outer && desc->num_holes) {
        PgEarcutNode** queue = (PgEarcutNode**)pg_scratch_array(&s, contours, sizeof(PgEarcutNode*));
        u32 queued = 0;
        for (u32 k = 1; k < contours; ++k) {
            if (!valid[k]) continue;
            PgEarcutNode* ring = pg_geo_earcut_ring(&pool, cap, start[k], count[k], 0);
            // A one-point hole is its own neighbour; it is marked before filtering so that the
            // filter does not treat it as a redundant point.
            if (ring == ring->next) ring->steiner = 1;
            ring = pg_geo_earcut_filter(ring);
            if (ring) queue[queued++] = pg_geo_earcut_leftmost(ring);
        }
        // Insertion sort by leftmost x, so holes are bridged from left to right and later ones can
        // attach to those already merged. Leftmost values 5, 2, 3 become 2, 3, 5, and equal values
        // keep their order.
        for (u32 i = 1; i < queued; ++i) {
            PgEarcutNode* h = queue[i];
            u32 j = i;
            for (; j > 0 && queue[j - 1]->x > h->x; --j) queue[j] = queue[j - 1];
            queue[j] = h;
        }
        for (u32 q = 0; q < queued && outer; ++q) {
            PgEarcutNode* h = queue[q];
            PgEarcutNode* bridge = pg_geo_earcut_find_bridge(h, outer);
            if (bridge) {
                pg_geo_earcut_filter(pg_geo_earcut_split_polygon(&pool, bridge, h));
                // Filtering may unlink the node that outer pointed to, so outer is taken anew from
                // the filtered ring.
                outer = pg_geo_earcut_filter(bridge);
                continue;
            }
            // The node's point index is mapped back to the contour whose range holds it. This must
            // precede the wall point count and the wall loop, which both read valid.
            for (u32 k = 1; k < contours; ++k)
                if (h->i >= start[k] && h->i < start[k] + count[k]) valid[k] = 0;
            QV_WARN("procgen", PG_EXTRUDE_MSG_UNBRIDGED);
        }
    }
    pg_geo_earcut_linked(&pool, outer, &tris, 0);

    // Only the sign of this sum is used: the triangle (0,0), (1,0), (1,1) adds +1, so a positive
    // total means counter-clockwise.
    f32 twice_area = 0.f;
    for (u32 t = 0; t + 2 < tris.count; t += 3) {
        const vec2 p0 = cap[tris.indices[t]], p1 = cap[tris.indices[t + 1]], p2 = cap[tris.indices[t + 2]];
        twice_area += (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
    }

    // Exact for smooth walls; creases add a pair of vertices each on top.
    const u32 bands = b > 0.f ? 3 : 1;
    u32 wall_points = 0;
    for (u32 k = 0; k < contours; ++k)
        if (valid[k]) wall_points += count[k];
    pg_mesh_reserve(mesh, 2 * total + bands * 2 * wall_points, 2 * tris.count + bands * 6 * wall_points);
    for (u32 j = 0; j < 2; ++j) {
        const b32 top = j == 0;
        const u32 base = mesh->positions.count;
        vec3* positions = mesh->positions.data + base;
        vec3* normals = mesh->normals.data + base;
        vec2* uvs = mesh->uvs.data + base;
        const f32 z = top ? desc->depth : 0.f;
        const vec3 n = v3(0, 0, top ? 1.f : -1.f);
        for (u32 i = 0; i < total; ++i) {
            const vec2 p = cap[i];
            positions[i] = v3(p.x, p.y, z);
            normals[i] = n;
            // The bottom cap is seen from below, where x appears flipped, so u is negated to keep
            // textures from being mirrored.
            uvs[i] = top ? p : v2(-p.x, p.y);
        }
        pg_mesh_add_written_vertices(mesh, total);
        // The top faces +z and the bottom -z whatever the triangulation's winding.
        const b32 keep = top ? twice_area > 0.f : twice_area <= 0.f;
        // With counter-clockwise triangles the top keeps their order and the bottom reverses it.
        pg_mesh_add_triangles(mesh, base, tris.indices, tris.count, !keep);
        pg_mesh_add_chart(mesh, base);
    }

    f32* u = (f32*)pg_scratch_array(&s, total, 4);
    const f32 m = pg_maxf(desc->depth - 2.f * b, 0.001f);
    // Length of the 45-degree bevel, which keeps v in step with real distance. With depth 1 and
    // bevel 0.05, v runs 0, 0.0707, 0.9707, 1.0414 across the three bands.
    const f32 slant = sqrtf(2.f * b * b);
    for (u32 k = 0; k < contours; ++k) {
        if (!valid[k]) continue;
        const u32 c = count[k];
        const vec2* p = cleaned + start[k];
        const vec2* cp = cap + start[k];
        f32* uk = u + start[k];
        uk[0] = 0.f;
        // u is the distance walked along the cleaned ring, 0, 1, 2, 3 for a unit square. The bevel
        // bands reuse it although their cap edge has another length, so the texture lines up
        // between bands.
        for (u32 i = 1; i < c; ++i) {
            const f32 dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
            uk[i] = uk[i - 1] + sqrtf(dx * dx + dy * dy);
        }
        if (b > 0.f) {
            const PgExtrudeBand bevel_top = {cp, p, desc->depth, m + b};
            pg_extrude_band(mesh, &bevel_top, c, uk, 0.f, slant, desc->smooth_angle);
        }
        const PgExtrudeBand wall = {p, p, m + b, b};
        pg_extrude_band(mesh, &wall, c, uk, slant, slant + m, desc->smooth_angle);
        if (b > 0.f) {
            const PgExtrudeBand bevel_bottom = {p, cp, b, 0.f};
            pg_extrude_band(mesh, &bevel_bottom, c, uk, slant + m, 2.f * slant + m, desc->smooth_angle);
        }
    }
    tctx_temp_end(&s.temp);
}
