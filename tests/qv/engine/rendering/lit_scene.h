// A lit test scene drawn through the renderer's own frame: dielectric and metal spheres at three
// smoothness values, a box and a ground under one directional light and ambient light, and its
// evaluation on the CPU: a ray per pixel against the analytic shapes, shaded with the standard lit
// model (standard_lit_shade) from the same inputs the test gave the renderer.
//
//   LitScene scene;  scene.build(r);  scene.light(r);          // instances, lights, exposure
//   LitScene::Expect e = scene.expect(camera, x, y, w, h);     // e.hit, e.interior, e.linear[3]
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "tests/qv/engine/rendering/standard_scene.h"

struct LitShape {
    b32 sphere;       // else an axis-aligned box
    vec3 center;
    vec3 half;        // radius in x for a sphere
    f32 color[3];     // sRGB, as given to the material
    f32 metallic;
    f32 smoothness;
};

inline f32 lit_srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }
// The sRGB encoding of a linear value clamped to [0, 1], as the final pass writes it.
inline f32 lit_linear_to_srgb(f32 c) {
    c = c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
    return c <= 0.0031308f ? c * 12.92f : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
}

struct LitScene {
    static constexpr f32 kLightDirection[3] = {-0.4f, -1.0f, -0.6f};
    static constexpr f32 kAmbientColor[3] = {0.6f, 0.7f, 0.9f};  // sRGB
    static constexpr f32 kAmbientIntensity = 0.5f;
    static constexpr f32 kLightIntensity = 2.0f;

    std::vector<LitShape> shapes;
    std::vector<u64> instances;
    f32 ev100 = 0.0f;
    u32 light_count = 1;

    // spheres_only: the six spheres without the box and the ground, so that no surface hides
    // another (the normals view mode draws without depth).
    explicit LitScene(b32 spheres_only = 0) {
        const f32 smooth[3] = {0.2f, 0.5f, 0.8f};
        for (u32 i = 0; i < 6; ++i) {
            LitShape s = {};
            s.sphere = 1;
            s.center = vec3{-3.75f + 1.5f * (f32)i, 0.0f, 0.0f};
            s.half = vec3{0.6f, 0.6f, 0.6f};
            const b32 metal = i >= 3;
            const f32 dielectric[3] = {0.85f, 0.3f, 0.2f}, gold[3] = {0.95f, 0.8f, 0.4f};
            memcpy(s.color, metal ? gold : dielectric, sizeof s.color);
            s.metallic = metal ? 1.0f : 0.0f;
            s.smoothness = smooth[i % 3];
            shapes.push_back(s);
        }
        if (spheres_only) return;
        shapes.push_back(LitShape{0, vec3{0.0f, 0.0f, -2.2f}, vec3{1.4f, 0.6f, 0.6f}, {0.3f, 0.6f, 0.35f}, 0.0f, 0.4f});
        shapes.push_back(LitShape{0, vec3{0.0f, -0.7f, -1.0f}, vec3{6.0f, 0.1f, 4.0f}, {0.5f, 0.5f, 0.5f}, 0.0f, 0.3f});
    }

    // A camera at `from` looking at `to` with a vertical field of view of fov degrees.
    static Camera look_at(vec3 from, vec3 to, f32 fov, u32 width, u32 height) {
        Camera c;
        CameraDesc d = {};
        d.position = from;
        d.target = to;
        d.fov = fov;
        camera_init(&c, &d);
        camera_update_matrices(&c, width, height);
        return c;
    }

    // The camera every test of the scene looks through.
    static Camera camera(u32 width, u32 height) {
        return look_at(vec3{0.0f, 2.6f, 7.5f}, vec3{0.0f, -0.2f, -0.6f}, 50.0f, width, height);
    }

    // Meshes, materials and instances in renderer r, the materials copies of one of its default
    // materials (RENDERER_DEFAULT_MATERIAL_*; the plain one unless asked).
    void build(Renderer* rr, u32 default_material = RENDERER_DEFAULT_MATERIAL_PLAIN) {
        sphere_ = make_sphere(48, 96);
        cube_ = make_cube();
        const u64 sphere = create_submesh(rr, &sphere_.desc);
        const u64 cube = create_submesh(rr, &cube_.desc);
        const u64 base = rr->geometry->default_materials[default_material];
        for (const LitShape& s : shapes) {
            const u64 m = renderer_clone_material(&rr->materials, base);
            const ColorF32 c = {s.color[0], s.color[1], s.color[2], 1.0f};
            material_set_color4(&rr->materials, m, "color", &c);
            material_set_float(&rr->materials, m, "metallic", s.metallic);
            material_set_float(&rr->materials, m, "smoothness", s.smoothness);
            RendererInstanceDesc d = {};
            d.submesh = s.sphere ? sphere : cube;
            d.material = m;
            d.position = s.center;
            d.rotation = quat{0, 0, 0, 1};
            d.scale = s.sphere ? vec3{s.half.x, s.half.x, s.half.x} : s.half;
            instances.push_back(renderer_instantiate(rr, &d));
        }
    }

    // The lights, ambient and exposure of the scene (light 1, when asked for, comes from the left).
    void light(Renderer* rr) const {
        RendererDirectionalLight l[2] = {};
        for (u32 i = 0; i < 2; ++i) {
            for (u32 c = 0; c < 3; ++c) {
                l[i].direction[c] = i ? kSecondDirection[c] : kLightDirection[c];
                l[i].color[c] = i ? kSecondColor[c] : 1.0f;
            }
            l[i].intensity = kLightIntensity;
        }
        renderer_set_directional_lights(rr, l, light_count);
        RendererSceneSettings s = {};
        for (u32 c = 0; c < 3; ++c) s.ambient_color[c] = kAmbientColor[c];
        s.ambient_color[3] = 1.0f;
        s.ambient_intensity = kAmbientIntensity;
        renderer_set_scene_settings(rr, &s);
        renderer_set_exposure_ev100(rr, ev100);
    }

    struct Expect {
        b32 hit;
        b32 interior;  // the pixel and its eight neighbours see the same surface
        i32 shape;
        f32 normal[3];
        f32 linear[3];  // the lit colour, before the final pass clamps it
        f32 base[3];    // the linear base colour
    };

    // What the pixel (x, y) of a width x height image shows; lit by `lights` when given (its
    // lighting words), else by the scene's own lights.
    Expect expect(const Camera& cam, u32 x, u32 y, u32 width, u32 height, const StandardSceneParams* lights = nullptr) const {
        i32 face = -1;
        Expect e = expect_point(cam, (f32)x + 0.5f, (f32)y + 0.5f, width, height, lights, &face);
        if (!e.hit) return e;
        e.interior = 1;
        for (i32 dy = -1; dy <= 1 && e.interior; ++dy)
            for (i32 dx = -1; dx <= 1 && e.interior; ++dx) {
                vec3 q, m;
                i32 f = -1;
                const i32 s = trace(cam, (f32)x + 0.5f + 1.5f * (f32)dx, (f32)y + 0.5f + 1.5f * (f32)dy, width, height,
                                    &q, &m, &f);
                if (s != e.shape || f != face) e.interior = 0;
            }
        return e;
    }

    // What the point (px, py) of the image shows (pixel units from the top left; interior not set).
    Expect expect_point(const Camera& cam, f32 px, f32 py, u32 width, u32 height, const StandardSceneParams* lights = nullptr,
                        i32* out_face = nullptr) const {
        Expect e = {};
        i32 face = -1;
        vec3 p, n;
        e.shape = trace(cam, px, py, width, height, &p, &n, &face);
        if (out_face) *out_face = face;
        if (e.shape < 0) return e;
        e.hit = 1;
        const LitShape& s = shapes[(u32)e.shape];
        StandardShadeInput in = {};
        for (u32 c = 0; c < 3; ++c) in.base_color[c] = e.base[c] = lit_srgb_to_linear(s.color[c]);
        in.metallic = s.metallic;
        in.smoothness = s.smoothness;
        memcpy(in.normal, &n, 12);
        memcpy(e.normal, &n, 12);
        vec3 v = {cam.pos.x - p.x, cam.pos.y - p.y, cam.pos.z - p.z};
        const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
        in.to_eye[0] = v.x / len;
        in.to_eye[1] = v.y / len;
        in.to_eye[2] = v.z / len;
        StandardSceneParams scene = lights ? *lights : scene_params(cam);
        memcpy(scene.camera_position, &cam.pos, 12);
        standard_lit_shade(&in, &scene, e.linear);
        return e;
    }

    // The scene block's lighting words as the documented model defines them.
    StandardSceneParams scene_params(const Camera& cam) const {
        StandardSceneParams s = {};
        const f32 exposure = 0.8333333f / exp2f(ev100);
        for (u32 i = 0; i < light_count; ++i) {
            const f32* d = i ? kSecondDirection : kLightDirection;
            for (u32 c = 0; c < 3; ++c) {
                s.lights[i].direction[c] = d[c];
                s.lights[i].color[c] = lit_srgb_to_linear(i ? kSecondColor[c] : 1.0f);
            }
            s.lights[i].intensity = kLightIntensity * exposure / 3.14159265f;
        }
        s.light_count = light_count;
        for (u32 c = 0; c < 3; ++c) s.ambient_color[c] = lit_srgb_to_linear(kAmbientColor[c]);
        s.ambient_intensity = kAmbientIntensity * exposure;
        s.camera_position[0] = cam.pos.x;
        s.camera_position[1] = cam.pos.y;
        s.camera_position[2] = cam.pos.z;
        return s;
    }

    static constexpr f32 kSecondDirection[3] = {1.0f, -0.3f, -0.2f};
    static constexpr f32 kSecondColor[3] = {1.0f, 0.85f, 0.6f};

    // A mesh of the scene's shapes (the benchmarks draw them too).
    struct Mesh {
        std::vector<vec3> positions, normals;
        std::vector<u16> indices;
        SubMeshDesc desc;
        void finish(f32 h) {
            desc = {};
            desc.vertex_count = (u32)positions.size();
            desc.index_count = (u32)indices.size();
            desc.index_format = GPU_INDEX_FORMAT_U16;
            desc.indices = indices.data();
            desc.positions = positions.data();
            desc.normals = normals.data();
            desc.bounds = aabb{vec3{-h, -h, -h}, vec3{h, h, h}};
        }
    };

    // The standard tests' unit sphere, counter-clockwise seen from outside as the standard
    // pipelines keep front faces.
    static Mesh make_sphere(u32 rings, u32 segments) {
        Mesh m;
        const StandardTestMesh sphere = standard_test_sphere(rings, segments);
        for (const StandardVertex& v : sphere.vertices) {
            const vec3 p = {v.position[0], v.position[1], v.position[2]};
            m.positions.push_back(p);
            m.normals.push_back(p);
        }
        m.indices = sphere.indices;
        m.finish(1.0f);
        return m;
    }

    // A cube of half size 1 with one normal per face, counter-clockwise seen from outside.
    static Mesh make_cube() {
        Mesh m;
        const vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (u32 a = 0; a < 3; ++a)
            for (f32 s : {-1.0f, 1.0f}) {
                const vec3 n = {axes[a].x * s, axes[a].y * s, axes[a].z * s};
                const vec3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
                const u16 base = (u16)m.positions.size();
                for (u32 k = 0; k < 4; ++k) {
                    const f32 du = (k & 1) ? 1.0f : -1.0f, dv = (k & 2) ? 1.0f : -1.0f;
                    m.positions.push_back(
                        vec3{n.x + u.x * du + v.x * dv, n.y + u.y * du + v.y * dv, n.z + u.z * du + v.z * dv});
                    m.normals.push_back(n);
                }
                const u16 ccw[6] = {0, 1, 3, 0, 3, 2}, cw[6] = {0, 3, 1, 0, 2, 3};
                for (u16 i : s > 0 ? ccw : cw) m.indices.push_back((u16)(base + i));
            }
        m.finish(1.0f);
        return m;
    }

private:
    Mesh sphere_, cube_;

public:
    // The nearest shape along the pixel's ray (-1 = none), with its point, normal and box face.
    i32 trace(const Camera& cam, f32 px, f32 py, u32 width, u32 height, vec3* p, vec3* n, i32* face) const {
        vec3 o, d;
        camera_screen_ray(&cam, px, py, width, height, &o, &d);
        const f32 dl = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        d = vec3{d.x / dl, d.y / dl, d.z / dl};
        f32 best = 1e30f;
        i32 found = -1;
        for (u32 i = 0; i < shapes.size(); ++i) {
            const LitShape& s = shapes[i];
            f32 t = -1.0f;
            i32 f = -1;
            if (s.sphere) {
                const vec3 oc = {o.x - s.center.x, o.y - s.center.y, o.z - s.center.z};
                const f32 b = oc.x * d.x + oc.y * d.y + oc.z * d.z;
                const f32 c = oc.x * oc.x + oc.y * oc.y + oc.z * oc.z - s.half.x * s.half.x;
                const f32 disc = b * b - c;
                if (disc >= 0.0f) t = -b - sqrtf(disc);
            } else {
                const f32 oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
                const f32 lo[3] = {s.center.x - s.half.x, s.center.y - s.half.y, s.center.z - s.half.z};
                const f32 hi[3] = {s.center.x + s.half.x, s.center.y + s.half.y, s.center.z + s.half.z};
                f32 t0 = -1e30f, t1 = 1e30f;
                for (i32 a = 0; a < 3; ++a) {
                    const f32 inv = 1.0f / dd[a];
                    f32 ta = (lo[a] - oo[a]) * inv, tb = (hi[a] - oo[a]) * inv;
                    i32 fa = a * 2;  // entering through the low face
                    if (ta > tb) {
                        const f32 x = ta;
                        ta = tb;
                        tb = x;
                        fa = a * 2 + 1;
                    }
                    if (ta > t0) {
                        t0 = ta;
                        f = fa;
                    }
                    if (tb < t1) t1 = tb;
                }
                if (t0 <= t1 && t0 > 0.0f) t = t0;
            }
            if (t > 0.0f && t < best) {
                best = t;
                found = (i32)i;
                *face = f;
            }
        }
        if (found < 0) return -1;
        const LitShape& s = shapes[(u32)found];
        *p = vec3{o.x + d.x * best, o.y + d.y * best, o.z + d.z * best};
        if (s.sphere) {
            *n = vec3{(p->x - s.center.x) / s.half.x, (p->y - s.center.y) / s.half.x, (p->z - s.center.z) / s.half.x};
        } else {
            f32 nn[3] = {0, 0, 0};
            nn[*face / 2] = (*face & 1) ? 1.0f : -1.0f;
            *n = vec3{nn[0], nn[1], nn[2]};
        }
        return found;
    }
};
