// Normals, deformers, welding and gradient noise over a PgMesh range.
#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// Reworks the vertices from first_vertex to the end of a PgMesh in place, and supplies hash-based
// gradient noise. The deformers go vertex by vertex, moving a position and carrying its normal
// along, plus the outline normal when that attribute bit is on. Crease splitting and the two welds
// compare vertices or faces, so they keep tables in a scratch scope that closes before they
// return. Splitting appends vertices, while pg_mesh_weld only redirects indices and leaves the
// vertex count alone. The noise functions touch no mesh: the fractal sum calls the gradient noise,
// which hashes eight lattice corners.
void pg_mesh_smooth_normals(PgMesh* mesh, u32 first_vertex) {
    const u32 n = mesh->positions.count;
    vec3* pos = mesh->positions.data;
    vec3* nrm = mesh->normals.data;
    // The stream doubles as the accumulator, so old normals must be cleared before any face is
    // added.
    for (u32 i = first_vertex; i < n; ++i) nrm[i] = v3(0, 0, 0);
    const u32* idx = mesh->indices.data;
    // Rounds down to whole triangles, so one or two leftover indices are never read as part of a
    // triangle.
    const u32 tri_end = mesh->indices.count - mesh->indices.count % 3;
    for (u32 t = 0; t < tri_end; t += 3) {
        const u32 a = idx[t], b = idx[t + 1], c = idx[t + 2];
        // A triangle that straddles the start of the range still counts, but only its corners
        // inside the range receive the sum; normals below first_vertex stay as they were.
        if (a < first_vertex && b < first_vertex && c < first_vertex) continue;
        const vec3 f = v3_face(pos[a], pos[b], pos[c]);
        if (a >= first_vertex) nrm[a] = v3_add(nrm[a], f);
        if (b >= first_vertex) nrm[b] = v3_add(nrm[b], f);
        if (c >= first_vertex) nrm[c] = v3_add(nrm[c], f);
    }
    for (u32 i = first_vertex; i < n; ++i) {
        const f32 l = v3_len(nrm[i]);
        // The length test avoids dividing by almost zero when no face touched the vertex or when
        // its faces cancel out; both cases get +y.
        nrm[i] = l > 1e-12f ? v3_scale(nrm[i], 1.f / l) : v3(0, 1, 0);
    }
}

// Inverse transpose of m's upper 3 x 3 part (cofactors over the determinant), as a mat4
// direction transform; all zeros when the determinant is exactly 0.
static mat4 normal_matrix(const mat4* m) {
    const f32* e = m->m;
    // a(r, c) = e[4c + r]
    const f32 a00 = e[0], a01 = e[4], a02 = e[8];
    const f32 a10 = e[1], a11 = e[5], a12 = e[9];
    const f32 a20 = e[2], a21 = e[6], a22 = e[10];
    // Cofactors with their signs already folded in. For a scale of (2, 1, 1) they are 1, 2, 2 on
    // the diagonal and det is 2, so the result is (0.5, 1, 1): a normal (1, 1, 0) becomes (0.5, 1,
    // 0) before renormalising and stays perpendicular to the stretched surface.
    const f32 c00 = a11 * a22 - a12 * a21, c01 = a12 * a20 - a10 * a22, c02 = a10 * a21 - a11 * a20;
    const f32 c10 = a02 * a21 - a01 * a22, c11 = a00 * a22 - a02 * a20, c12 = a01 * a20 - a00 * a21;
    const f32 c20 = a01 * a12 - a02 * a11, c21 = a02 * a10 - a00 * a12, c22 = a00 * a11 - a01 * a10;
    const f32 det = a00 * c00 + a01 * c01 + a02 * c02;
    mat4 out;
    memset(&out, 0, sizeof(out));
    // Returning here avoids a division by zero; the zeroed matrix then turns each direction into a
    // zero vector.
    if (det == 0.f) return out;
    const f32 k = 1.f / det;
    // The inverse transpose is the cofactor matrix over the determinant.
    out.m[0] = c00 * k, out.m[4] = c01 * k, out.m[8] = c02 * k;
    out.m[1] = c10 * k, out.m[5] = c11 * k, out.m[9] = c12 * k;
    out.m[2] = c20 * k, out.m[6] = c21 * k, out.m[10] = c22 * k;
    return out;
}

void pg_mesh_transform(PgMesh* mesh, const mat4* m, u32 first_vertex) {
    // Computed once for the whole range. Positions use m itself, but directions need this matrix,
    // because a non-uniform scale in m would tilt them off the surface.
    const mat4 nm = normal_matrix(m);
    const b32 outline = (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) != 0;
    for (u32 i = first_vertex; i < mesh->positions.count; ++i) {
        mesh->positions.data[i] = mat4_point(m, mesh->positions.data[i]);
        mesh->normals.data[i] = v3_norm0(mat4_dir(&nm, mesh->normals.data[i]));
        if (outline) mesh->outline_normals.data[i] = v3_norm0(mat4_dir(&nm, mesh->outline_normals.data[i]));
    }
}

void pg_mesh_translate(PgMesh* mesh, vec3 offset, u32 first_vertex) {
    for (u32 i = first_vertex; i < mesh->positions.count; ++i)
        mesh->positions.data[i] = v3_add(mesh->positions.data[i], offset);
}

// Applies the inverse transpose of the taper's local derivative. pu and pv are the cross-section
// coordinates before scaling, k is the scale at this height and r is its change per unit along the
// axis. For a normal of 1 along u with pu = 1, k = 0.75 and r = -0.25, u becomes 1.333 and the
// axis part 0.333, so a narrowing side leans toward the narrow end.
static vec3 taper_normal(vec3 n, u32 axis, u32 u, u32 v, f32 pu, f32 pv, f32 k, f32 r) {
    const f32 nu = v3_get(n, u), nv = v3_get(n, v);
    vec3 out = n;
    v3_set(&out, u, nu / k);
    v3_set(&out, v, nv / k);
    v3_set(&out, axis, v3_get(n, axis) - (nu * pu + nv * pv) * r / k);
    const f32 l2 = v3_dot(out, out);
    return l2 > 0.f ? v3_scale(out, 1.f / sqrtf(l2)) : v3(0, 0, 0);
}

void pg_mesh_taper(PgMesh* mesh, u32 axis, f32 from, f32 to, f32 scale_from, f32 scale_to, u32 first_vertex) {
    // A zero-length span has no slope and would divide by zero below, so the mesh is left
    // untouched.
    if (fabsf(to - from) < 1e-9f) return;
    const u32 u = (axis + 1) % 3, v = (axis + 2) % 3;
    const f32 r = (scale_to - scale_from) / (to - from);
    const b32 outline = (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) != 0;
    for (u32 i = first_vertex; i < mesh->positions.count; ++i) {
        vec3* p = &mesh->positions.data[i];
        f32 t = (v3_get(*p, axis) - from) / (to - from);
        // Vertices beyond the span take the scale of the nearer end. From 0 to 2 with scales 1 and
        // 0.5, height 1 gives t = 0.5 and k = 0.75, and height 3 gives k = 0.5.
        t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
        f32 k = scale_from + t * (scale_to - scale_from);
        // Keeps k away from zero because taper_normal divides by it; a taper to a point therefore
        // ends in a tiny cross-section.
        if (fabsf(k) < 1e-6f) k = 1e-6f;
        // Saved before the position is overwritten, since taper_normal needs the unscaled
        // coordinates.
        const f32 pu = v3_get(*p, u), pv = v3_get(*p, v);
        v3_set(p, u, pu * k);
        v3_set(p, v, pv * k);
        mesh->normals.data[i] = taper_normal(mesh->normals.data[i], axis, u, v, pu, pv, k, r);
        if (outline)
            mesh->outline_normals.data[i] = taper_normal(mesh->outline_normals.data[i], axis, u, v, pu, pv, k, r);
    }
}

static vec3 twist_normal(vec3 n, u32 axis, u32 gi, u32 hi, f32 g, f32 h, f32 cs, f32 sn, f32 r) {
    const f32 ng = v3_get(n, gi), nh = v3_get(n, hi);
    const f32 rg = ng * cs - nh * sn, rh = ng * sn + nh * cs;
    vec3 out = n;
    v3_set(&out, gi, rg);
    v3_set(&out, hi, rh);
    v3_set(&out, axis, v3_get(n, axis) - (rh * h + rg * g) * r);
    return v3_norm0(out);
}

void pg_mesh_twist(PgMesh* mesh, u32 axis, f32 turns, u32 first_vertex) {
    // The extent comes from the whole mesh, not just the range, and is read before any vertex
    // moves. A piece added higher up therefore starts at the angle that belongs to its height.
    const aabb b = pg_mesh_bounds(mesh);
    const f32 lo = v3_get(b.min, axis), hi = v3_get(b.max, axis);
    // Written as a negated comparison so that a NaN extent also returns, along with a mesh that is
    // flat along the axis.
    if (!(fabsf(hi - lo) >= 1e-9f)) return;
    const u32 gi = (axis + 1) % 3, hi_axis = (axis + 2) % 3;
    // Radians per unit of height. A quarter turn over a height of 2 gives about 0.785, so a vertex
    // halfway up turns by 45 degrees.
    const f32 r = turns * PG_TAU / (hi - lo);
    const b32 outline = (mesh->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) != 0;
    for (u32 i = first_vertex; i < mesh->positions.count; ++i) {
        vec3* p = &mesh->positions.data[i];
        const f32 theta = (v3_get(*p, axis) - lo) * r;
        const f32 cs = cosf(theta), sn = sinf(theta);
        const f32 g = v3_get(*p, gi), h = v3_get(*p, hi_axis);
        v3_set(p, gi, g * cs - h * sn);
        v3_set(p, hi_axis, g * sn + h * cs);
        mesh->normals.data[i] = twist_normal(mesh->normals.data[i], axis, gi, hi_axis, g, h, cs, sn, r);
        if (outline)
            mesh->outline_normals.data[i] =
                twist_normal(mesh->outline_normals.data[i], axis, gi, hi_axis, g, h, cs, sn, r);
    }
}

// Works in two passes: first it writes smooth normals for the range, then it compares each
// triangle corner with the normal its vertex holds. The first corner that disagrees takes the
// vertex over with its face normal, and later ones that disagree get a new vertex. An empty range
// returns 0.
f32 pg_mesh_split_creases(PgMesh* mesh, u32 first_vertex, f32 angle_degrees) {
    const f32 c = cosf(angle_degrees * (PG_PI / 180.f));
    const u32 n = mesh->positions.count;
    const u32 m = n > first_vertex ? n - first_vertex : 0;
    ScratchScope s;
    // The mesh's arena is passed so that scratch comes from a different one. New vertices are
    // appended while this scope is open, and ending it must not release their storage.
    tctx_scratch_begin(&s, mesh->arena);
    // Both arrays are read before they are written, so they depend on pg_scratch_array returning
    // zeroed memory.
    vec3* sums = (vec3*)pg_scratch_array(&s, m, sizeof(vec3));
    u8* flags = (u8*)pg_scratch_array(&s, n, 1);
    const u32 tri_end = mesh->indices.count - mesh->indices.count % 3;
    for (u32 t = 0; t < tri_end; t += 3) {
        const u32* idx = mesh->indices.data + t;
        if (idx[0] < first_vertex) continue;
        const vec3 f = v3_face(mesh->positions.data[idx[0]], mesh->positions.data[idx[1]], mesh->positions.data[idx[2]]);
        for (u32 k = 0; k < 3; ++k)
            if (idx[k] >= first_vertex) sums[idx[k] - first_vertex] = v3_add(sums[idx[k] - first_vertex], f);
    }
    for (u32 i = 0; i < m; ++i) {
        const f32 l = v3_len(sums[i]);
        // A vertex with no usable face sum keeps the normal it already had.
        if (l > 1e-20f) mesh->normals.data[first_vertex + i] = v3_scale(sums[i], 1.f / l);
    }
    u32 added = 0;
    for (u32 t = 0; t < tri_end; t += 3) {
        if (mesh->indices.data[t] < first_vertex) continue;
        const vec3 f = v3_face(mesh->positions.data[mesh->indices.data[t]], mesh->positions.data[mesh->indices.data[t + 1]],
                               mesh->positions.data[mesh->indices.data[t + 2]]);
        const f32 fl = v3_len(f);
        if (fl < 1e-20f) continue;
        const vec3 face = v3_scale(f, 1.f / fl);
        for (u32 k = 0; k < 3; ++k) {
            const u32 v = mesh->indices.data[t + k];
            // Both vectors are unit length, so the dot product is the cosine of the angle and a
            // smaller value means a sharper crease. With 60 degrees the limit is 0.5.
            if (v3_dot(face, mesh->normals.data[v]) >= c) continue;
            if (v < n && !flags[v]) {
                flags[v] = 1;
                mesh->normals.data[v] = face;
                continue;
            }
            // Position and uv are copied out first because pg_mesh_add_vertex may move the
            // streams. For the same reason the loop reads through mesh->...data each time instead
            // of holding a stream pointer.
            const vec3 p = mesh->positions.data[v];
            const vec2 uv = mesh->uvs.data[v];
            const u32 nv = pg_mesh_add_vertex(mesh, p, face, uv);
            if (mesh->weather.count > v) mesh->weather.data[nv] = mesh->weather.data[v];
            pg_mesh_copy_attributes(mesh, nv, v);
            // Only this corner is redirected. Another triangle that disagrees at v gets its own
            // copy, even if it is coplanar with this one.
            mesh->indices.data[t + k] = nv;
            ++added;
        }
    }
    tctx_temp_end(&s.temp);
    return m ? (f32)added / (f32)m : 0.f;
}

// Unsigned multiplication wraps, which is what the hash wants; signed overflow would be undefined.
// Different cells may share a bucket, so callers must still compare positions.
static u32 weld_cell_hash(i32 cx, i32 cy, i32 cz) {
    return ((u32)cy * 19349663u) ^ ((u32)cz * 83492791u) ^ ((u32)cx * 73856093u);
}

// The clamp keeps the cast to i32 in range for huge coordinates. floorf rather than truncation
// keeps cells equally wide around zero: -0.5 falls in cell -1, not in cell 0.
static i32 weld_cell(f32 coord, f32 cell) {
    f32 q = coord / cell;
    q = q < -1e9f ? -1e9f : (q > 1e9f ? 1e9f : q);
    return (i32)floorf(q);
}

// Hashes the range into a grid, lets each surviving vertex j absorb the later matches around it,
// then rewrites the indices through remap. The lowest index of a group survives. Uvs and weather
// are not compared, so merged corners take those of j.
u32 pg_mesh_weld(PgMesh* mesh, f32 distance, f32 angle_degrees, u32 first_vertex) {
    if (!(distance > 0.f)) distance = 1e-4f;
    if (!(angle_degrees > 0.f)) angle_degrees = 1.f;
    const f32 threshold = cosf(angle_degrees * 0.017453292f);
    const u32 n = mesh->positions.count;
    if (first_vertex >= n) return 0;
    const u32 m = n - first_vertex;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    u32* remap = (u32*)pg_scratch_array(&s, n, 4);
    for (u32 i = 0; i < n; ++i) remap[i] = i;
    // A power of two of at least twice the range size, so that the hash can be reduced with a mask
    // and chains stay short.
    u32 buckets = 1;
    while (buckets < 2 * m) buckets <<= 1;
    const u32 mask = buckets - 1;
    i32* head = (i32*)pg_scratch_array(&s, buckets, 4);
    memset(head, 0xFF, (u64)buckets * 4);
    i32* next = (i32*)pg_scratch_array(&s, m, 4);
    // With cells twice the merge distance, any partner within reach lies in the same cell or a
    // direct neighbour, so the 27 cells searched below are enough.
    const f32 cell = 2.f * distance;
    const vec3* pos = mesh->positions.data;
    // Walking downward and inserting at the head leaves each chain in rising index order.
    for (u32 i = n; i-- > first_vertex;) {
        const u32 h = weld_cell_hash(weld_cell(pos[i].x, cell), weld_cell(pos[i].y, cell), weld_cell(pos[i].z, cell)) & mask;
        next[i - first_vertex] = head[h];
        head[h] = (i32)i;
    }
    const f32 d2 = distance * distance;
    const u32 attrs = mesh->attributes;
    u32 merged = 0;
    for (u32 j = first_vertex; j < n; ++j) {
        // An absorbed vertex never absorbs others. Since only higher indices are absorbed, a
        // survivor stays one, and a single remap lookup always reaches the final vertex.
        if (remap[j] != j) continue;
        const i32 cx = weld_cell(pos[j].x, cell), cy = weld_cell(pos[j].y, cell), cz = weld_cell(pos[j].z, cell);
        for (i32 dz = -1; dz <= 1; ++dz)
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx) {
                    for (i32 k = head[weld_cell_hash(cx + dx, cy + dy, cz + dz) & mask]; k >= 0;
                         k = next[(u32)k - first_vertex]) {
                        const u32 ku = (u32)k;
                        // Also skips repeats: two of the 27 cells can hash to one bucket, which is
                        // then walked twice.
                        if (ku <= j || remap[ku] != ku) continue;
                        const vec3 dp = v3_sub(pos[ku], pos[j]);
                        if (v3_dot(dp, dp) > d2) continue;
                        if (v3_dot(mesh->normals.data[j], mesh->normals.data[ku]) < threshold) continue;
                        if ((attrs & PG_MESH_ATTR_AUX) && mesh->aux.data[j] != mesh->aux.data[ku]) continue;
                        if (attrs & PG_MESH_ATTR_COLOR) {
                            const vec4 a = mesh->colors.data[j], b = mesh->colors.data[ku];
                            if (fabsf(a.x - b.x) + fabsf(a.y - b.y) + fabsf(a.z - b.z) + fabsf(a.w - b.w) > 1e-4f)
                                continue;
                        }
                        if ((attrs & PG_MESH_ATTR_OUTLINE_NORMAL) &&
                            v3_dot(mesh->outline_normals.data[j], mesh->outline_normals.data[ku]) < 0.9999f)
                            continue;
                        remap[ku] = j;
                        ++merged;
                    }
                }
    }
    u32* idx = mesh->indices.data;
    const u32 tri_end = mesh->indices.count - mesh->indices.count % 3;
    u32 out = 0;
    for (u32 t = 0; t < tri_end; t += 3) {
        // Indices at or above n have no remap entry and pass through unchanged.
        const u32 a = idx[t] < n ? remap[idx[t]] : idx[t];
        const u32 b = idx[t + 1] < n ? remap[idx[t + 1]] : idx[t + 1];
        const u32 c = idx[t + 2] < n ? remap[idx[t + 2]] : idx[t + 2];
        // When 9 was merged into 7, the triangle (7, 9, 12) becomes (7, 7, 12), has no area left
        // and is dropped. The write position out never passes t, so compacting in place loses
        // nothing unread.
        if (a == b || b == c || a == c) continue;
        idx[out] = a;
        idx[out + 1] = b;
        idx[out + 2] = c;
        out += 3;
    }
    mesh->indices.count = out;
    tctx_temp_end(&s.temp);
    return merged;
}

// The lowest ungrouped vertex leads and collects later ones inside a box around its own position,
// so closeness is not passed on from member to member. Every pair may be compared, so the cost
// grows with the square of the range size.
void pg_mesh_weld_normals(PgMesh* mesh, u32 first_vertex, f32 tolerance) {
    if (!(tolerance > 0.f)) tolerance = 1e-4f;
    const u32 n = mesh->positions.count;
    if (first_vertex >= n) return;
    const u32 m = n - first_vertex;
    ScratchScope s;
    tctx_scratch_begin(&s, mesh->arena);
    u32* group = (u32*)pg_scratch_array(&s, m, 4);
    vec3* sum = (vec3*)pg_scratch_array(&s, m, sizeof(vec3));
    for (u32 i = 0; i < m; ++i) group[i] = i;
    const vec3* pos = mesh->positions.data + first_vertex;
    for (u32 i = 0; i < m; ++i) {
        if (group[i] != i) continue;
        for (u32 j = i + 1; j < m; ++j) {
            if (group[j] != j) continue;
            if (fabsf(pos[j].x - pos[i].x) / tolerance < 1.f && fabsf(pos[j].y - pos[i].y) / tolerance < 1.f &&
                fabsf(pos[j].z - pos[i].z) / tolerance < 1.f)
                group[j] = i;
        }
    }
    vec3* nrm = mesh->normals.data + first_vertex;
    // Sums are gathered completely before any normal is overwritten, since the members of a group
    // still need each other's original values.
    for (u32 i = 0; i < m; ++i) sum[group[i]] = v3_add(sum[group[i]], nrm[i]);
    for (u32 i = 0; i < m; ++i) {
        const vec3 g = sum[group[i]];
        const f32 l = v3_len(g);
        // If the normals of a group cancel out, each member keeps its own.
        if (l > 1e-12f) nrm[i] = v3_scale(g, 1.f / l);
    }
    tctx_temp_end(&s.temp);
}

void pg_mesh_widest_slice(const PgMesh* mesh, f32* width, f32* height) {
    f32 y0 = 1e9f, y1 = -1e9f;
    const u32 n = mesh->positions.count;
    const vec3* pos = mesh->positions.data;
    for (u32 i = 0; i < n; ++i) {
        y0 = pg_minf(y0, pos[i].y);
        y1 = pg_maxf(y1, pos[i].y);
    }
    *width = 0.f;
    *height = y0;
    // A flat or empty mesh leaves with width 0; continuing would divide by a height of zero.
    if (y1 - y0 < 1e-6f) return;
    f32 lo[32], hi[32];
    for (u32 b = 0; b < 32; ++b) lo[b] = 1e30f, hi[b] = -1e30f;
    for (u32 i = 0; i < n; ++i) {
        // Only vertices are binned, so a long triangle counts at its corners and not in the bins
        // it crosses. Scaling by 31 puts the topmost vertex in bin 31.
        i32 b = (i32)((pos[i].y - y0) / (y1 - y0) * 31.f);
        b = b < 0 ? 0 : (b > 31 ? 31 : b);
        lo[b] = pg_minf(lo[b], pos[i].x);
        hi[b] = pg_maxf(hi[b], pos[i].x);
    }
    f32 best = 0.f;
    i32 best_bin = -1;
    for (u32 b = 0; b < 32; ++b) {
        const f32 span = hi[b] - lo[b];
        // Empty bins have a hugely negative span and bins with a single x have 0, so neither can
        // win. On a tie the lower bin stays.
        if (span > 0.f && span > best) best = span, best_bin = (i32)b;
    }
    if (best_bin < 0) return;
    *width = best;
    *height = y0 + ((f32)best_bin * 0.03125f + 0.015625f) * (y1 - y0);
}

// The PCG output permutation: a wrapping linear step, a shift whose amount depends on the top four
// bits, a multiplication and a final fold.
static u32 pcg_hash(u32 v) {
    const u32 state = v * 747796405u + 2891336453u;
    const u32 word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// Derives a repeatable unit gradient for a lattice corner and returns its dot product with the
// offset from that corner. A uniform height gy and a uniform angle t spread the directions evenly
// over the sphere.
static f32 noise_corner(i32 x, i32 y, i32 z, u32 seed, f32 fx, f32 fy, f32 fz) {
    const u32 key = ((u32)z * 0x9E3779B1u) ^ ((u32)y * 0xE336BEB9u) ^ ((u32)x * 0x5F356495u) ^ seed;
    // The top 24 bits fit an f32 exactly. A value of 8388608 gives t = pi here, and gy = 0 on the
    // next line.
    const f32 t = (f32)(pcg_hash(key) >> 8) * (PG_TAU / 16777216.f);
    const f32 gy = (f32)(pcg_hash(key ^ 0x9E3779B9u) >> 8) * (1.f / 8388608.f) - 1.f;
    const f32 g = sqrtf(pg_maxf(0.f, 1.f - gy * gy));
    return g * cosf(t) * fx + gy * fy + g * sinf(t) * fz;
}

// The quintic fade has zero first and second derivatives at 0 and 1, so the noise shows no creases
// at cell borders.
static f32 fade(f32 x) { return x * x * x * (x * (6.f * x - 15.f) + 10.f); }
static f32 lerpf(f32 a, f32 b, f32 t) { return a + (b - a) * t; }

f32 pg_gradient_noise3(vec3 p, u32 seed) {
    // floorf keeps the fractions in 0..1 for negative input: -0.25 lies in cell -1 with fraction
    // 0.75. The floors must fit an i32.
    const f32 flx = floorf(p.x), fly = floorf(p.y), flz = floorf(p.z);
    const i32 i = (i32)flx, j = (i32)fly, k = (i32)flz;
    const f32 fx = p.x - flx, fy = p.y - fly, fz = p.z - flz;
    f32 v[8];
    for (u32 c = 0; c < 8; ++c) {
        // Bits 0, 1 and 2 of c choose the far corner in x, y and z; the interpolation below relies
        // on this order.
        const i32 a = (i32)(c & 1), b = (i32)((c >> 1) & 1), d = (i32)((c >> 2) & 1);
        v[c] = noise_corner(i + a, j + b, k + d, seed, fx - (f32)a, fy - (f32)b, fz - (f32)d);
    }
    const f32 u = fade(fx), w = fade(fy), s = fade(fz);
    const f32 x00 = lerpf(v[0], v[1], u), x10 = lerpf(v[2], v[3], u);
    const f32 x01 = lerpf(v[4], v[5], u), x11 = lerpf(v[6], v[7], u);
    const f32 y0 = lerpf(x00, x10, w), y1 = lerpf(x01, x11, w);
    return lerpf(y0, y1, s) * 1.4142f;
}

f32 pg_fbm_noise3(vec3* p, u32 octaves, f32 gain, u32 seed) {
    f32 a = 0.5f, total = 0.f, weight = 0.f;
    for (u32 i = 0; i < octaves; ++i) {
        // Each octave gets its own seed so that the layers do not repeat one pattern at different
        // scales.
        total += pg_gradient_noise3(*p, seed + 131u * i) * a;
        weight += a;
        *p = v3_scale(*p, 2.f);
        a *= gain;
    }
    // Dividing by the summed weights keeps the range independent of the octave count. With gain
    // 0.5, two octaves weigh 0.5 and 0.25, and the total is divided by 0.75.
    return weight > 0.f ? total / weight : 0.f;
}

f32 pg_vec3_angle(vec3 a, vec3 b) {
    const f32 d = sqrtf(v3_dot(a, a) * v3_dot(b, b));
    if (d == 0.f) return PG_PI * 0.5f;
    f32 q = v3_dot(a, b) / d;
    // Rounding can push the quotient slightly past 1 for parallel vectors, where acosf would
    // return NaN.
    q = q < -1.f ? -1.f : (q > 1.f ? 1.f : q);
    return acosf(q);
}
