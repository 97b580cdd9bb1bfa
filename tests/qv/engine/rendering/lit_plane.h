// A grey plane at y = 0 under ambient light only, for local lights drawn on it through the
// renderer's frame, and the standard lit model at its points summed on the CPU (the ambient term,
// then each uploaded light as a directional light of its direction, with its intensity times its
// falloff).
//
//   LitPlane plane;  plane.build(r, 0.05f);                       // instance, no sun, ambient, exposure
//   vec3 p = plane.point(camera, x, y, w, h);
//   u32 n = plane.expect_linear(r, camera, p, lights, count, linear);
#pragma once

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/features/lights_clusters.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "tests/qv/engine/rendering/lit_scene.h"

struct LitPlane {
    static constexpr f32 kGround[3] = {0.6f, 0.6f, 0.6f};  // sRGB
    static constexpr f32 kSmoothness = 0.4f;
    f32 ambient = 0.0f;

    // The plane's mesh (80 x 80, facing +Y) in r.
    static u64 submesh(Renderer* r) {
        const vec3 pos[4] = {{-40, 0, -40}, {40, 0, -40}, {-40, 0, 40}, {40, 0, 40}};
        const vec3 up[4] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
        const u16 idx[6] = {0, 2, 3, 0, 3, 1};
        SubMeshDesc sm = {};
        sm.vertex_count = 4;
        sm.index_count = 6;
        sm.index_format = GPU_INDEX_FORMAT_U16;
        sm.indices = idx;
        sm.positions = pos;
        sm.normals = up;
        sm.bounds = aabb{vec3{-40, -1, -40}, vec3{40, 1, 40}};
        return create_submesh(r, &sm);
    }

    // The plane (the plain material's variant) in r; no directional light, white ambient light of
    // the given intensity, exposure EV100 0.
    void build(Renderer* r, f32 ambient_intensity) {
        ambient = ambient_intensity;
        const u64 quad = submesh(r);
        const u64 m = renderer_clone_material(&r->materials, r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
        const ColorF32 color = {kGround[0], kGround[1], kGround[2], 1.0f};
        material_set_color4(&r->materials, m, "color", &color);
        material_set_float(&r->materials, m, "metallic", 0.0f);
        material_set_float(&r->materials, m, "smoothness", kSmoothness);
        RendererInstanceDesc inst = {};
        inst.submesh = quad;
        inst.material = m;
        inst.rotation = quat{0, 0, 0, 1};
        inst.scale = vec3{1, 1, 1};
        renderer_instantiate(r, &inst);
        renderer_set_directional_lights(r, nullptr, 0);
        RendererSceneSettings s = {};
        s.ambient_color[0] = s.ambient_color[1] = s.ambient_color[2] = s.ambient_color[3] = 1.0f;
        s.ambient_intensity = ambient_intensity;
        renderer_set_scene_settings(r, &s);
        renderer_set_exposure_ev100(r, 0.0f);
    }

    // The point of the plane that pixel (x, y) of a w x h view sees (the camera looks down at it).
    static vec3 point(const Camera& camera, u32 x, u32 y, u32 w, u32 h) {
        vec3 o, d;
        camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, w, h, &o, &d);
        const f32 t = -o.y / d.y;
        return vec3{o.x + d.x * t, 0.0f, o.z + d.z * t};
    }

    // The plane's surface at point p as the lit model takes it, seen from the camera.
    static StandardShadeInput shade_input(const Camera& camera, const vec3& p) {
        StandardShadeInput in = {};
        for (u32 c = 0; c < 3; ++c) in.base_color[c] = lit_srgb_to_linear(kGround[c]);
        in.smoothness = kSmoothness;
        in.normal[1] = 1.0f;
        const vec3 v = {camera.pos.x - p.x, camera.pos.y - p.y, camera.pos.z - p.z};
        const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
        in.to_eye[0] = v.x / len;
        in.to_eye[1] = v.y / len;
        in.to_eye[2] = v.z / len;
        return in;
    }

    // The lit model at plane point p with `count` lights as uploaded (intensity x the renderer's
    // scale). Returns the number of lights that reach p.
    u32 expect_linear(const Renderer* r, const Camera& camera, const vec3& p, const ClusterLight* lights, u32 count,
                      f32 out[3]) const {
        const StandardShadeInput in = shade_input(camera, p);
        StandardSceneParams scene = {};
        memcpy(scene.camera_position, &camera.pos, 12);
        scene.ambient_color[0] = scene.ambient_color[1] = scene.ambient_color[2] = 1.0f;
        scene.ambient_intensity = ambient * r->exposure_multiplier;
        standard_lit_shade(&in, &scene, out);
        scene.ambient_intensity = 0.0f;
        scene.light_count = 1;
        const f32 at[3] = {p.x, p.y, p.z};
        u32 reaching = 0;
        for (u32 i = 0; i < count; ++i) {
            f32 dir[3];
            const f32 k = cluster_light_falloff(&lights[i], at, dir);
            if (k <= 0.0f) continue;
            ++reaching;
            for (u32 c = 0; c < 3; ++c) {
                scene.lights[0].direction[c] = -dir[c];
                scene.lights[0].color[c] = lights[i].color[c];
            }
            scene.lights[0].intensity = lights[i].intensity * k;
            f32 add[3];
            standard_lit_shade(&in, &scene, add);
            for (u32 c = 0; c < 3; ++c) out[c] += add[c];
        }
        return reaching;
    }
};
