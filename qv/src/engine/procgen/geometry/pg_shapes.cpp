// Primitive shapes.
#include "qv/src/engine/procgen/geometry/pg_shapes.h"

#include <math.h>

#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/lib/thread_context.h"

// The six faces of a box: normal axis and sign, u axis and sign, v axis and sign.
struct BoxFace {
    // Axes are 0, 1 and 2 for x, y and z, as v3_get and v3_set index them. The three axes of a
    // face must differ, because each vertex is built by setting them one at a time.
    u32 n_axis;
    f32 n_sign;
    u32 u_axis;
    // The sign is the direction the grid runs in as the column number grows. With -1, grid_index
    // turns column 0 into n, so the face starts at the positive end of the axis.
    f32 u_sign;
    u32 v_axis;
    f32 v_sign;
};

// In each row the v direction crossed with the u direction gives the outward normal. For the first
// row, -y cross -z is +x. pg_box and pg_round_box use one fixed corner order for all six faces, so
// flipping a single sign here turns that face inside out.
static const BoxFace k_box_faces[6] = {
    {0, 1.f, 2, -1.f, 1, -1.f}, {0, -1.f, 2, 1.f, 1, -1.f}, {1, 1.f, 0, 1.f, 2, 1.f},
    {1, -1.f, 0, 1.f, 2, -1.f}, {2, 1.f, 0, 1.f, 1, -1.f},  {2, -1.f, 0, -1.f, 1, -1.f},
};

// Turns a count of 0 into 1, so the divisions by segment counts below never see zero.
static u32 at_least_one(u32 v) { return v < 2 ? 1 : v; }
// Returns 0 for an input of exactly 0, the case round_box_strip uses to recognise the flat middle
// of a face.
static f32 signf(f32 v) { return v > 0.f ? 1.f : (v < 0.f ? -1.f : 0.f); }

// Grid line k of n across an extent of `size` centred on 0, counted from the negative end. Two
// faces that share a grid line compute it from the same k, so their vertices agree bit for bit,
// and the ends are exactly -size/2 and +size/2.
static f32 grid_coord(u32 k, u32 n, f32 size) {
    if (k == 0) return -0.5f * size;
    // Returned directly because the formula below could round the last line to something other
    // than half the size.
    if (k >= n) return 0.5f * size;
    return size * (f32)k / (f32)n - size * 0.5f;
}

// Index i of n along a face axis that runs with `sign`, counted from the axis's negative end.
static u32 grid_index(u32 i, u32 n, f32 sign) { return sign > 0.f ? i : n - i; }

// The angle of step j of s over a sweep; a full turn ends on its first angle exactly, so the
// seam repeats the first ring's positions bit for bit.
static f32 ring_angle(u32 j, u32 s, f32 sweep, f32 start, b32 full_turn) {
    // Only the angle wraps. Callers keep the unwrapped j for the texture coordinate, so the seam
    // column has the first column's position but the far end of u.
    if (full_turn && j == s) j = 0;
    return (f32)j / (f32)s * sweep + start;
}

// A point of a ring around the y axis; a ring of radius 0 is the pole itself (no signed zeros).
static vec3 ring_point(f32 x_unit, f32 y, f32 z_unit, f32 radius) {
    if (radius == 0.f) return v3(0.f, y, 0.f);
    return v3(x_unit * radius, y, z_unit * radius);
}

// Builds six separate grids of vertices, one per face. Vertices on the box's edges are repeated by
// each face that meets there, which lets each copy carry its own flat normal, while grid_coord
// keeps their positions equal.
void pg_box(PgMesh* mesh, vec3 size, u32 segments_x, u32 segments_y, u32 segments_z) {
    const u32 segs[3] = {at_least_one(segments_x), at_least_one(segments_y), at_least_one(segments_z)};
    const u32 start = mesh->positions.count;
    for (u32 f = 0; f < 6; ++f) {
        const BoxFace& face = k_box_faces[f];
        // The segment counts follow the world axis and not the face, so two faces that meet at an
        // edge divide it equally and leave no cracks. With segments 2, 3 and 4, the +x face has 4
        // columns along z and 3 rows along y.
        const u32 cu = segs[face.u_axis], cv = segs[face.v_axis];
        const f32 su = v3_get(size, face.u_axis), sv = v3_get(size, face.v_axis), sn = v3_get(size, face.n_axis);
        vec3 normal = v3(0, 0, 0);
        v3_set(&normal, face.n_axis, face.n_sign);
        const u32 face_start = mesh->positions.count;
        for (u32 w = 0; w <= cv; ++w)
            for (u32 i = 0; i <= cu; ++i) {
                vec3 p = v3(0, 0, 0);
                v3_set(&p, face.u_axis, grid_coord(grid_index(i, cu, face.u_sign), cu, su));
                v3_set(&p, face.v_axis, grid_coord(grid_index(w, cv, face.v_sign), cv, sv));
                v3_set(&p, face.n_axis, face.n_sign * sn * 0.5f);
                // Texture coordinates are in the units of the size, not 0 to 1. Row 0 gets the
                // full v extent and the last row gets 0.
                pg_mesh_add_vertex(mesh, p, normal, v2((f32)i / (f32)cu * su, (1.f - (f32)w / (f32)cv) * sv));
            }
        for (u32 w = 0; w < cv; ++w)
            for (u32 i = 0; i < cu; ++i) {
                // A row holds cu + 1 vertices, so b lies directly one row after c. With cu = 2,
                // the cell at row 1, column 0 has c = face_start + 3 and b = face_start + 6.
                const u32 c = face_start + w * (cu + 1) + i, b = c + cu + 1;
                pg_mesh_add_triangle(mesh, c, b, c + 1);
                pg_mesh_add_triangle(mesh, b, b + 1, c + 1);
            }
    }
    pg_mesh_add_chart(mesh, start);
}

// Adds a convex polygon turned to face away from the origin (the box's centre).
static void add_outward_polygon(PgMesh* mesh, vec3* pts, u32 count) {
    // The sum of the points stands in for their mean, since only the sign of the dot product
    // matters. The points must be in order around the polygon, and the caller's array is reversed
    // in place when the winding points inwards.
    vec3 centre = v3(0, 0, 0);
    for (u32 i = 0; i < count; ++i) centre = v3_add(centre, pts[i]);
    if (v3_dot(v3_face(pts[0], pts[1], pts[2]), centre) < 0.f)
        for (u32 i = 0; i < count / 2; ++i) {
            const vec3 t = pts[i];
            pts[i] = pts[count - 1 - i];
            pts[count - 1 - i] = t;
        }
    pg_mesh_add_polygon(mesh, pts, count);
}

// The axes a, b and c must be a permutation of 0, 1 and 2. A repeated axis would overwrite one
// value and leave another coordinate at 0.
static vec3 axis_point(u32 a, f32 va, u32 b, f32 vb, u32 c, f32 vc) {
    vec3 p = v3(0, 0, 0);
    v3_set(&p, a, va);
    v3_set(&p, b, vb);
    v3_set(&p, c, vc);
    return p;
}

// A positive bevel gives 26 flat polygons: 6 inset faces, 12 edge quads and 8 corner triangles.
// They meet without gaps because all three groups take their coordinates from the same h and in. A
// bevel of zero or less gives a plain box of six quads.
void pg_chamfer_box(PgMesh* mesh, vec3 size, f32 bevel) {
    const vec3 h = v3_scale(size, 0.5f);
    if (bevel <= 0.f) {
        for (u32 a = 0; a < 3; ++a) {
            // Taking b and c in cyclic order after a makes b cross c point along +a. The corner
            // order below is therefore counterclockwise seen from the positive side, and the
            // negative side needs the reversed triangles.
            const u32 b = (a + 1) % 3, c = (a + 2) % 3;
            const f32 hb = v3_get(h, b), hc = v3_get(h, c);
            for (i32 side = -1; side <= 1; side += 2) {
                const f32 s = (f32)side;
                const u32 first = mesh->positions.count;
                vec3 normal = v3(0, 0, 0);
                v3_set(&normal, a, s);
                const f32 corners[4][2] = {{-hb, -hc}, {hb, -hc}, {hb, hc}, {-hb, hc}};
                for (u32 k = 0; k < 4; ++k)
                    pg_mesh_add_vertex(mesh, axis_point(a, s * v3_get(h, a), b, corners[k][0], c, corners[k][1]), normal,
                                       v2(corners[k][0], corners[k][1]));
                if (side < 0) {
                    pg_mesh_add_triangle(mesh, first, first + 2, first + 1);
                    pg_mesh_add_triangle(mesh, first, first + 3, first + 2);
                } else {
                    pg_mesh_add_triangle(mesh, first, first + 1, first + 2);
                    pg_mesh_add_triangle(mesh, first, first + 2, first + 3);
                }
                // In this branch each face is a chart of its own, with texture coordinates centred
                // on 0.
                pg_mesh_add_chart(mesh, first);
            }
        }
        return;
    }
    const f32 smallest = pg_minf(size.x, pg_minf(size.y, size.z));
    // The bevel is raised to at least 5e-4 first and then limited to 0.4 of the smallest side, so
    // the limit wins on tiny boxes. A unit cube with bevel 0.6 gets p = 0.4 and insets of 0.1.
    // With positive sizes the insets stay positive and opposite bevels cannot meet.
    const f32 p = pg_minf(0.4f * smallest, pg_maxf(bevel, 5e-4f));
    const vec3 in = v3(h.x - p, h.y - p, h.z - p);
    // Faces: inset rectangles, corners in angular order around the face's axis.
    for (u32 a = 0; a < 3; ++a) {
        const u32 b = (a + 1) % 3, c = (a + 2) % 3;
        for (i32 side = -1; side <= 1; side += 2) {
            const f32 s = (f32)side, ib = v3_get(in, b), ic = v3_get(in, c), ha = s * v3_get(h, a);
            vec3 pts[4] = {axis_point(a, ha, b, -ib, c, -ic), axis_point(a, ha, b, ib, c, -ic),
                           axis_point(a, ha, b, ib, c, ic), axis_point(a, ha, b, -ib, c, ic)};
            add_outward_polygon(mesh, pts, 4);
        }
    }
    // Edges: the bevel quad between the inset edges of two neighbouring faces.
    for (u32 c = 0; c < 3; ++c) {
        // Here c is the axis the edge runs along, and a and b are the normals of the two faces it
        // joins. The four sign pairs give the four parallel edges of each direction.
        const u32 a = (c + 1) % 3, b = (c + 2) % 3;
        for (i32 sa = -1; sa <= 1; sa += 2)
            for (i32 sb = -1; sb <= 1; sb += 2) {
                const f32 fa = (f32)sa, fb = (f32)sb, ic = v3_get(in, c);
                // The first two points lie on the face of axis a and the last two on the face of
                // axis b, listed around the quad. Swapping the last two would make it cross
                // itself.
                vec3 pts[4] = {
                    axis_point(a, fa * v3_get(h, a), b, fb * v3_get(in, b), c, -ic),
                    axis_point(a, fa * v3_get(h, a), b, fb * v3_get(in, b), c, ic),
                    axis_point(a, fa * v3_get(in, a), b, fb * v3_get(h, b), c, ic),
                    axis_point(a, fa * v3_get(in, a), b, fb * v3_get(h, b), c, -ic),
                };
                add_outward_polygon(mesh, pts, 4);
            }
    }
    // Corners: the triangle joining the inset corners of three faces.
    for (u32 k = 0; k < 8; ++k) {
        // The three bits of k choose the signs of x, y and z. For example, k = 5 is the corner at
        // +x, -y, +z.
        const f32 sx = (k & 4) ? 1.f : -1.f, sy = (k & 2) ? 1.f : -1.f, sz = (k & 1) ? 1.f : -1.f;
        vec3 pts[3] = {v3(sx * h.x, sy * in.y, sz * in.z), v3(sx * in.x, sy * h.y, sz * in.z),
                       v3(sx * in.x, sy * in.y, sz * h.z)};
        add_outward_polygon(mesh, pts, 3);
    }
}

// One texture coordinate of a rounded-box vertex along in-plane axis i (see pg_round_box).
static f32 round_box_strip(vec3 normal, vec3 position, u32 i, u32 zeroed, vec3 face_axis, f32 s, f32 r, f32 half_flat,
                           b32 flip) {
    // Dropping the other in-plane component leaves the normal's direction in the plane of axis i
    // and the face axis, so alpha below is the angle bent along this strip alone.
    vec3 m = normal;
    v3_set(&m, zeroed, 0.f);
    m = v3_norm0(m);
    // The strip across a face is an arc of 45 degrees, the flat part, and another arc of 45
    // degrees. Its length is w = flat + 2t. The other half of each quarter-round edge belongs to
    // the neighbouring face.
    const f32 t = r * PG_PI * 0.25f;
    const f32 flat = pg_maxf(s - 2.f * r, 0.f);
    const f32 w = flat + r * PG_PI * 0.5f;
    // With no radius and no flat part the strip has no length, and the divisions by w below must
    // not run.
    if (!(w > 0.f)) return 0.f;
    f32 alpha = PG_PI * 0.5f;
    if (v3_dot(m, m) > 0.f) {
        f32 c = v3_dot(m, face_axis);
        // Rounding can push the dot product of two unit vectors slightly past 1, where acosf
        // returns NaN.
        c = c < -1.f ? -1.f : (c > 1.f ? 1.f : c);
        alpha = acosf(c);
    }
    // The sign tells which arc the vertex is on. For size 4 and radius 1, t is about 0.785 and w
    // about 3.571. The + arc covers lengths 0 to 0.785, the flat part 0.785 to 2.785, and the -
    // arc the rest up to 3.571.
    const f32 sg = signf(v3_get(m, i));
    f32 d;
    if (sg > 0.f) d = (1.f - alpha * 4.f / PG_PI) * t / w;
    else if (sg < 0.f) d = (t + flat) / w + alpha * 4.f / PG_PI * t / w;
    // The flat middle of the face: spread over the flat part, +i end first like the arcs.
    else d = (t + half_flat - v3_get(position, i)) / w;
    // Multiplying by w turns the fraction back into a length, so the texture keeps its scale on
    // the arcs and on the flat part. The flip measures from the other end of the strip.
    return flip ? (1.f - d) * w : d * w;
}

// Each face starts as an n by n grid on a unit cube. The grid is shrunk by half a cell towards the
// centre planes and normalised into sphere directions, and those are pushed out by the radius and
// by the half extents d. The outer cells become the rounding and the middle row and column stretch
// over the flat part.
void pg_round_box(PgMesh* mesh, vec3 size, u32 segments, f32 radius) {
    if (segments == 0) segments = 2;
    const vec3 h = v3_scale(size, 0.5f);
    // Limiting the radius to half the smallest side keeps d from going negative. At the limit the
    // flat part vanishes along that axis, and a cube with radius at half its side becomes a
    // sphere.
    const f32 r = pg_minf(radius, pg_minf(h.x, pg_minf(h.y, h.z)));
    const vec3 d = v3(h.x - r, h.y - r, h.z - r);
    // The count must be odd: segments cells for the arc at each end and one middle cell for the
    // flat part. No grid line then falls on 0, so the signs taken below are always 1 or -1.
    const u32 n = 2 * segments + 1;
    // Half a cell of the unit grid. With segments = 2, n is 5, the cells are 0.2 wide and g is
    // 0.1.
    const f32 g = 0.5f / (f32)n;
    const u32 start = mesh->positions.count;
    // Per face: (u strip axis, its flip), (v strip axis, its flip).
    for (u32 fi = 0; fi < 6; ++fi) {
        const BoxFace& face = k_box_faces[fi];
        vec3 face_axis = v3(0, 0, 0);
        v3_set(&face_axis, face.n_axis, face.n_sign);
        u32 ua, va;
        b32 uflip, vflip;
        // The strip axes match the in-plane axes of k_box_faces, while the flips are chosen
        // separately to set the direction of u and v on each face.
        if (face.n_axis == 0) ua = 2, uflip = face.n_sign < 0.f, va = 1, vflip = 1;
        else if (face.n_axis == 1) ua = 0, uflip = 1, va = 2, vflip = face.n_sign < 0.f;
        else ua = 0, uflip = face.n_sign > 0.f, va = 1, vflip = 1;
        for (u32 j = 0; j < n; ++j)
            for (u32 k = 0; k < n; ++k) {
                // Column and row offsets of a cell's two triangles, in the same winding as pg_box.
                // Vertices are not shared between triangles, so a face adds 6 * n * n of them,
                // which is 150 for n = 5.
                static const u32 corners[6][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}, {1, 0}};
                const u32 first = mesh->positions.count;
                for (u32 c = 0; c < 6; ++c) {
                    vec3 p = v3(0, 0, 0);
                    v3_set(&p, face.u_axis, grid_coord(grid_index(k + corners[c][0], n, face.u_sign), n, 1.f));
                    v3_set(&p, face.v_axis, grid_coord(grid_index(j + corners[c][1], n, face.v_sign), n, 1.f));
                    v3_set(&p, face.n_axis, 0.5f * face.n_sign);
                    const vec3 sp = v3(signf(p.x), signf(p.y), signf(p.z));
                    // This moves the two lines beside the middle, at -g and +g, onto 0, so both
                    // ends of the flat part get the same normal direction. With n = 5 the lines at
                    // 0.1, 0.3 and 0.5 go to 0, 0.2 and 0.4.
                    const vec3 q = v3_sub(p, v3_scale(sp, g));
                    const vec3 nh = v3_norm0(q);
                    // The sign picks which rounded corner's centre the sphere point is moved to.
                    // The two sides of the middle cell share a direction but differ in sign, so
                    // they end up 2 * d apart.
                    const vec3 pos = v3(nh.x * r + d.x * sp.x, nh.y * r + d.y * sp.y, nh.z * r + d.z * sp.z);
                    const f32 u = round_box_strip(nh, pos, ua, va, face_axis, v3_get(size, ua), r, v3_get(d, ua), uflip);
                    const f32 v = round_box_strip(nh, pos, va, ua, face_axis, v3_get(size, va), r, v3_get(d, va), vflip);
                    pg_mesh_add_vertex(mesh, pos, nh, v2(u, v));
                }
                pg_mesh_add_triangle(mesh, first, first + 1, first + 2);
                pg_mesh_add_triangle(mesh, first + 3, first + 4, first + 5);
            }
    }
    pg_mesh_add_chart(mesh, start);
}

// Stacks rings from the bottom pole to the top pole: a lower cap, a straight body and an upper
// cap, and then joins neighbouring rings. The height is that of the body alone, so the total is
// height + 2 * radius.
void pg_capsule(PgMesh* mesh, f32 radius, f32 height, u32 cap_rings, u32 segments, u32 body_rings) {
    const u32 e = at_least_one(cap_rings), d = at_least_one(body_rings), s = segments < 4 ? 3 : segments;
    const f32 R = radius;
    // The rings where the caps meet the body are shared. With 2 cap rings and 1 body ring there
    // are 6: the pole, one ring in the cap, the two ends of the body, one ring in the cap, and the
    // pole.
    const u32 rings = 2 * e + d + 1;
    const u32 start = mesh->positions.count;
    // The length of the profile from pole to pole, two quarter circles and the body. v follows
    // this length so that the texture is not stretched along it.
    const f32 vmax = PG_PI * R + height;
    for (u32 i = 0; i < rings; ++i) {
        f32 rr, y, ny, vi;
        if (i <= e) {
            const f32 phi = (f32)i / (f32)e * PG_PI * 0.5f;
            rr = R * sinf(phi), y = -height * 0.5f - R * cosf(phi), ny = -R * cosf(phi);
            vi = (f32)i / (f32)e * R * PG_PI * 0.5f;
        } else if (i <= e + d) {
            rr = R, y = (f32)(i - e) / (f32)d * height - height * 0.5f, ny = 0.f;
            vi = R * PG_PI * 0.5f + (f32)(i - e) / (f32)d * height;
        } else {
            const f32 phi = (f32)(i - d - e) / (f32)e * PG_PI * 0.5f;
            // The last ring is the top pole: cos(pi/2) in single precision is not 0.
            rr = i == rings - 1 ? 0.f : R * cosf(phi), y = R * sinf(phi) + height * 0.5f, ny = R * sinf(phi);
            vi = height + R * PG_PI * 0.5f + (f32)(i - d - e) / (f32)e * R * PG_PI * 0.5f;
        }
        const f32 o = i == 0 ? 0.5f / (f32)s : (i == rings - 1 ? -0.5f / (f32)s : 0.f);
        // The summed arc lengths can round slightly past the ends of the profile, so v is held
        // inside it.
        const f32 v = vi < 0.f ? 0.f : (vi > vmax ? vmax : vi);
        for (u32 j = 0; j <= s; ++j) {
            // The last column reuses angle 0, because sine and cosine of a full turn in single
            // precision would not land exactly on the first column.
            const f32 theta = (f32)(j == s ? 0 : j) * PG_TAU / (f32)s;
            const vec3 pos = ring_point(-cosf(theta), y, sinf(theta), rr);
            vec3 nrm = v3_norm0(v3(-cosf(theta) * rr, ny, sinf(theta) * rr));
            // A radius of 0 leaves no direction to normalise, so a vertical unit normal takes its
            // place.
            if (v3_dot(nrm, nrm) == 0.f) nrm = v3(0, ny < 0.f ? -1.f : 1.f, 0);
            pg_mesh_add_vertex(mesh, pos, nrm, v2(((f32)j / (f32)s + o) * PG_TAU * R, v));
        }
    }
    for (u32 i = 1; i < rings; ++i)
        for (u32 j = 0; j < s; ++j) {
            const u32 u0 = start + (i - 1) * (s + 1) + j, v0 = start + i * (s + 1) + j;
            // The poles are single points: the triangle with two corners on one has no area and
            // would share its edges three ways, so it is left out, as the sphere leaves its out.
            if (i != 1) pg_mesh_add_triangle(mesh, u0, u0 + 1, v0);
            if (i != rings - 1) pg_mesh_add_triangle(mesh, u0 + 1, v0 + 1, v0);
        }
    pg_mesh_add_chart(mesh, start);
}

// Rings run from the top at +height/2 down to the bottom at -height/2, followed by the caps with
// vertices of their own, since their normals differ from the wall's. A partial sweep gets wall and
// caps but no faces along the two cuts.
void pg_cylinder(PgMesh* mesh, const PgCylinderDesc* desc) {
    const u32 s = desc->radial_segments < 4 ? 3 : desc->radial_segments;
    const u32 hs = at_least_one(desc->height_segments);
    const f32 sweep = desc->sweep == 0.f ? PG_TAU : desc->sweep;
    // A sweep of a full turn or more counts as closed, and the last column then repeats the first
    // one's position.
    const b32 full = sweep >= PG_TAU;
    const f32 top = desc->top_radius, bottom = desc->bottom_radius, height = desc->height;
    const u32 start = mesh->positions.count;
    for (u32 i = 0; i <= hs; ++i) {
        const f32 w = (f32)i / (f32)hs;
        // The last ring is the bottom radius itself, as its cap's rim is.
        const f32 radius = i == hs ? bottom : top + (bottom - top) * w;
        const f32 y = height * 0.5f - w * height;
        for (u32 k = 0; k <= s; ++k) {
            const f32 theta = ring_angle(k, s, sweep, desc->start_angle, full);
            // The y part tilts the normal by the slope of the wall. With top radius 0, bottom
            // radius 1 and height 1 it is 1, so the normal points 45 degrees upwards. With equal
            // radii it is 0.
            const vec3 nrm = v3_norm0(v3(sinf(theta), (bottom - top) / height, cosf(theta)));
            pg_mesh_add_vertex(mesh, ring_point(sinf(theta), y, cosf(theta), radius), nrm,
                               v2((f32)k / (f32)s * pg_maxf(top, bottom) * sweep, (1.f - w) * height));
        }
    }
    for (u32 k = 0; k < hs; ++k)
        for (u32 j = 0; j < s; ++j) {
            const u32 m = start + j + (s + 1) * k, l = m + s + 1;
            // When an end has radius 0, its ring is one point and one triangle of each cell there
            // has two corners on it. That triangle has no area and is skipped, while its partner
            // closes the tip.
            if (!(top <= 0.f && k == 0)) pg_mesh_add_triangle(mesh, m, l, m + 1);
            if (!(bottom <= 0.f && k == hs - 1)) pg_mesh_add_triangle(mesh, l, l + 1, m + 1);
        }
    if (!desc->no_caps) {
        for (u32 cap = 0; cap < 2; ++cap) {
            const f32 radius = cap == 0 ? top : bottom;
            if (!(radius > 0.f)) continue;
            const f32 side = cap == 0 ? 1.f : -1.f;
            const vec3 nrm = v3(0, side, 0);
            const u32 centre = mesh->positions.count;
            // The centre is repeated once per segment, so each cap triangle has its own centre
            // vertex. The index centre + i below depends on this.
            for (u32 i = 0; i < s; ++i) pg_mesh_add_vertex(mesh, v3(0, side * height * 0.5f, 0), nrm, v2(0, 0));
            const u32 rim = mesh->positions.count;
            for (u32 i = 0; i <= s; ++i) {
                const f32 theta = ring_angle(i, s, sweep, desc->start_angle, full);
                pg_mesh_add_vertex(mesh, v3(sinf(theta) * radius, side * height * 0.5f, cosf(theta) * radius), nrm,
                                   v2(cosf(theta) * radius, side * sinf(theta) * radius));
            }
            for (u32 i = 0; i < s; ++i) {
                // The bottom cap swaps the two rim vertices, because the same order would face
                // upwards there too.
                if (cap == 0) pg_mesh_add_triangle(mesh, rim + i, rim + i + 1, centre + i);
                else pg_mesh_add_triangle(mesh, rim + i + 1, rim + i, centre + i);
            }
        }
    }
    pg_mesh_add_chart(mesh, start);
}

// A fan in the xy plane facing +z. The centre is added first, so rim vertex i sits at centre + 1 +
// i and the last triangle ends at centre + s + 1. Texture coordinates are offset by the radius and
// span 0 to 2r.
void pg_disc(PgMesh* mesh, const PgDiscDesc* desc) {
    u32 s = desc->segments == 0 ? 32 : desc->segments;
    if (s < 3) s = 3;
    const f32 sweep = desc->sweep == 0.f ? PG_TAU : desc->sweep;
    const f32 r = desc->radius;
    const vec3 nrm = v3(0, 0, 1);
    const u32 centre = pg_mesh_add_vertex(mesh, v3(0, 0, 0), nrm, v2(r, r));
    for (u32 i = 0; i <= s; ++i) {
        const f32 theta = (f32)i / (f32)s * sweep + desc->start_angle;
        const f32 c = cosf(theta), sn = sinf(theta);
        pg_mesh_add_vertex(mesh, v3(c * r, sn * r, 0), nrm, v2(r + c * r, r + sn * r));
    }
    for (u32 i = 1; i <= s; ++i) pg_mesh_add_triangle(mesh, centre + i, centre + i + 1, centre);
    pg_mesh_add_chart(mesh, centre);
}

// Latitude is measured from the +y pole downwards. Vertices and indices are written straight into
// the mesh's streams, so the order matters: reserve, take the pointers, fill, then count exactly
// what was written.
void pg_sphere(PgMesh* mesh, const PgSphereDesc* desc) {
    const u32 s = desc->segments < 4 ? 3 : desc->segments;
    const u32 r = desc->rings < 3 ? 2 : desc->rings;
    const f32 lon_sweep = desc->longitude_sweep == 0.f ? PG_TAU : desc->longitude_sweep;
    const f32 lat_sweep = desc->latitude_sweep == 0.f ? PG_PI : desc->latitude_sweep;
    const f32 lat_start = desc->latitude_start, R = desc->radius;
    // A range that reaches a pole has a ring collapsed to a point there. These flags decide which
    // row of triangles loses its flat half.
    const b32 north_pole = lat_start <= 0.f;
    const b32 south_pole = pg_minf(lat_start + lat_sweep, PG_PI) == PG_PI;
    const u32 start = mesh->positions.count;
    const u32 ring_vertices = s + 1;
    // The index figure is an upper bound, since rows at a pole write half as much. With s = 3 and
    // r = 2 on a full sphere, 36 are reserved and 18 written.
    pg_mesh_reserve(mesh, (r + 1) * ring_vertices, r * s * 6);
    // Every ring has the same columns: their unit x and z, and the u of a ring without a pole
    // offset, once, in scratch memory apart from the mesh's arena.
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, mesh->arena);
    // Three floats per column: unit x, unit z, and u. The sines and cosines are computed once per
    // column instead of once per vertex.
    f32* column = (f32*)scratch.allocator.alloc(scratch.allocator.user, 3ull * ring_vertices * sizeof(f32), 16, 0);
    for (u32 j = 0; j <= s; ++j) {
        const f32 phi = ring_angle(j, s, lon_sweep, desc->longitude_start, lon_sweep >= PG_TAU);
        column[3 * j] = -cosf(phi);
        column[3 * j + 1] = sinf(phi);
        column[3 * j + 2] = ((f32)j / (f32)s) * lon_sweep * R;
    }
    // The streams have room for every vertex: they are written in place and counted once.
    vec3* positions = mesh->positions.data + start;
    vec3* normals = mesh->normals.data + start;
    vec2* uvs = mesh->uvs.data + start;
    for (u32 i = 0; i <= r; ++i) {
        const f32 theta = (f32)i / (f32)r * lat_sweep + lat_start;
        const f32 y = R * cosf(theta);
        // The radius comes from y and not from a sine, so at a pole, where y is exactly R or -R,
        // it is exactly 0 and ring_point returns the pole itself. The maximum keeps a rounding
        // error from reaching sqrtf as a negative number.
        const f32 rr = sqrtf(pg_maxf(R * R - y * y, 0.f));
        // Each pole vertex serves one triangle, so its u is moved by half a column to sit over the
        // middle of that triangle's base. With s = 4 the shift is 0.125 of the way round.
        const f32 o = (i == 0 && lat_start == 0.f) ? 0.5f / (f32)s : ((i == r && south_pole) ? -0.5f / (f32)s : 0.f);
        const f32 v = (1.f - (f32)i / (f32)r) * lat_sweep * R;
        const vec3 pole = v3(0, y < 0.f ? -1.f : 1.f, 0);
        for (u32 j = 0; j <= s; ++j) {
            const vec3 pos = ring_point(column[3 * j], y, column[3 * j + 1], rr);
            const vec3 nrm = v3_norm0(pos);
            const f32 u = o == 0.f ? column[3 * j + 2] : ((f32)j / (f32)s + o) * lon_sweep * R;
            positions[j] = pos;
            normals[j] = v3_dot(nrm, nrm) == 0.f ? pole : nrm;
            uvs[j] = v2(u, v);
        }
        positions += ring_vertices, normals += ring_vertices, uvs += ring_vertices;
    }
    // The columns are last read in the loop above, so the scratch memory can go back here.
    tctx_temp_end(&scratch.temp);
    pg_mesh_add_written_vertices(mesh, (r + 1) * ring_vertices);
    u32* out = mesh->indices.data + mesh->indices.count;
    for (u32 j = 0; j < r; ++j) {
        // At the first pole w and w + 1 are the same point, and at the second a and a + 1 are, so
        // the triangle using both is left out. An open end keeps both triangles.
        const b32 upper = !(j == 0 && north_pole), lower = !(j == r - 1 && south_pole);
        for (u32 k = 0; k < s; ++k) {
            const u32 w = start + j * ring_vertices + k, a = w + ring_vertices;
            if (upper) out[0] = w + 1, out[1] = w, out[2] = a + 1, out += 3;
            if (lower) out[0] = w, out[1] = a, out[2] = a + 1, out += 3;
        }
    }
    // The count comes from how far the pointer moved, which accounts for the skipped pole
    // triangles.
    mesh->indices.count = (u32)(out - mesh->indices.data);
    pg_mesh_add_chart(mesh, start);
}

#define PG_PHI 1.618034f
#define PG_IPHI 0.618034f

// The corners need not have unit length, because add_sphere_vertex normalises each point before
// use.
static const f32 k_tetra_v[] = {1, 1, 1, -1, -1, 1, -1, 1, -1, 1, -1, -1};
static const u8 k_tetra_t[] = {2, 1, 0, 0, 3, 2, 1, 3, 0, 2, 3, 1};
static const f32 k_octa_v[] = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
static const u8 k_octa_t[] = {0, 2, 4, 0, 4, 3, 0, 3, 5, 0, 5, 2, 1, 2, 5, 1, 5, 3, 1, 3, 4, 1, 4, 2};
static const f32 k_ico_v[] = {-1, PG_PHI, 0, 1, PG_PHI, 0, -1, -PG_PHI, 0, 1, -PG_PHI, 0, 0, -1, PG_PHI, 0, 1, PG_PHI,
                              0, -1, -PG_PHI, 0, 1, -PG_PHI, PG_PHI, 0, -1, PG_PHI, 0, 1, -PG_PHI, 0, -1, -PG_PHI, 0, 1};
static const u8 k_ico_t[] = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                             3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
static const f32 k_dodeca_v[] = {
    -1, -1, -1, -1, -1, 1, -1, 1, -1, -1, 1, 1, 1, -1, -1, 1, -1, 1, 1, 1, -1, 1, 1, 1,
    0, -PG_IPHI, -PG_PHI, 0, -PG_IPHI, PG_PHI, 0, PG_IPHI, -PG_PHI, 0, PG_IPHI, PG_PHI,
    -PG_IPHI, -PG_PHI, 0, -PG_IPHI, PG_PHI, 0, PG_IPHI, -PG_PHI, 0, PG_IPHI, PG_PHI, 0,
    -PG_PHI, 0, -PG_IPHI, PG_PHI, 0, -PG_IPHI, -PG_PHI, 0, PG_IPHI, PG_PHI, 0, PG_IPHI};
static const u8 k_dodeca_t[] = {
    3, 11, 7, 3, 7, 15, 3, 15, 13, 7, 19, 17, 7, 17, 6, 7, 6, 15, 17, 4, 8, 17, 8, 10, 17, 10, 6,
    8, 0, 16, 8, 16, 2, 8, 2, 10, 0, 12, 1, 0, 1, 18, 0, 18, 16, 6, 10, 2, 6, 2, 13, 6, 13, 15,
    2, 16, 18, 2, 18, 3, 2, 3, 13, 18, 1, 9, 18, 9, 11, 18, 11, 3, 4, 14, 12, 4, 12, 0, 4, 0, 8,
    11, 9, 5, 11, 5, 19, 11, 19, 7, 19, 5, 14, 19, 14, 4, 19, 4, 17, 1, 12, 14, 1, 14, 5, 1, 5, 9};

// Projects the point onto the sphere and derives u from its longitude and v from its latitude,
// both scaled by the radius. v runs from 0 at the bottom to pi * radius at the top.
static void add_sphere_vertex(PgMesh* mesh, vec3 p, f32 radius) {
    const vec3 ph = v3_scale(v3_norm0(p), radius);
    const vec2 uv = v2((atan2f(ph.z, -ph.x) + PG_PI) * radius,
                       (PG_PI * 0.5f - atan2f(-ph.y, sqrtf(ph.x * ph.x + ph.z * ph.z))) * radius);
    pg_mesh_add_vertex(mesh, ph, v3_norm0(ph), uv);
}

static vec3 lerp3(vec3 a, vec3 b, f32 t) { return v3_add(a, v3_scale(v3_sub(b, a), t)); }

// Splits each base triangle into n * n smaller ones and pushes their corners out to the sphere.
// With subdivisions = 2, n is 3 and the rows hold 5, 3 and 1 triangles, so an octahedron's 8 faces
// give 72.
void pg_polyhedron(PgMesh* mesh, u32 kind, f32 radius, u32 subdivisions) {
    const f32* verts;
    const u8* tris;
    u32 tri_count;
    // The count must match the length of the index table, three entries per triangle. A
    // dodecahedron has 36 because each of its 12 pentagons is a fan of three. An unrecognised kind
    // gives an octahedron.
    if (kind == PG_POLY_TETRAHEDRON) verts = k_tetra_v, tris = k_tetra_t, tri_count = 4;
    else if (kind == PG_POLY_ICOSAHEDRON) verts = k_ico_v, tris = k_ico_t, tri_count = 20;
    else if (kind == PG_POLY_DODECAHEDRON) verts = k_dodeca_v, tris = k_dodeca_t, tri_count = 36;
    else verts = k_octa_v, tris = k_octa_t, tri_count = 8;
    const u32 n = subdivisions + 1;
    const u32 start = mesh->positions.count;
    for (u32 t = 0; t < tri_count; ++t) {
        const u8* tri = tris + t * 3;
        const vec3 p2 = v3(verts[tri[2] * 3], verts[tri[2] * 3 + 1], verts[tri[2] * 3 + 2]);
        // Step `step` of n along the base edge from corner ca to corner cb, always computed from
        // the lower-numbered corner, so the two triangles on an edge share its points bit for bit.
        auto edge_point = [&](u32 ca, u32 cb, u32 step) {
            u32 lo = tri[ca], hi = tri[cb];
            // Reversing the direction also reverses the step. With n = 4, step 1 from corner 7 to
            // corner 2 becomes step 3 from corner 2 to corner 7.
            if (lo > hi) {
                const u32 t = lo;
                lo = hi, hi = t;
                step = n - step;
            }
            const vec3 a = v3(verts[lo * 3], verts[lo * 3 + 1], verts[lo * 3 + 2]);
            const vec3 b = v3(verts[hi * 3], verts[hi * 3 + 1], verts[hi * 3 + 2]);
            // The ends return the corner itself, since interpolating with t = 1 may round to a
            // slightly different point.
            if (step == 0) return a;
            if (step >= n) return b;
            return lerp3(a, b, (f32)step / (f32)n);
        };
        // Point k of row c: between A_c on edge 0-2 and B_c on edge 1-2 (corner 2 is p2), evenly spaced.
        auto row_point = [&](u32 c, u32 k) {
            if (c == n) return p2;
            if (c == 0) return edge_point(0, 1, k);
            const vec3 a = edge_point(0, 2, c), b = edge_point(1, 2, c);
            // The row's ends lie on the triangle's edges and must stay exactly what edge_point
            // gave, or the neighbouring triangle would not match.
            if (k == 0) return a;
            if (k == n - c) return b;
            return lerp3(a, b, (f32)k / (f32)(n - c));
        };
        for (u32 c = 0; c < n; ++c)
            for (u32 i = 0; i < 2 * (n - c) - 1; ++i) {
                const u32 k = i / 2;
                const u32 first = mesh->positions.count;
                // Even entries are triangles with their base on row c and odd ones fill the gaps
                // with their base on row c + 1. Row c therefore has n - c of the first kind and
                // one fewer of the second.
                if ((i & 1) == 0) {
                    add_sphere_vertex(mesh, row_point(c, k), radius);
                    add_sphere_vertex(mesh, row_point(c, k + 1), radius);
                    add_sphere_vertex(mesh, row_point(c + 1, k), radius);
                } else {
                    add_sphere_vertex(mesh, row_point(c, k + 1), radius);
                    add_sphere_vertex(mesh, row_point(c + 1, k + 1), radius);
                    add_sphere_vertex(mesh, row_point(c + 1, k), radius);
                }
                pg_mesh_add_triangle(mesh, first, first + 1, first + 2);
            }
    }
    // Only the unsubdivided solid goes through this pass. With subdivisions the vertices keep the
    // radial normals from add_sphere_vertex.
    if (subdivisions == 0) pg_mesh_smooth_normals(mesh, start);
    pg_mesh_add_chart(mesh, start);
}

// The ring lies in the xy plane around the z axis. Rows step around the tube and columns around
// the ring. A partial sweep of either leaves its ends open.
void pg_torus(PgMesh* mesh, const PgTorusDesc* desc) {
    const u32 a = desc->tube_segments < 4 ? 3 : desc->tube_segments;
    const u32 b = desc->ring_segments < 4 ? 3 : desc->ring_segments;
    const f32 ring_sweep = desc->ring_sweep == 0.f ? PG_TAU : desc->ring_sweep;
    const f32 tube_sweep = desc->tube_sweep == 0.f ? PG_TAU : desc->tube_sweep;
    const f32 R = desc->ring_radius, r = desc->tube_radius;
    const u32 start = mesh->positions.count;
    for (u32 i = 0; i <= a; ++i) {
        const f32 phi = ring_angle(i, a, tube_sweep, desc->tube_start, tube_sweep >= PG_TAU);
        for (u32 j = 0; j <= b; ++j) {
            const f32 theta = ring_angle(j, b, ring_sweep, 0.f, ring_sweep >= PG_TAU);
            const f32 rho = R + r * cosf(phi);
            const vec3 pos = v3(cosf(theta) * rho, sinf(theta) * rho, r * sinf(phi));
            // The normal points from the centre of the tube at this ring angle to the vertex, so
            // it does not depend on the ring radius.
            const vec3 nrm = v3_norm0(v3_sub(pos, v3(cosf(theta) * R, sinf(theta) * R, 0)));
            pg_mesh_add_vertex(mesh, pos, nrm, v2(R * (f32)j / (f32)b * ring_sweep, r * (f32)i / (f32)a * tube_sweep));
        }
    }
    for (u32 i = 1; i <= a; ++i)
        for (u32 j = 1; j <= b; ++j) {
            // The loops start at 1 because g is the far corner of its cell. h is the same column
            // one row earlier, and g - 1 and h - 1 complete the cell.
            const u32 g = start + i * (b + 1) + j, h = g - (b + 1);
            pg_mesh_add_triangle(mesh, g - 1, h - 1, g);
            pg_mesh_add_triangle(mesh, h - 1, h, g);
        }
    pg_mesh_add_chart(mesh, start);
}

// A grid in the xy plane facing +z, centred on the origin, with rows running from the top down.
// Texture coordinates are in the units of width and height.
void pg_plane(PgMesh* mesh, f32 width, f32 height, u32 segments_x, u32 segments_y) {
    const u32 c = at_least_one(segments_x), r = at_least_one(segments_y);
    const u32 start = mesh->positions.count;
    for (u32 i = 0; i <= r; ++i)
        for (u32 j = 0; j <= c; ++j)
            pg_mesh_add_vertex(mesh, v3(width / (f32)c * (f32)j - width * 0.5f, height * 0.5f - height / (f32)r * (f32)i, 0),
                               v3(0, 0, 1), v2((f32)j / (f32)c * width, (1.f - (f32)i / (f32)r) * height));
    for (u32 i = 0; i < r; ++i)
        for (u32 j = 0; j < c; ++j) {
            const u32 a = start + i * (c + 1) + j, b = a + c + 1;
            pg_mesh_add_triangle(mesh, a, b, a + 1);
            pg_mesh_add_triangle(mesh, b, b + 1, a + 1);
        }
    pg_mesh_add_chart(mesh, start);
}

// The quad and the ribbon number their triangles from the vertex count at entry, so they can be
// added to a mesh that already holds other pieces.
void pg_quad(PgMesh* mesh, const f32* size) {
    // Both pointers are required, and a null one adds nothing. A size of zero or less counts as 1.
    // Unlike pg_plane, the texture coordinates run from 0 to 1 whatever the size, and no chart is
    // recorded.
    if (!mesh || !size) return;
    const f32 s = *size > 0.f ? *size : 1.f;
    const f32 h = s * 0.5f;
    const vec3 nrm = v3(0, 0, 1);
    const u32 base = pg_mesh_add_vertex(mesh, v3(-h, -h, 0), nrm, v2(0, 0));
    pg_mesh_add_vertex(mesh, v3(h, -h, 0), nrm, v2(1, 0));
    pg_mesh_add_vertex(mesh, v3(-h, h, 0), nrm, v2(0, 1));
    pg_mesh_add_vertex(mesh, v3(h, h, 0), nrm, v2(1, 1));
    pg_mesh_add_triangle(mesh, base, base + 1, base + 2);
    pg_mesh_add_triangle(mesh, base + 2, base + 1, base + 3);
}

// Builds a strip along an arc whose width grows from a point and shrinks back to one. Angles in
// the description are degrees. Missing values get defaults, and since a start angle of 0 means
// 200, a start at 0 has to be given as 360.
void pg_arc_ribbon(PgMesh* mesh, const PgArcRibbonDesc* desc) {
    if (!mesh || !desc) return;
    const f32 radius = desc->radius > 0.f ? desc->radius : 1.f;
    const f32 sweep_deg = desc->sweep > 0.f ? desc->sweep : 150.f;
    const f32 start_deg = desc->start_angle == 0.f ? 200.f : desc->start_angle;
    const f32 width = desc->width > 0.f ? desc->width : 0.25f;
    const f32 ramp = desc->ramp > 0.f ? desc->ramp : 0.24f;
    const u32 n = desc->segments == 0 ? 48 : desc->segments;
    const f32 sweep = sweep_deg * (PG_PI / 180.f), start = start_deg * (PG_PI / 180.f);
    // Half the widest width: half the arc's length times the width fraction. The defaults give 150
    // * pi / 360 * 1 * 0.25, about 0.327, so the ribbon reaches from about 0.673 to 1.327 at its
    // widest.
    const f32 o0 = sweep_deg * PG_PI / 360.f * radius * width;
    const vec3 nrm = v3(0, 0, 1);
    const u32 base = mesh->positions.count;
    for (u32 i = 0; i <= n; ++i) {
        const f32 t = (f32)i / (f32)n;
        const f32 angle = t * sweep + start;
        f32 taper;
        // The ends are set to exactly 0, as cosf at a quarter turn is not quite 0 in single
        // precision. Both vertices of an end then coincide and the ribbon closes in a point.
        if (t <= 0.f || t >= 1.f) taper = 0.f;
        else if (t < ramp) taper = sinf(t / pg_maxf(ramp, 1e-4f) * PG_PI * 0.5f);
        else {
            const f32 c = cosf((t - ramp) / pg_maxf(1.f - ramp, 1e-4f) * PG_PI * 0.5f);
            taper = c * c;
        }
        const f32 o = o0 * taper;
        pg_mesh_add_vertex(mesh, v3(cosf(angle) * (radius - o), sinf(angle) * (radius - o), 0), nrm, v2(t, 0));
        pg_mesh_add_vertex(mesh, v3(cosf(angle) * (radius + o), sinf(angle) * (radius + o), 0), nrm, v2(t, 1));
    }
    for (u32 j = 0; j < n; ++j) {
        // Each step adds an inner vertex and then an outer one, so even offsets from base are the
        // inner edge and b + 2 is the next inner vertex.
        const u32 b = base + 2 * j;
        pg_mesh_add_triangle(mesh, b, b + 2, b + 1);
        pg_mesh_add_triangle(mesh, b + 1, b + 2, b + 3);
    }
}
