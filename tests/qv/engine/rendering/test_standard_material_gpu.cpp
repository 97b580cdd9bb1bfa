// The standard lit material against its CPU form, the white furnace, and the final pass.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/rendering_test_util.h"
#include "tests/qv/engine/rendering/standard_scene.h"

namespace {

// Both sides of the square target in pixels. Pixel (x, y) of a read-back therefore starts at float
// (y * SIZE + x) * 4, with row 0 at the top, and the tests that index pixels rely on that layout.
const u32 SIZE = 64;
// Half the width of the world shown by the scene. The unit sphere's radius is then 1 / 1.1 * 32,
// about 29.1 pixels, which leaves the corners uncovered. The scene and surface_at must use the
// same value, or the expected normals no longer line up with the pixels.
const f32 EXTENT = 1.1f;

// Two ways to draw one frame. render owns its scene, target and pipeline and returns the pixels of
// a single-target draw. draw_frame borrows them from the caller, for targets with several
// attachments, and leaves the results queued on the target's textures.
class StandardMaterialGpu : public GpuDeviceTest {
protected:
    // One frame drawing the scene with `p` (made from `d`) into `rt`, cleared first, queueing the
    // read of each colour target listed; waits until the frame is done.
    void draw_frame(GpuRenderTarget rt, GpuPipeline p, const GpuPipelineDesc& d, const StandardTestScene& s,
                    const StandardSceneParams& scene, std::initializer_list<u32> reads) {
        run_frames(1);  // the texture uploads become sampleable
        gpu_begin_frame();
        GpuPassDesc pass = {};
        // The target, pipeline and scene stay the caller's. Each must outlive this call, and the
        // target must also survive until the caller has fetched the queued reads.
        pass.render_target = rt;
        // The rest of the pass description is zero, so what the draw leaves alone reads back as 0,
        // alpha included. The corner checks in the G-buffer and upscaler tests depend on this.
        pass.per_target_clear = 1;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        s.draw(&d, scene);
        gpu_end_pass();
        // Reads are queued after the pass has ended and before the frame does, so they see the
        // finished attachments. Only the targets listed here may be fetched afterwards with
        // gpu_get_texture_read.
        for (u32 t : reads) gpu_queue_texture_read(gpu_get_render_target_color_texture(rt, t), 0, nullptr);
        gpu_end_frame();
        // The wait belongs to the contract: callers fetch their texture reads straight after this
        // returns, with no wait of their own.
        gpu_wait_idle();
    }

    // Draws the sphere with `material` under `scene` and returns the RGBA32F pixels.
    std::vector<f32> render(const std::vector<f32>& material, const StandardSceneParams& scene,
                            const std::vector<StandardInstance>& instances = {standard_test_instance(0, 0, 0, 1, 0)},
                            const GpuPipelineDesc* record = standard_lit_desc()) {
        // Each call builds and destroys everything it uses, so consecutive renders share nothing
        // but their arguments and can be compared with each other.
        StandardTestScene s;
        // An instance's last argument is the word offset of its material in this list. The default
        // instance uses 0, so a single material must come first.
        s.make(standard_test_sphere(48, 96), instances, material);
        GpuRenderTarget rt = standard_test_target(SIZE, SIZE);
        GpuPipelineDesc d = standard_test_pipeline(record);
        // The same local copy d builds the pipeline and goes to s.draw, which keeps the bindings
        // in step with the pipeline in use. The shared record itself is not modified.
        GpuPipeline p = gpu_make_pipeline_counted(&d);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a vector.
        EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
        run_frames(1);  // the texture upload becomes sampleable
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = rt;
        // Alpha alone is cleared to 1, unlike in draw_frame, where it is 0.
        pass.clear_color[3] = 1.0f;
        pass.per_target_clear = 1;  // clear to exactly zero colour
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        s.draw(&d, scene);
        gpu_end_pass();
        gpu_queue_render_target_read(rt, nullptr);
        gpu_end_frame();
        // The pixels are copied out before the target is destroyed; px is an ordinary vector that
        // outlives all the GPU objects.
        std::vector<f32> px = rendering_test_read<f32>(rt, SIZE * SIZE * 4, SIZE);
        gpu_destroy_pipeline_counted(p);
        gpu_destroy_render_target(rt);
        s.destroy();
        return px;
    }
};

// Builds one material as STANDARD_MAT_WORDS floats. Whatever is not set here is 0, so the material
// has no glow and reads its emission map on uv set 0 until a test writes those words.
std::vector<f32> material(f32 r, f32 g, f32 b, f32 metallic, f32 smoothness) {
    std::vector<f32> m(STANDARD_MAT_WORDS, 0.0f);
    m[0] = r;
    m[1] = g;
    m[2] = b;
    // Fourth component of the base colour; the first three words double as the expected unlit
    // colour in the view-mode test.
    m[3] = 1.0f;
    m[STANDARD_MAT_METALLIC] = metallic;
    m[STANDARD_MAT_SMOOTHNESS] = smoothness;
    return m;
}

// The surface seen at a pixel centre, when the sphere covers it well inside its outline.
bool surface_at(u32 x, u32 y, f32 n[3]) {
    // Maps a pixel centre to world units under a parallel view: x = 32 gives (32.5 / 32 - 1) *
    // 1.1, about 0.017, and x = 0 gives about -1.083.
    const f32 wx = (((f32)x + 0.5f) / (SIZE / 2.0f) - 1.0f) * EXTENT;
    // Flipped against x because rows count downwards while world y points up: row 0 gives about
    // +1.083.
    const f32 wy = (1.0f - ((f32)y + 0.5f) / (SIZE / 2.0f)) * EXTENT;
    const f32 rr = wx * wx + wy * wy;
    // Keeps to 0.85 of the radius, away from the outline where coverage and normals change fast.
    // About 24.7 pixels of radius remain, roughly 1,920 pixels by area, and the coverage
    // thresholds in the tests build on that number. On false, n is left unset.
    if (rr > 0.85f * 0.85f) return false;
    n[0] = wx;
    n[1] = wy;
    // On a unit sphere at the origin the surface point is its own normal. The positive root is the
    // side facing the camera, and the cut above keeps it at 0.52 or more.
    n[2] = sqrtf(1.0f - rr);
    return true;
}

TEST_F(StandardMaterialGpu, LitSphereMatchesTheCpuModel) {
    // The GPU draw and standard_lit_shade both read this one block, so a light or ambient value
    // changed here moves both sides together.
    StandardSceneParams scene = standard_test_scene(EXTENT);
    scene.light_count = 2;
    scene.lights[0] = {{-0.4f, -0.5f, -0.77f}, 0, {1.0f, 0.9f, 0.8f}, 1.2f};
    scene.lights[1] = {{0.6f, 0.2f, -0.4f}, 0, {0.2f, 0.3f, 1.0f}, 0.5f};
    // The three ambient channels differ, so a mix-up of channels between the shader and the CPU
    // form would show as an error.
    scene.ambient_color[0] = 0.2f;
    scene.ambient_color[1] = 0.25f;
    scene.ambient_color[2] = 0.3f;
    scene.ambient_intensity = 1.0f;
    struct Case {
        f32 base[3], metallic, smoothness;
    };
    // A rough-to-middling dielectric, a smooth metal and a blend of the two, so both ends of the
    // metallic range and a value between them are compared.
    const Case cases[] = {
        {{0.8f, 0.3f, 0.2f}, 0.0f, 0.5f}, {{0.9f, 0.8f, 0.5f}, 1.0f, 0.85f}, {{0.5f, 0.5f, 0.5f}, 0.4f, 0.2f}};
    for (const Case& c : cases) {
        std::vector<f32> px = render(material(c.base[0], c.base[1], c.base[2], c.metallic, c.smoothness), scene);
        u32 compared = 0, worst_x = 0, worst_y = 0;
        f32 worst = 0.0f;
        // Samples a 13 by 13 grid, pixels 2, 7, up to 62. About 1,920 / 25, or 77, fall inside
        // surface_at's limit, which is why more than 50 must be compared below.
        for (u32 y = 2; y < SIZE; y += 5)
            for (u32 x = 2; x < SIZE; x += 5) {
                f32 n[3];
                if (!surface_at(x, y, n)) continue;
                // The pool vertices carry the normal in 16 + 10 bits (octahedral): the expected
                // colour spans the model at the ideal normal and at normals tilted by that step.
                f32 lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {0, 0, 0};
                const f32 tilt = 0.004f;
                // The untilted normal comes first, then one step each way in x and in y; z is left
                // alone because the result is normalised again.
                const f32 tilts[5][2] = {{0, 0}, {tilt, 0}, {-tilt, 0}, {0, tilt}, {0, -tilt}};
                for (const auto& t : tilts) {
                    StandardShadeInput in = {};
                    const f32 m[3] = {n[0] + t[0], n[1] + t[1], n[2]};
                    const f32 ml = sqrtf(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                    // The model expects a unit normal, and adding a tilt changes the length
                    // slightly.
                    for (int k = 0; k < 3; ++k) in.normal[k] = m[k] / ml;
                    memcpy(in.base_color, c.base, sizeof c.base);
                    in.metallic = c.metallic;
                    in.smoothness = c.smoothness;
                    // Toward the camera from the point (the unit sphere's point is its normal).
                    const f32 e[3] = {-n[0], -n[1], scene.camera_position[2] - n[2]};
                    const f32 len = sqrtf(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
                    // The eye direction comes from the untilted point: the tilt stands for error
                    // in the stored normal, not for a different position.
                    for (int k = 0; k < 3; ++k) in.to_eye[k] = e[k] / len;
                    f32 want[3];
                    standard_lit_shade(&in, &scene, want);
                    for (int k = 0; k < 3; ++k) {
                        // Each channel gets its own range. hi starts at 0, which suffices because
                        // shaded colour is not expected to be negative.
                        lo[k] = fminf(lo[k], want[k]);
                        hi[k] = fmaxf(hi[k], want[k]);
                    }
                }
                const f32* got = &px[(y * SIZE + x) * 4];
                for (int k = 0; k < 3; ++k) {
                    // Distance outside the range, 0 when inside. With lo 0.40, hi 0.42 and got
                    // 0.43, off is 0.01 and err is 0.01 / 0.42, about 0.024, which passes the
                    // limit of 0.04.
                    const f32 off = got[k] < lo[k] ? lo[k] - got[k] : (got[k] > hi[k] ? got[k] - hi[k] : 0.0f);
                    const f32 err = off / (0.02f + lo[k]);
                    // Only the worst channel and its pixel are kept, so a broken shader yields one
                    // message per case instead of hundreds.
                    if (err > worst) {
                        worst = err;
                        worst_x = x;
                        worst_y = y;
                    }
                }
                compared++;
            }
        // Guards against a vacuous pass: with nothing compared, worst would stay 0.
        EXPECT_GT(compared, 50u);
        // The mesh's interpolated normals differ slightly from the ideal sphere's: within 4 %
        // of the span (relative, with a small floor).
        EXPECT_LT(worst, 0.04f) << "metallic " << c.metallic << " smoothness " << c.smoothness << " at " << worst_x
                                << "," << worst_y;
    }
}

// Instances take their own transform and material: four small spheres in the quadrants, each
// with its own unlit emissive colour, seen at their centres.
TEST_F(StandardMaterialGpu, InstancesTakeTheirOwnTransformAndMaterial) {
    std::vector<f32> words;
    std::vector<StandardInstance> instances;
    const f32 colors[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    for (u32 i = 0; i < 4; ++i) {
        // Black base colour, so the emissive words written next are the only source of colour.
        std::vector<f32> m = material(0, 0, 0, 0, 0);
        for (int k = 0; k < 3; ++k) m[STANDARD_MAT_EMISSIVE + k] = colors[i][k];
        // Taken before the insert, so it is the word where this instance's material begins: 0,
        // then STANDARD_MAT_WORDS, then twice and three times that.
        const u32 offset = (u32)words.size();
        words.insert(words.end(), m.begin(), m.end());
        // Bit 0 of i picks right over left and bit 1 picks bottom over top: instance 2 stands at
        // (-0.55, -0.55), the lower left.
        instances.push_back(standard_test_instance(i % 2 ? 0.55f : -0.55f, i / 2 ? -0.55f : 0.55f, 0, 0.3f, offset));
    }
    std::vector<f32> px = render(words, standard_test_scene(EXTENT), instances);
    for (u32 i = 0; i < 4; ++i) {
        // A centre at -0.55 projects to (1 - 0.5) * 32 = 16 and one at +0.55 to 48, so pixels 15
        // and 48 touch the centres. With a radius of 0.3, about 8.7 pixels, both lie well inside
        // their sphere.
        const u32 x = i % 2 ? 48 : 15, y = i / 2 ? 48 : 15;
        const f32* got = &px[(y * SIZE + x) * 4];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], colors[i][k], 1e-3) << "instance " << i << " channel " << k;
    }
}

// The three standard materials share one material shader: each description covers the material
// words once, "color" first as the start-up sets it. The final materials share the second, which
// has no material data.
TEST_F(StandardMaterialGpu, StandardDescriptionsCoverTheirMaterialWords) {
    // Pairs a getter with the pipeline name its description must carry; the name also labels the
    // failure messages.
    struct Case {
        MaterialDesc* (*get)();
        const char* pipeline;
    };
    const Case standard[] = {{standard_static_material_desc, "standard_static"},
                             {standard_skinned_material_desc, "standard_skinned"},
                             {standard_blendshape_gbuffer_material_desc, "standard_blendshape_gbuffer"}};
    for (const Case& c : standard) {
        MaterialDesc* m = c.get();
        // Asking twice must return the same object, so callers may compare descriptions by
        // address.
        EXPECT_EQ(m, c.get());
        EXPECT_EQ(m->material_data_size, STANDARD_MAT_WORDS) << c.pipeline;
        // Counts how many properties claim each material word. A four-word property at offset 0,
        // for instance, adds one to words 0 to 3.
        std::vector<int> used(STANDARD_MAT_WORDS, 0);
        for (u32 i = 0; i < m->property_count; ++i)
            for (u32 w = 0; w < material_property_words(&m->properties[i]); ++w)
                used.at(m->properties[i].offset + w)++;
        // A count of 0 is a word no property can set, and 2 means that two properties overlap. A
        // property reaching past the block makes at() above throw instead of writing outside the
        // vector.
        for (u32 w = 0; w < STANDARD_MAT_WORDS; ++w) EXPECT_EQ(used[w], 1) << c.pipeline << " word " << w;
        // Positions matter here as well as names: "color" must be property 0 and "albedo" property
        // 5.
        EXPECT_STREQ(m->properties[0].name, "color");
        EXPECT_EQ(m->properties[0].type, (u32)MAT_PROP_COLOR4);
        EXPECT_STREQ(m->properties[5].name, "albedo");
        EXPECT_EQ(m->properties[5].default_texture, (u8)TEX_DEFAULT_WHITE);
        EXPECT_STREQ(m->pipeline.name, c.pipeline);
        // ASSERT, because the next line indexes the first texture.
        ASSERT_EQ(m->texture_count, 1u);
        EXPECT_STREQ(m->textures[0].name, "albedo");
    }
    // `final` is a plain variable name here; C++ gives the word a special meaning only in class
    // and virtual function declarations.
    const Case final[] = {{standard_final_material_desc, "standard_final"},
                          {standard_final_fx_material_desc, "standard_final_fx"}};
    for (const Case& c : final) {
        MaterialDesc* m = c.get();
        EXPECT_EQ(m->material_data_size, 0u) << c.pipeline;
        EXPECT_EQ(m->property_count, 0u) << c.pipeline;
        EXPECT_STREQ(m->pipeline.name, c.pipeline);
        // The block's declared size must equal STANDARD_FINAL_PARAMS_SIZE, or the uniform data
        // handed over would not fit the shader's layout.
        EXPECT_EQ(m->pipeline.uniform_blocks[0].size, STANDARD_FINAL_PARAMS_SIZE);
    }
}

// Without bindless tables (lavapipe) the lit material is its per-binding twin; the bindless
// form is refused there with the device's message.
TEST_F(StandardMaterialGpu, DevicesWithoutBindlessTablesTakeThePerBindingTwin) {
    // A precondition and not a skip: on a device that does support the tables the test fails here,
    // since the checks below describe the fallback.
    ASSERT_FALSE(gpu_bindless_supported()) << "this test expects a device without bindless tables";
    EXPECT_FALSE(standard_lit_desc()->has_srv_heap);
    EXPECT_TRUE(standard_lit_bindless_desc()->has_srv_heap);
    EXPECT_EQ(standard_lit_desc()->texture_bindings[0].bind_mode, (u32)GPU_TEX_BIND_SINGLE);
    GpuPipelineDesc d = standard_test_pipeline(standard_lit_bindless_desc());
    // Must exist before the pipeline is made, because the refusal is logged during that call.
    LogCapture log;
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    // A refused pipeline still yields a handle; the failure shows in its status and in the log,
    // not in the return value.
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_FAILED);
    EXPECT_NE(log.text().find("bindless texture tables are not supported on this device"), std::string::npos)
        << log.text();
}

// The view-mode variant: the scene block's word 83 picks lit (as the plain variant), unlit base
// colour, or the surface normal.
TEST_F(StandardMaterialGpu, ViewModeVariantShowsLitUnlitOrNormals) {
    const GpuPipelineDesc* record = standard_material_variant_desc(STANDARD_MATERIAL_STATIC, STANDARD_VARIANT_VIEW_MODES);
    ASSERT_NE(record, nullptr);
    StandardSceneParams scene = standard_test_scene(EXTENT);
    scene.light_count = 1;
    scene.lights[0] = {{0.3f, -0.4f, -0.866f}, 0, {1, 1, 1}, 1.0f};
    const std::vector<f32> mat = material(0.2f, 0.4f, 0.6f, 0.0f, 0.5f);
    // The reference image, drawn with the default record that has no view modes. It must use the
    // same scene and material as the loop below.
    const std::vector<f32> plain = render(mat, scene);
    std::vector<f32> shown[3];
    for (u32 mode = 0; mode < 3; ++mode) {
        // The array starts at byte 272, which is word 68, and 68 + 15 = 83. Nothing else in the
        // scene changes between the three renders.
        scene.words_272[15] = mode;  // word 83
        shown[mode] = render(mat, scene, {standard_test_instance(0, 0, 0, 1, 0)}, record);
    }
    u32 checked = 0;
    // A 7 by 7 grid, pixels 4, 13, up to 58; around 24 points fall on the sphere, comfortably over
    // the 10 required.
    for (u32 y = 4; y < SIZE; y += 9)
        for (u32 x = 4; x < SIZE; x += 9) {
            f32 n[3];
            if (!surface_at(x, y, n)) continue;
            ++checked;
            const u32 at = (y * SIZE + x) * 4;
            for (u32 c = 0; c < 3; ++c) {
                // Lit mode must equal the plain variant almost exactly, so the tolerance covers
                // rounding only.
                EXPECT_NEAR(shown[0][at + c], plain[at + c], 1e-5f) << x << "," << y;
                // Words 0 to 2 of the material are the base colour, which must come through
                // without any lighting.
                EXPECT_NEAR(shown[1][at + c], mat[c], 1e-5f) << x << "," << y;
                // Normals are shown as n * 0.5 + 0.5, so -1, 0 and 1 become 0, 0.5 and 1. The
                // wider tolerance allows for the mesh's packed and interpolated normals.
                EXPECT_NEAR(shown[2][at + c], n[c] * 0.5f + 0.5f, 0.02f) << x << "," << y;
            }
        }
    EXPECT_GT(checked, 10u);
}

// Under uniform white ambient light and no added lights, a white surface may reflect at most what
// it receives. A channel above 1 means the material creates energy.
TEST_F(StandardMaterialGpu, WhiteFurnaceNeverExceedsItsInput) {
    StandardSceneParams scene = standard_test_scene(EXTENT);
    scene.ambient_color[0] = scene.ambient_color[1] = scene.ambient_color[2] = 1.0f;
    scene.ambient_intensity = 1.0f;
    for (f32 metallic : {0.0f, 0.5f, 1.0f})
        for (f32 smoothness : {0.0f, 0.5f, 1.0f}) {
            std::vector<f32> px = render(material(1, 1, 1, metallic, smoothness), scene);
            // The starting values lie outside the accepted results on purpose: the first covered
            // pixel replaces both, and if none were covered, least would stay at 2.
            f32 most = 0.0f, least = 2.0f;
            for (u32 y = 0; y < SIZE; ++y)
                for (u32 x = 0; x < SIZE; ++x) {
                    f32 n[3];
                    if (!surface_at(x, y, n)) continue;
                    for (int k = 0; k < 3; ++k) {
                        most = fmaxf(most, px[(y * SIZE + x) * 4 + k]);
                        least = fminf(least, px[(y * SIZE + x) * 4 + k]);
                    }
                }
            // The margin of 1e-5 is for float rounding only. This bound holds for all nine
            // combinations, while the lower one is checked just at metallic 0 and 1.
            EXPECT_LE(most, 1.0f + 1e-5f) << metallic << " " << smoothness;
            // A pure dielectric or a pure metal loses little: it stays close to white.
            if (metallic != 0.5f) {
                EXPECT_GT(least, 0.9f) << metallic << " " << smoothness;
            }
        }
}

// Both final materials at neutral settings pass colour within 1/255; the effects variant's
// fade and flash reach black and the flash colour.
// The G-buffer variants are ready with three attachments; the static one writes its velocity
// from the previous view-projection and its normal with the smoothness.
TEST_F(StandardMaterialGpu, GbufferVariantWritesVelocityAndNormal) {
    // Target 0 holds the colour, 1 the velocity and 2 the normal. The pipeline and the render
    // target below both take their formats from this list, because the two must agree.
    const u32 formats[3] = {GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA8};
    // Returns a changed copy. The records are shared, so setting attachments on them directly
    // would leak into later users.
    auto with_targets = [&](const GpuPipelineDesc* record) {
        GpuPipelineDesc d = standard_test_pipeline(record);
        d.color_attachment_count = 3;
        for (u32 i = 0; i < 3; ++i) d.color_formats[i] = formats[i];
        return d;
    };
    // Walks the material numbers in order, so it relies on the static one being first and the
    // blend-shape one last.
    for (u32 m = STANDARD_MATERIAL_STATIC; m <= STANDARD_MATERIAL_BLENDSHAPE; ++m) {
        const GpuPipelineDesc* r = standard_material_variant_desc(m, STANDARD_VARIANT_GBUFFER);
        ASSERT_NE(r, nullptr);
        // One bit per attachment written: 0x7 is targets 0, 1 and 2.
        EXPECT_EQ(r->fs_output_mask, 0x7u) << r->name;
        EXPECT_EQ(r, standard_material_variant_desc(m, STANDARD_VARIANT_GBUFFER));
        GpuPipelineDesc d = with_targets(r);
        GpuPipeline p = gpu_make_pipeline_counted(&d);
        EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY) << r->name;
        gpu_destroy_pipeline_counted(p);
        // The view-mode forms, plain and G-buffer, compile as well.
        const GpuPipelineDesc* vm = standard_material_variant_desc(m, STANDARD_VARIANT_VIEW_MODES);
        const GpuPipelineDesc* gvm =
            standard_material_variant_desc(m, STANDARD_VARIANT_GBUFFER + STANDARD_VARIANT_VIEW_MODES);
        ASSERT_TRUE(vm && gvm);
        EXPECT_EQ(gvm->fs_output_mask, 0x7u);
        // The plain view-mode form keeps the single attachment of standard_test_pipeline, while
        // the G-buffer form needs all three.
        GpuPipelineDesc forms[2] = {standard_test_pipeline(vm), with_targets(gvm)};
        for (GpuPipelineDesc& f : forms) {
            GpuPipeline q = gpu_make_pipeline_counted(&f);
            EXPECT_EQ(gpu_pipeline_status(q), GPU_PIPELINE_READY) << f.name;
            gpu_destroy_pipeline_counted(q);
        }
    }
    EXPECT_EQ(standard_material_variant_desc(STANDARD_MATERIAL_SKINNED, STANDARD_VARIANT_PLAIN),
              standard_skinned_desc());

    StandardTestScene s;
    s.make(standard_test_sphere(24, 48), {standard_test_instance(0, 0, 0, 1, 0)}, material(1, 1, 1, 0, 0.6f));
    GpuRenderTargetDesc td = {};
    td.name = "gbuffer";
    td.color_count = 3;
    td.width = td.height = SIZE;
    for (u32 i = 0; i < 3; ++i) td.color_formats[i] = formats[i];
    GpuRenderTarget rt = gpu_make_render_target(&td);
    GpuPipelineDesc d = with_targets(standard_material_variant_desc(STANDARD_MATERIAL_STATIC,
                                                                    STANDARD_VARIANT_GBUFFER));
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    StandardSceneParams scene = standard_test_scene(EXTENT);
    // Starting from the current matrix makes the velocity zero everywhere, so the one word changed
    // next is the only motion in the result.
    memcpy(scene.prev_view_proj, scene.view_proj, sizeof scene.view_proj);
    scene.prev_view_proj[3] = 0.5f;  // last frame everything stood half a screen to the right
    // Target 0 is drawn but not queued, since only velocity and normal are checked.
    draw_frame(rt, p, d, s, scene, {1, 2});
    GpuTexture velocity = gpu_get_render_target_color_texture(rt, 1);
    GpuTexture normal = gpu_get_render_target_color_texture(rt, 2);
    std::vector<f32> v(SIZE * SIZE * 4);
    std::vector<u8> n(SIZE * SIZE * 4);
    // The size is in bytes, hence 4 per float; the normal target has one byte per channel and
    // needs no factor.
    ASSERT_TRUE(gpu_get_texture_read(velocity, 0, v.data(), (u32)(v.size() * 4)));
    ASSERT_TRUE(gpu_get_texture_read(normal, 0, n.data(), (u32)n.size()));
    // Pixel (32, 32), whose centre lies half a pixel right of and below the middle. Its normal is
    // about (0.017, -0.017, 1), which encodes to roughly 130 and 125 in x and y, so the tolerance
    // of 3 around 128 is needed.
    const u32 centre = (SIZE / 2) * SIZE + SIZE / 2;
    EXPECT_NEAR(v[centre * 4 + 0], -0.25f, 1e-4);  // (ndc - (ndc + 0.5)) * 0.5
    EXPECT_NEAR(v[centre * 4 + 1], 0.0f, 1e-4);
    EXPECT_NEAR(n[centre * 4 + 0], 128, 3);  // facing the camera: (0, 0, 1)
    EXPECT_NEAR(n[centre * 4 + 1], 128, 3);
    EXPECT_NEAR(n[centre * 4 + 2], 255, 1);
    // Alpha holds the smoothness as a byte: 0.6 * 255 = 153.
    EXPECT_NEAR(n[centre * 4 + 3], 153, 1);  // smoothness 0.6
    EXPECT_EQ(v[0], 0.0f);  // a corner the sphere leaves clear
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
    s.destroy();
}

// The temporal-upscaler variants are ready over the upscaler's six attachments, with and without
// view modes; the static one writes the lit colour twice (targets 0 and 5, the opaque colour), the
// velocity (1) and the distance from the camera (3), and leaves 2 and 4 as the pass cleared them.
TEST_F(StandardMaterialGpu, TaauVariantWritesVelocityDepthAndTheOpaqueColour) {
    // Formats by attachment number, shared by the pipelines and the render target. Target 3 has a
    // single channel, which is why its read-back buffer below is a quarter of the size of the
    // others.
    const u32 formats[6] = {GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RG8,
                            GPU_TEXTURE_FORMAT_R32F,    GPU_TEXTURE_FORMAT_R8,      GPU_TEXTURE_FORMAT_RGBA32F};
    auto with_targets = [&](const GpuPipelineDesc* record) {
        GpuPipelineDesc d = standard_test_pipeline(record);
        d.color_attachment_count = 6;
        for (u32 i = 0; i < 6; ++i) d.color_formats[i] = formats[i];
        return d;
    };
    for (u32 m = STANDARD_MATERIAL_STATIC; m <= STANDARD_MATERIAL_BLENDSHAPE; ++m)
        for (u32 v : {STANDARD_VARIANT_TAAU, STANDARD_VARIANT_TAAU + STANDARD_VARIANT_VIEW_MODES}) {
            const GpuPipelineDesc* r = standard_material_variant_desc(m, v);
            ASSERT_NE(r, nullptr) << m << " " << v;
            EXPECT_EQ(r, standard_material_variant_desc(m, v)) << "one shared record";
            // 0x2b is 32 + 8 + 2 + 1, so bits 0, 1, 3 and 5 are set and targets 2 and 4 are not
            // written.
            EXPECT_EQ(r->fs_output_mask, 0x2bu) << r->name;
            // The variants keep the plain record's name, so the failure messages here add the
            // variant number to tell them apart.
            EXPECT_STREQ(r->name, standard_material_variant_desc(m, STANDARD_VARIANT_PLAIN)->name);
            GpuPipelineDesc d = with_targets(r);
            GpuPipeline p = gpu_make_pipeline_counted(&d);
            EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY) << r->name << " " << v;
            gpu_destroy_pipeline_counted(p);
        }

    StandardTestScene s;
    s.make(standard_test_sphere(24, 48), {standard_test_instance(0, 0, 0, 1, 0)}, material(1, 1, 1, 0, 0.6f));
    GpuRenderTargetDesc td = {};
    td.name = "upscaler inputs";
    td.color_count = 6;
    td.width = td.height = SIZE;
    for (u32 i = 0; i < 6; ++i) td.color_formats[i] = formats[i];
    GpuRenderTarget rt = gpu_make_render_target(&td);
    GpuPipelineDesc d = with_targets(standard_material_variant_desc(STANDARD_MATERIAL_STATIC, STANDARD_VARIANT_TAAU));
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    StandardSceneParams scene = standard_test_scene(EXTENT);
    // White ambient light at half strength gives the white sphere a clearly non-zero colour, so
    // the comparison of targets 0 and 5 is not merely zero against zero.
    scene.ambient_color[0] = scene.ambient_color[1] = scene.ambient_color[2] = 1.0f;
    scene.ambient_intensity = 0.5f;
    memcpy(scene.prev_view_proj, scene.view_proj, sizeof scene.view_proj);
    scene.prev_view_proj[3] = 0.5f;  // last frame everything stood half a screen to the right
    // Must list the same targets in the same order as the call below: the loop after it pairs
    // read[i] with out[i], and only queued targets can be fetched.
    const u32 read[4] = {0, 1, 3, 5};
    draw_frame(rt, p, d, s, scene, {0, 1, 3, 5});
    std::vector<f32> colour(SIZE * SIZE * 4), velocity(SIZE * SIZE * 4), depth(SIZE * SIZE), opaque(SIZE * SIZE * 4);
    std::vector<f32>* out[4] = {&colour, &velocity, &depth, &opaque};
    for (u32 i = 0; i < 4; ++i)
        ASSERT_TRUE(gpu_get_texture_read(gpu_get_render_target_color_texture(rt, read[i]), 0, out[i]->data(),
                                         (u32)(out[i]->size() * 4)));
    const u32 centre = (SIZE / 2) * SIZE + SIZE / 2;
    EXPECT_NEAR(velocity[centre * 4 + 0], -0.25f, 1e-4);  // as the G-buffer variant's
    EXPECT_NEAR(velocity[centre * 4 + 1], 0.0f, 1e-4);
    u32 covered = 0;
    for (u32 y = 0; y < SIZE; ++y)
        for (u32 x = 0; x < SIZE; ++x) {
            const u32 i = y * SIZE + x;
            f32 n[3];
            if (surface_at(x, y, n)) {
                // The camera stands at z = 100 over the unit sphere at the origin.
                const f32 want = sqrtf(n[0] * n[0] + n[1] * n[1] + (100.0f - n[2]) * (100.0f - n[2]));
                // The value is the distance to the camera in world units, not a 0 to 1 depth. It
                // runs from about 99.0 at the middle to about 99.48 at surface_at's limit.
                EXPECT_NEAR(depth[i], want, 0.02f) << x << "," << y;
                EXPECT_GT(colour[i * 4 + 1], 0.05f) << "lit by the ambient light";
                ++covered;
            }
            // Exact equality, alpha included, over the whole target; uncovered pixels match
            // because both were cleared to 0. ASSERT stops at the first difference instead of
            // reporting thousands.
            for (u32 c = 0; c < 4; ++c) ASSERT_EQ(opaque[i * 4 + c], colour[i * 4 + c]) << x << "," << y;
        }
    // A third of 4,096 pixels is 1,365, against roughly 1,920 inside surface_at's limit.
    EXPECT_GT(covered, SIZE * SIZE / 3);
    EXPECT_EQ(depth[0], 0.0f) << "a corner the sphere leaves clear";
    EXPECT_EQ(colour[0], 0.0f);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
    s.destroy();
}

// Every variant of each standard material draws the emission map: a black sphere glowing white
// under a map red in its upper half (v < 0.5) and green in its lower shows red above and green
// below, and the other way round when its material reads the map on the second uv set (the first
// mirrored in v); with no light the colour is the glow alone.
TEST_F(StandardMaterialGpu, EveryVariantGlowsWithTheEmissionMapOnItsUvSet) {
    std::vector<u8> px(8 * 8 * 4);
    for (u32 i = 0; i < 64; ++i) {
        // i / 8 is the row, so rows 0 to 3 are red and 4 to 7 green.
        const bool upper = i / 8 < 4;
        const u8 texel[4] = {(u8)(upper ? 255 : 0), (u8)(upper ? 0 : 255), 0, 255};
        memcpy(&px[i * 4], texel, 4);
    }
    // One map serves every iteration, so it is destroyed only after the loops, when the last scene
    // is gone.
    GpuTexture map = gpu_make_texture_rgba8(8, 8, px.data(), 1);
    StandardTestMesh sphere = standard_test_sphere(24, 48);
    sphere.mirrored_uv1 = true;
    // Rows are indexed by kind below: one colour target, the G-buffer's three, then the upscaler's
    // six. counts gives how many entries of each row are used.
    const u32 formats[3][6] = {{GPU_TEXTURE_FORMAT_RGBA32F},
                               {GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA8},
                               {GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RGBA32F, GPU_TEXTURE_FORMAT_RG8,
                                GPU_TEXTURE_FORMAT_R32F, GPU_TEXTURE_FORMAT_R8, GPU_TEXTURE_FORMAT_RGBA32F}};
    const u32 counts[3] = {1, 3, 6};
    const StandardSceneParams scene = standard_test_scene(EXTENT);
    for (u32 m = STANDARD_MATERIAL_STATIC; m <= STANDARD_MATERIAL_BLENDSHAPE; ++m)
        for (u32 v = 0; v < STANDARD_VARIANT_COUNT; ++v)
            for (u32 set = 0; set < 2; ++set) {
                const GpuPipelineDesc* record = standard_material_variant_desc(m, v);
                ASSERT_NE(record, nullptr);
                // Drops the view-mode part of the variant number, so a variant and its view-mode
                // form share one row of formats and counts.
                const u32 kind = v % STANDARD_VARIANT_VIEW_MODES;
                // The material after another's words, as the renderer lays materials out.
                std::vector<f32> words(STANDARD_MAT_WORDS, 0.0f), own = material(0, 0, 0, 0, 0);
                for (u32 k = 0; k < 3; ++k) own[STANDARD_MAT_EMISSIVE + k] = 1.0f;
                // Material words are floats, so the uv set index is stored as 0.0 or 1.0.
                own[STANDARD_MAT_EMISSION_TEXCOORD] = (f32)set;
                words.insert(words.end(), own.begin(), own.end());
                StandardTestScene s;
                // The instance points past the leading block of zeros. A variant that ignored the
                // offset would read those zeros and draw a black sphere, which fails the check
                // below.
                s.make(sphere, {standard_test_instance(0, 0, 0, 1, STANDARD_MAT_WORDS)}, words);
                s.emission_map = map;
                GpuRenderTargetDesc td = {};
                td.name = "emission";
                td.color_count = counts[kind];
                td.width = td.height = SIZE;
                GpuPipelineDesc d = standard_test_pipeline(record);
                d.color_attachment_count = counts[kind];
                // Sets target and pipeline formats in one step, so they cannot drift apart.
                for (u32 i = 0; i < counts[kind]; ++i) td.color_formats[i] = d.color_formats[i] = formats[kind][i];
                GpuRenderTarget rt = gpu_make_render_target(&td);
                GpuPipeline p = gpu_make_pipeline_counted(&d);
                ASSERT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY) << record->name << " variant " << v;
                draw_frame(rt, p, d, s, scene, {0});
                GpuTexture colour = gpu_get_render_target_color_texture(rt, 0);
                std::vector<f32> got(SIZE * SIZE * 4);
                ASSERT_TRUE(gpu_get_texture_read(colour, 0, got.data(), (u32)(got.size() * 4)));
                // Every pixel of the sphere away from the seam (where the halves blend) shows its
                // half's colour, those on its triangles' edges too.
                u32 checked = 0, wrong = 0, first_x = 0, first_y = 0;
                for (u32 y = 0; y < SIZE; ++y)
                    for (u32 x = 0; x < SIZE; ++x) {
                        f32 n[3];
                        // Skips the band around the equator where filtering mixes the halves.
                        // About 1,075 pixels remain by area, so the 1,000 required below leaves
                        // little room for changing 0.3, SIZE or EXTENT.
                        if (!surface_at(x, y, n) || fabsf(n[1]) < 0.3f) continue;
                        // True when exactly the red half is expected: the upper half on uv set 0,
                        // or the lower half on the mirrored set 1.
                        const bool red = (n[1] > 0) == (set == 0);
                        const f32* c = &got[(y * SIZE + x) * 4];
                        ++checked;
                        if (fabsf(c[0] - (red ? 1.0f : 0.0f)) > 0.02f || fabsf(c[1] - (red ? 0.0f : 1.0f)) > 0.02f ||
                            fabsf(c[2]) > 0.02f) {
                            // wrong is still 0 only at the first bad pixel, so just that position
                            // is recorded while the count goes on.
                            if (!wrong++) first_x = x, first_y = y;
                        }
                    }
                EXPECT_GT(checked, 1000u);
                EXPECT_EQ(wrong, 0u) << record->name << " variant " << v << " uv set " << set << ", first at "
                                     << first_x << "," << first_y;
                gpu_destroy_pipeline_counted(p);
                gpu_destroy_render_target(rt);
                s.destroy();
            }
    gpu_destroy_texture(map);
}

// A grade table of 32 slices of 32 x 32 (slice b, column r, row g) holding f(r, g, b) / 31.
template <typename F>
GpuTexture final_test_lut(F f) {
    // The 32 slices lie side by side, giving 32 * 32 = 1,024 columns and 32 rows, with four floats
    // per texel.
    std::vector<f32> t(1024 * 32 * 4);
    for (u32 b = 0; b < 32; ++b)
        for (u32 g = 0; g < 32; ++g)
            for (u32 r = 0; r < 32; ++r) {
                // For b 2, g 3, r 4 the texel is column 2 * 32 + 4 = 68 of row 3, so px points at
                // float (3 * 1024 + 68) * 4 = 12,560.
                f32* px = &t[(g * 1024 + b * 32 + r) * 4];
                // f must write all three colour channels; alpha is filled in afterwards.
                f((f32)r / 31.0f, (f32)g / 31.0f, (f32)b / 31.0f, px);
                px[3] = 1.0f;
            }
    return gpu_make_texture_rgba_float(1024, 32, t.data(), 1);
}

TEST_F(StandardMaterialGpu, FinalPassesAtNeutralSettingsPassColour) {
    // The output is drawn at the input's size, so output texel i can be compared directly with
    // input texel i.
    const u32 N = 16;
    std::vector<f32> hdr(N * N * 4);
    for (u32 i = 0; i < N * N; ++i) {
        // Red steps along the columns and green along the rows in fifteenths, which are 17 / 255.
        // Blue takes each of the 256 levels once, as 7 and 256 share no factor. Every input is
        // thus a whole 8-bit level, and rounding adds no error to the expected value.
        hdr[i * 4 + 0] = (f32)(i % 16) / 15.0f;
        hdr[i * 4 + 1] = (f32)(i / 16) / 15.0f;
        hdr[i * 4 + 2] = (f32)((i * 7) % 256) / 255.0f;
        hdr[i * 4 + 3] = 1.0f;
    }
    GpuTexture src = gpu_make_texture_rgba_float(N, N, hdr.data(), 1);
    ASSERT_NE(src.generation, 0u);
    GpuTexture identity = final_test_lut([](f32 r, f32 g, f32 b, f32* o) { o[0] = r, o[1] = g, o[2] = b; });
    GpuTexture inverted =
        final_test_lut([](f32 r, f32 g, f32 b, f32* o) { o[0] = 1.0f - r, o[1] = 1.0f - g, o[2] = 1.0f - b; });
    std::vector<f32> zero(N * N * 4, 0.0f), sideways(N * N * 4, 0.0f);
    // Writes only the first channel, a constant sideways velocity, so the speed blur has motion to
    // act on.
    for (u32 i = 0; i < N * N; ++i) sideways[i * 4] = 0.25f;
    GpuTexture still = gpu_make_texture_rgba_float(N, N, zero.data(), 1);
    GpuTexture moving = gpu_make_texture_rgba_float(N, N, sideways.data(), 1);
    const u8 white_px[4] = {255, 255, 255, 255}, black_px[4] = {0, 0, 0, 255};
    GpuTexture white = gpu_make_texture_rgba8(1, 1, white_px, 0);
    GpuTexture black = gpu_make_texture_rgba8(1, 1, black_px, 0);
    // What the output colour should be relative to the input. CHANGED only demands a visible
    // difference, because no exact result is modelled for the blur.
    enum Want { INPUT, INVERTED, ZERO, WHITE, CHANGED, SHARPENED };
    struct Case {
        const char* what;
        GpuPipelineDesc* record;
        f32 fade, flash, canvas, speed_blur, sharpen;
        GpuTexture lut, velocity, canvas_texture;
        Want want;
    };
    // Each row turns on at most one effect, or swaps one texture, so a failure points to a single
    // cause. Effects with a neutral input, such as a white canvas or blur without motion, must
    // still pass the colour through.
    const Case cases[] = {
        {"plain, neutral", standard_final_desc(), 0, 0, 0, 0, 0, identity, still, white, INPUT},
        {"effects, neutral", standard_final_fx_desc(), 0, 0, 0, 0, 0, identity, still, white, INPUT},
        {"effects, faded out", standard_final_fx_desc(), 1, 0, 0, 0, 0, identity, still, white, ZERO},
        {"effects, white flash", standard_final_fx_desc(), 0, 1, 0, 0, 0, identity, still, white, WHITE},
        {"plain, inverted grade", standard_final_desc(), 0, 0, 0, 0, 0, inverted, still, white, INVERTED},
        {"effects, inverted grade", standard_final_fx_desc(), 0, 0, 0, 0, 0, inverted, still, white, INVERTED},
        {"effects, black canvas at full strength", standard_final_fx_desc(), 0, 0, 1, 0, 0, identity, still, black,
         ZERO},
        {"effects, white canvas", standard_final_fx_desc(), 0, 0, 1, 0, 0, identity, still, white, INPUT},
        {"effects, speed blur without motion", standard_final_fx_desc(), 0, 0, 0, 1, 0, identity, still, white, INPUT},
        {"effects, speed blur with motion", standard_final_fx_desc(), 0, 0, 0, 1, 0, identity, moving, white, CHANGED},
        {"plain, sharpened", standard_final_desc(), 0, 0, 0, 0, 1, identity, still, white, SHARPENED},
        {"effects, sharpened", standard_final_fx_desc(), 0, 0, 0, 0, 1, identity, still, white, SHARPENED},
        {"plain form, neutral", standard_final_plain_desc(0), 0, 0, 0, 0, 0, identity, still, white, INPUT},
        {"plain form with bloom, neutral", standard_final_plain_desc(1), 0, 0, 0, 0, 0, identity, still, white, INPUT},
    };
    for (const Case& c : cases) {
        StandardFinalParams fp = standard_final_params_neutral(N, N);
        fp.fade = c.fade;
        // The flash colour is white in every case; its strength in the fourth component decides
        // whether it shows.
        fp.flash[0] = fp.flash[1] = fp.flash[2] = 1.0f;
        fp.flash[3] = c.flash;
        fp.canvas[0] = c.canvas;
        fp.canvas[1] = 1.0f / 4.0f;
        fp.speed_blur = c.speed_blur;
        fp.sharpen_mode = c.sharpen != 0.0f;
        fp.sharpen_amount = c.sharpen;
        const GpuPipelineDesc d = rendering_test_color_target(c.record);
        std::vector<u8> out = rendering_test_fullscreen(d, src, N, [&](GpuTexture t) {
            GpuBindings b = {};
            // The glow, shaft and flare textures, last, are left out by the lighting block's indices of -1
            // (the plain form has none of them, the plain form with bloom only the glow).
            const GpuTexture all[] = {t, c.lut, c.velocity, c.canvas_texture};
            // How many of the last texture slots belong to glow, shafts and flare. Comparing
            // addresses works because the description functions return one shared record each.
            const u32 trailing = c.record == standard_final_plain_desc(0) ? 0u : c.record == standard_final_plain_desc(1) ? 1u : 3u;
            b.texture_count = d.texture_binding_count;
            // Leading slots are filled from `all` in order and the trailing ones with the table as
            // a filler. With 7 bindings and 3 trailing, slots 0 to 3 take the four entries and 4
            // to 6 the filler. Adding trailing to i, rather than subtracting it from the unsigned
            // count, avoids a wrap below zero.
            for (u32 i = 0; i < b.texture_count; ++i) b.textures[i] = i + trailing < b.texture_count ? all[i] : c.lut;
            EXPECT_TRUE(gpu_apply_bindings(&b));
            gpu_apply_uniform_data(0, &fp, sizeof fp);
            // A zero index would name a real entry, so zeroing the block is not enough: each of
            // the three indices is overwritten with -1 below.
            u8 lighting[RENDERER_LIGHTING_BLOCK_BYTES] = {};
            const i32 no_bloom = -1;
            memcpy(&lighting[1248 + 16], &no_bloom, 4);
            memcpy(&lighting[1312 + 4], &no_bloom, 4);  // no god rays
            memcpy(&lighting[1296 + 4], &no_bloom, 4);  // no lens flare
            // Only pipelines that declare a second block get the lighting data.
            if (d.uniform_block_count > 1) gpu_apply_uniform_data(1, lighting, sizeof lighting);
        });
        int worst = 0, changed = 0;
        for (u32 i = 0; i < N * N * 4; ++i) {
            const int input = (int)lroundf(hdr[i] * 255.0f);
            // Counts colour channels that moved by more than 8 levels, so small rounding
            // differences do not pass as blur.
            if (i % 4 != 3 && abs((int)out[i] - input) > 8) changed++;
            int want = input;
            // Alpha keeps the input's 255 as its expected value in every case, even when the
            // colour fades to black.
            if (i % 4 != 3) {
                if (c.want == INVERTED) want = 255 - input;
                if (c.want == ZERO) want = 0;
                if (c.want == WHITE) want = 255;
                if (c.want == SHARPENED) {
                    // x + k (x - mean of the four neighbours), edges clamped, then 0..1.
                    const int px = (int)(i / 4) % (int)N, py = (int)(i / 4) / (int)N, ch = (int)(i % 4);
                    auto at = [&](int x, int y) {
                        // Clamping repeats the edge texel, so a corner pixel counts itself twice
                        // among its four neighbours.
                        x = std::min(std::max(x, 0), (int)N - 1);
                        y = std::min(std::max(y, 0), (int)N - 1);
                        return hdr[(y * N + x) * 4 + ch];
                    };
                    const f32 x = at(px, py);
                    const f32 mean = 0.25f * (at(px, py - 1) + at(px, py + 1) + at(px + 1, py) + at(px - 1, py));
                    // Blue at texel (6, 1) is 154 with neighbours 42, 10, 161 and 147, whose mean
                    // is 90, so strength 1 gives 154 + 64 = 218. Red and green are even ramps and
                    // come out unchanged; only blue, where its ramp wraps or meets an edge, shows
                    // the sharpening.
                    const f32 v = std::max(x + c.sharpen * (x - mean), 0.0f);
                    want = (int)lroundf(std::min(v, 1.0f) * 255.0f);
                }
            }
            // In the CHANGED case worst stays 0, so the limit below passes and the count decides
            // instead.
            if (c.want != CHANGED) worst = std::max(worst, abs((int)out[i] - want));
        }
        EXPECT_LE(worst, 1) << c.what;
        if (c.want == CHANGED) {
            // changed counts channels, at most 768 here, and more than 128 of them must have
            // moved.
            EXPECT_GT(changed, (int)(N * N / 2)) << c.what;
        }
    }
    for (GpuTexture t : {src, identity, inverted, still, moving, white, black}) gpu_destroy_texture(t);
}

}  // namespace
