// The geometry of dropped models as the player sees it, through the game's own frame on the test
// device against the standard lit model on the CPU (game_frame_lit_pixel): triangles without
// indices, faces without normals, a mesh's default morph weights, a mesh shown by three nodes, a
// node-animated model of two materials, a clip of morph weights alone and a quantized model.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/quantized_model.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/drop_shots.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace dropped_geometry {

// Linear base colours of the two paints.
const f32 kRed[3] = {0.8f, 0.05f, 0.05f}, kBlue[3] = {0.05f, 0.1f, 0.8f};

// A material of one base colour, not metal, fully rough.
std::string paint(const char* name, const f32 c[3]) {
    return "{\"name\":\"" + std::string(name) + "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[" +
           std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ",1],\"metallicFactor\":0}}";
}

// The corners of an upright rectangle facing +z, counter-clockwise from its bottom left.
std::vector<f32> rect(f32 x0, f32 x1, f32 y0, f32 y1) { return {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0}; }

// A primitive over the rectangle of x0..x1 and y0..y1 (indexed, with normals facing +z).
std::string rect_primitive(GltfFixture* f, f32 x0, f32 x1, f32 y0, f32 y1, u32 material, const std::string& tail = "") {
    const u32 pos = f->floats(rect(x0, x1, y0, y1), "VEC3");
    const u32 nrm = f->floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    return "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm) +
           "},\"indices\":" + std::to_string(f->indices({0, 1, 2, 0, 2, 3})) + ",\"material\":" + std::to_string(material) +
           tail + "}";
}

// A point on a surface and what the lit model makes of it.
struct Probe {
    f32 at[3];
    f32 normal[3];
    const f32* base;  // linear
};

// Every probe's pixel within 4 levels of the lit model with the frame's light.
std::function<void(VovurovGame*, const GameFrameShot&)> lit_as(std::vector<Probe> probes) {
    return [probes](VovurovGame*, const GameFrameShot& shot) {
        EXPECT_FALSE(shot.light.occluded_or_fogged);
        for (const Probe& p : probes) {
            f32 srgb[3], want[3];
            for (u32 k = 0; k < 3; ++k) srgb[k] = lit_linear_to_srgb(p.base[k]);
            game_frame_lit_pixel(want, shot.light, p.at, p.normal, srgb, 0.0f, 0.0f);
            u32 px = 0, py = 0;
            ASSERT_TRUE(game_frame_pixel_of(shot.light, p.at, &px, &py)) << p.at[0] << ", " << p.at[1] << " is off the frame";
            const u8* got = &shot.rgba[((size_t)py * GAME_FRAME_WIDTH + px) * 4];
            for (u32 k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], want[k], 4.0f) << "channel " << k << " at (" << p.at[0] << ", " << p.at[1] << ", "
                                                   << p.at[2] << "): got " << (int)got[0] << ", " << (int)got[1] << ", "
                                                   << (int)got[2] << "; want " << want[0] << ", " << want[1] << ", " << want[2];
        }
    };
}

// The square of side 2 on the floor (x -1..1, y 0..2) drawn two triangles as six corners, no
// indices.
GltfFixture unindexed() {
    GltfFixture f;
    const std::vector<f32> c = rect(-1, 1, 0, 2);
    std::vector<f32> corners, normals;
    for (u32 i : {0, 1, 2, 0, 2, 3}) corners.insert(corners.end(), &c[i * 3], &c[i * 3] + 3);
    for (u32 i = 0; i < 6; ++i) normals.insert(normals.end(), {0, 0, 1});
    f.materials = {paint("red", kRed)};
    f.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(f.floats(corners, "VEC3")) +
                ",\"NORMAL\":" + std::to_string(f.floats(normals, "VEC3")) + "},\"material\":0}]}"};
    f.nodes = {R"({"mesh":0})"};
    return f;
}

// A sheet folded toward the camera along x = 0 (its fold 0.5 m forward), without normals.
GltfFixture folded() {
    GltfFixture f;
    const u32 pos = f.floats({-1, 0, 0, 0, 0, 0.5f, 1, 0, 0, -1, 2, 0, 0, 2, 0.5f, 1, 2, 0}, "VEC3");
    f.materials = {paint("red", kRed)};
    f.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "},\"indices\":" +
                std::to_string(f.indices({0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4})) + ",\"material\":0}]}"};
    f.nodes = {R"({"mesh":0})"};
    return f;
}

// The square of side 2 whose one morph target lifts its top edge by 1 m: with the mesh's default
// weight 1 (drawn 3 m high), or at weight 0 with a clip that animates the weight and nothing else.
GltfFixture lifted_square(bool default_weight) {
    GltfFixture f;
    const u32 lift = f.floats({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, "VEC3");
    f.materials = {paint("red", kRed)};
    f.meshes = {std::string("{") + (default_weight ? "\"weights\":[1]," : "") + "\"primitives\":[" +
                rect_primitive(&f, -1, 1, 0, 2, 0, ",\"targets\":[{\"POSITION\":" + std::to_string(lift) + "}]") + "]}"};
    f.nodes = {R"({"name":"face","mesh":0})"};
    if (default_weight) return f;
    const u32 times = f.floats({0, 1}, "SCALAR"), weights = f.floats({0, 1}, "SCALAR");
    f.extra_top = "\"animations\":[{\"name\":\"blink\",\"samplers\":[{\"input\":" + std::to_string(times) +
                  ",\"output\":" + std::to_string(weights) +
                  "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"weights\"}}]}],";
    return f;
}
GltfFixture morphed() { return lifted_square(true); }
GltfFixture blinking() { return lifted_square(false); }

// A square of side 1 shown by three nodes, 1.5 m apart.
GltfFixture three_nodes() {
    GltfFixture f;
    f.materials = {paint("red", kRed)};
    f.meshes = {"{\"name\":\"reed\",\"primitives\":[" + rect_primitive(&f, -0.5f, 0.5f, 0, 1, 0) + "]}"};
    f.nodes = {R"({"mesh":0,"translation":[-1.5,0,0]})", R"({"mesh":0})", R"({"mesh":0,"translation":[1.5,0,0]})"};
    return f;
}

// Two squares of side 1, red on the left and blue on the right, beside a camera node whose
// translation a clip animates.
GltfFixture animated_parts() {
    GltfFixture f;
    f.materials = {paint("red", kRed), paint("blue", kBlue)};
    f.meshes = {"{\"name\":\"left\",\"primitives\":[" + rect_primitive(&f, -0.5f, 0.5f, 0, 1, 0) + "]}",
                "{\"name\":\"right\",\"primitives\":[" + rect_primitive(&f, -0.5f, 0.5f, 0, 1, 1) + "]}"};
    f.nodes = {R"({"name":"left","mesh":0,"translation":[-1,0,0]})", R"({"name":"right","mesh":1,"translation":[1,0,0]})",
               R"({"name":"camera","translation":[0,1,9]})"};
    const u32 times = f.floats({0, 1}, "SCALAR"), moves = f.floats({0, 1, 9, 0, 2, 9}, "VEC3");
    f.extra_top = "\"animations\":[{\"samplers\":[{\"input\":" + std::to_string(times) + ",\"output\":" +
                  std::to_string(moves) + "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"translation\"}}]}],";
    return f;
}

// The quantized squares, red on the left and blue on the right.
GltfFixture quantized() { return quantized_squares(paint("red", kRed), paint("blue", kBlue)); }

}  // namespace dropped_geometry

TEST(VovurovDroppedModel, DroppedGeometryIsDrawnAsTheFileDescribesIt) {
    using namespace dropped_geometry;
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const DropFolders folders = drop_test_begin("dropped_geometry", "dropped_geometry_files");
    const std::string &cwd = folders.cwd, &dir = folders.dir;
    const struct {
        const char* file;
        GltfFixture (*make)();
    } models[] = {{"Unindexed.glb", unindexed}, {"Folded.glb", folded},      {"Morphed.glb", morphed},
                  {"Three.glb", three_nodes},   {"Parts.glb", animated_parts}, {"Blink.glb", blinking},
                  {"Quantized.glb", quantized}};
    for (const auto& m : models) test_write_file(dir + "/" + m.file, m.make().glb());
    const f32 front[3] = {0, 0, 1};
    const f32 left_face[3] = {-0.4472136f, 0, 0.8944272f}, right_face[3] = {0.4472136f, 0, 0.8944272f};
    auto square = [&](f32 top) {
        std::vector<Probe> p;
        for (f32 x : {-0.5f, 0.5f})
            for (f32 y : {0.5f, top - 0.5f}) p.push_back({{x, y, 0}, {front[0], front[1], front[2]}, kRed});
        return p;
    };
    std::vector<Probe> fold;
    for (f32 y : {0.5f, 1.5f}) {
        fold.push_back({{-0.5f, y, 0.25f}, {left_face[0], left_face[1], left_face[2]}, kRed});
        fold.push_back({{0.5f, y, 0.25f}, {right_face[0], right_face[1], right_face[2]}, kRed});
    }
    TestLogCapture log;
    run_drop_shots(cwd, dir,
                   {
                       {"Unindexed.glb", lit_as(square(2))},
                       {"Folded.glb", lit_as(fold)},
                       {"Morphed.glb", lit_as(square(3))},
                       {"Three.glb", lit_as({{{-1.5f, 0.5f, 0}, {0, 0, 1}, kRed},
                                             {{0, 0.5f, 0}, {0, 0, 1}, kRed},
                                             {{1.5f, 0.5f, 0}, {0, 0, 1}, kRed}})},
                       {"Parts.glb", lit_as({{{-1, 0.5f, 0}, {0, 0, 1}, kRed}, {{1, 0.5f, 0}, {0, 0, 1}, kBlue}})},
                       {"Blink.glb", lit_as(square(2))},
                       {"Quantized.glb", lit_as({{{-1.5f, 0.5f, 0}, {0, 0, 1}, kRed},
                                                 {{-0.5f, 1.5f, 0}, {0, 0, 1}, kRed},
                                                 {{0.5f, 0.5f, 0}, {0, 0, 1}, kBlue},
                                                 {{1.5f, 1.5f, 0}, {0, 0, 1}, kBlue}})},
                   });
    for (const TestLogCapture::Line& l : log.snapshot())
        EXPECT_FALSE(l.level == LOG_ERROR && (l.tag == "assets" || l.tag == "rendering")) << l.message;
}
