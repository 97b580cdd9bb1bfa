// How dropped models are shaded, through the game's own frame on the test device against the
// standard lit model on the CPU (game_frame_lit_pixel): a black material's glow, with and without
// the emissive strength extension; a white material's vertex colours in each of their forms; a
// two-sided square seen from its back, lit on the side that is seen; and textured squares whose
// emission map, on either texture coordinate set, glows only where it is lit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/import_test_png.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/drop_shots.h"
#include "tests/vovurov/game/game_frame_run.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// The forms a vertex colour takes in a file: u8 VEC3 and u16 VEC4 normalized, f32 VEC4; or none.
enum ShadedColours { SHADED_NO_COLOURS, SHADED_U8_VEC3, SHADED_U16_VEC4, SHADED_F32_VEC4 };

// The square's corners: yellow at its foot, cyan at its top.
const f32 kShadedFoot[3] = {1, 1, 0}, kShadedTop[3] = {0, 1, 1};

// An upright square of side 2 on the stage's floor facing +z (turned half round about y when
// `turned`, so that its back faces the camera), with one material (its JSON) and, when asked,
// vertex colours yellow at its foot and cyan at its top.
std::vector<u8> shaded_square(const std::string& material, ShadedColours colours, bool turned) {
    GltfFixture f;
    const u32 positions = f.floats({-1, 0, 0, 1, 0, 0, 1, 2, 0, -1, 2, 0}, "VEC3");
    const u32 normals = f.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const u32 indices = f.indices({0, 1, 2, 0, 2, 3});
    std::string attrs = "\"POSITION\":" + std::to_string(positions) + ",\"NORMAL\":" + std::to_string(normals);
    const f32* corner[4] = {kShadedFoot, kShadedFoot, kShadedTop, kShadedTop};
    if (colours == SHADED_F32_VEC4) {
        std::vector<f32> rgba;
        for (const f32* c : corner) rgba.insert(rgba.end(), {c[0], c[1], c[2], 1.0f});
        attrs += ",\"COLOR_0\":" + std::to_string(f.floats(rgba, "VEC4"));
    } else if (colours != SHADED_NO_COLOURS) {
        const bool u8s = colours == SHADED_U8_VEC3;
        std::vector<u8> bytes;
        for (const f32* c : corner) {
            if (u8s) {
                // Three bytes a vertex in a stride of four, as vertex attributes are aligned.
                for (u32 k = 0; k < 3; ++k) bytes.push_back((u8)(c[k] * 255));
                bytes.push_back(0);
            } else {
                for (u32 k = 0; k < 4; ++k) {
                    const u16 v = k == 3 ? 65535 : (u16)(c[k] * 65535);
                    bytes.push_back((u8)v);
                    bytes.push_back((u8)(v >> 8));
                }
            }
        }
        const u32 view = f.add_view(bytes.data(), (u32)bytes.size());
        f.views[view].insert(f.views[view].size() - 1, std::string(",\"byteStride\":") + (u8s ? "4" : "8"));
        f.accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                              (u8s ? "5121" : "5123") + ",\"normalized\":true,\"count\":4,\"type\":\"" +
                              (u8s ? "VEC3" : "VEC4") + "\"}");
        attrs += ",\"COLOR_0\":" + std::to_string(f.accessors.size() - 1);
    }
    f.materials = {material};
    f.meshes = {"{\"name\":\"square\",\"primitives\":[{\"attributes\":{" + attrs +
                "},\"indices\":" + std::to_string(indices) + ",\"material\":0}]}"};
    f.nodes = {turned ? R"({"name":"n","mesh":0,"rotation":[0,1,0,0]})" : R"({"name":"n","mesh":0})"};
    if (material.find("KHR_materials_emissive_strength") != std::string::npos)
        f.extra_top = R"("extensionsUsed":["KHR_materials_emissive_strength"],)";
    return f.glb();
}

// An 8 x 8 RGBA image: `left` in its four columns of smaller u, `right` in the other four.
std::vector<u8> halves_8x8(const u8 left[4], const u8 right[4]) {
    std::vector<u8> px(8 * 8 * 4);
    for (u32 i = 0; i < 64; ++i)
        for (u32 k = 0; k < 4; ++k) px[i * 4 + k] = (i % 8) < 4 ? left[k] : right[k];
    return px;
}

// The upright square of shaded_square, textured as an exported model is: its first texture
// coordinate set runs u = (x + 1) / 2 across it and v = 1 - y / 2 up it, its second is the first
// mirrored in u; texture i shows image i (8 x 8 RGBA each, as PNG in the file).
std::vector<u8> mapped_square(const std::string& material, const std::vector<std::vector<u8>>& images) {
    GltfFixture f;
    const u32 positions = f.floats({-1, 0, 0, 1, 0, 0, 1, 2, 0, -1, 2, 0}, "VEC3");
    const u32 normals = f.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const u32 uv0 = f.floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
    const u32 uv1 = f.floats({1, 1, 0, 1, 0, 0, 1, 0}, "VEC2");
    const u32 indices = f.indices({0, 1, 2, 0, 2, 3});
    std::string image_list, texture_list;
    for (size_t i = 0; i < images.size(); ++i) {
        const std::vector<u8> png = import_test_png(images[i].data(), 8, 8);
        image_list += std::string(i ? "," : "") + "{\"bufferView\":" +
                      std::to_string(f.add_view(png.data(), (u32)png.size())) + ",\"mimeType\":\"image/png\"}";
        texture_list += std::string(i ? "," : "") + "{\"source\":" + std::to_string(i) + "}";
    }
    f.extra_top = "\"images\":[" + image_list + "],\"textures\":[" + texture_list + "],";
    if (material.find("KHR_materials_emissive_strength") != std::string::npos)
        f.extra_top += R"("extensionsUsed":["KHR_materials_emissive_strength"],)";
    f.materials = {material};
    f.meshes = {"{\"name\":\"square\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) +
                ",\"NORMAL\":" + std::to_string(normals) + ",\"TEXCOORD_0\":" + std::to_string(uv0) +
                ",\"TEXCOORD_1\":" + std::to_string(uv1) + "},\"indices\":" + std::to_string(indices) +
                ",\"material\":0}]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    return f.glb();
}

// One point of the square and what the lit model makes of it.
struct ShadedPoint {
    f32 position[3];
    f32 base[3];  // linear base colour there: the factor times the vertex colour
    f32 glow[3];  // the material's own light there (linear)
};

// A drop and the surface the CPU model shades: the square's material (metallic 0) at the points
// given.
struct ShadedDrop {
    std::string file;
    f32 smoothness;
    std::vector<ShadedPoint> points;
};

// The square's points at heights 0.5 and 1.5 (a quarter and three quarters up), their base colour
// the factor times the vertex colour there (interpolated linearly up the square) when it has one;
// they glow with `glow`, those of the right half (x > 0) with `right_glow` when it is given.
// With right_glow given, also the points along the diagonal where its two triangles meet (from
// x = -0.8 to 0.8), whose every pixel reads the maps as the rest of the square does.
std::vector<ShadedPoint> square_points(const f32 factor[3], bool coloured, const f32 glow[3],
                                       const f32* right_glow = nullptr) {
    std::vector<std::pair<f32, f32>> at;
    for (f32 x : {-0.5f, 0.5f})
        for (f32 y : {0.5f, 1.5f}) at.push_back({x, y});
    for (i32 i = -16; i <= 16 && right_glow; ++i)
        if (i < -4 || i > 4) at.push_back({i * 0.05f, i * 0.05f + 1.0f});
    std::vector<ShadedPoint> out;
    for (const auto& [x, y] : at) {
        ShadedPoint p = {{x, y, 0}, {}, {}};
        const f32 t = y / 2.0f;
        const f32* g = x > 0 && right_glow ? right_glow : glow;
        for (u32 k = 0; k < 3; ++k) {
            p.base[k] = factor[k] * (coloured ? kShadedFoot[k] + (kShadedTop[k] - kShadedFoot[k]) * t : 1.0f);
            p.glow[k] = g[k];
        }
        out.push_back(p);
    }
    return out;
}

// The frame's pixel at the world point (0..255 per channel).
void shaded_pixel(const GameFrameShot& shot, const f32 p[3], f32 out[3]) {
    u32 px = 0, py = 0;
    out[0] = out[1] = out[2] = -1;
    if (!game_frame_pixel_of(shot.light, p, &px, &py)) {
        ADD_FAILURE() << "(" << p[0] << ", " << p[1] << ", " << p[2] << ") is off the frame";
        return;
    }
    for (u32 k = 0; k < 3; ++k) out[k] = shot.rgba[((size_t)py * GAME_FRAME_WIDTH + px) * 4 + k];
}

// Every point of the drop against the lit model with the frame's light, facing +z (the side seen).
void expect_shaded(const ShadedDrop& d, const GameFrameShot& shot) {
    EXPECT_FALSE(shot.light.occluded_or_fogged);
    ASSERT_EQ(shot.light.post.bloom_intensity, 0.0f) << "the glow adds to the pixel";
    const f32 toward_camera[3] = {0, 0, 1};
    for (const ShadedPoint& p : d.points) {
        f32 srgb[3], want[3], got[3];
        for (u32 k = 0; k < 3; ++k) srgb[k] = lit_linear_to_srgb(p.base[k]);
        game_frame_lit_pixel(want, shot.light, p.position, toward_camera, srgb, 0.0f, d.smoothness, p.glow);
        shaded_pixel(shot, p.position, got);
        for (u32 k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], 4.0f) << "channel " << k << " at (" << p.position[0] << ", " << p.position[1]
                                               << "): got " << got[0] << ", " << got[1] << ", " << got[2] << "; want "
                                               << want[0] << ", " << want[1] << ", " << want[2];
    }
}

TEST(VovurovDroppedModel, GlowEmissionMapsVertexColoursAndBackFacesShadeAsTheLitModelSays) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const DropFolders folders = drop_test_begin("dropped_shading", "dropped_shading_files");
    const std::string &cwd = folders.cwd, &dir = folders.dir;
    const std::string black = R"({"name":"lamp","pbrMetallicRoughness":{"baseColorFactor":[0,0,0,1],"metallicFactor":0},)";
    test_write_file(dir + "/Glow.glb", shaded_square(black + R"("emissiveFactor":[1,0,1]})", SHADED_NO_COLOURS, false));
    test_write_file(dir + "/Strength.glb",
                    shaded_square(black + R"("emissiveFactor":[0.25,0,0.25],)"
                                          R"("extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":4}}})",
                                  SHADED_NO_COLOURS, false));
    const std::string white = R"({"name":"paint","pbrMetallicRoughness":{"metallicFactor":0}})";
    test_write_file(dir + "/U8.glb", shaded_square(white, SHADED_U8_VEC3, false));
    test_write_file(dir + "/U16.glb", shaded_square(white, SHADED_U16_VEC4, false));
    test_write_file(dir + "/F32.glb", shaded_square(white, SHADED_F32_VEC4, false));
    const f32 paint[3] = {0.6f, 0.2f, 0.4f};
    const std::string sides = R"({"name":"sides","doubleSided":true,"pbrMetallicRoughness":)"
                              R"({"baseColorFactor":[0.6,0.2,0.4,1],"metallicFactor":0,"roughnessFactor":0.6}})";
    test_write_file(dir + "/Front.glb", shaded_square(sides, SHADED_NO_COLOURS, false));
    test_write_file(dir + "/Back.glb", shaded_square(sides, SHADED_NO_COLOURS, true));
    // A textured model as exporters write one with an emission map: base colour, normal, occlusion
    // and emission maps, the emissive factor 1. The emission map is red in its left half and black
    // in its right; the second model reads it on the second texture coordinate set (mirrored, so
    // its right half glows), at half the factor and twice the strength.
    const u8 base_texel[4] = {60, 120, 180, 255}, flat_normal[4] = {128, 128, 255, 255}, grey[4] = {90, 90, 90, 255};
    const u8 red[4] = {255, 0, 0, 255}, black_texel[4] = {0, 0, 0, 255};
    const std::vector<std::vector<u8>> maps = {halves_8x8(base_texel, base_texel), halves_8x8(flat_normal, flat_normal),
                                               halves_8x8(grey, grey), halves_8x8(red, black_texel)};
    const std::string mapped = R"({"name":"visor","pbrMetallicRoughness":{"baseColorTexture":{"index":0},)"
                               R"("metallicFactor":0},"normalTexture":{"index":1},"occlusionTexture":{"index":2},)";
    test_write_file(dir + "/Mapped.glb",
                    mapped_square(mapped + R"("emissiveTexture":{"index":3},"emissiveFactor":[1,1,1]})", maps));
    test_write_file(dir + "/SecondSet.glb",
                    mapped_square(mapped + R"("emissiveTexture":{"index":3,"texCoord":1},"emissiveFactor":[0.5,0.5,0.5],)"
                                           R"("extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":2}}})",
                                  maps));
    const f32 white_factor[3] = {1, 1, 1}, black_factor[3] = {0, 0, 0}, none[3] = {0, 0, 0}, magenta[3] = {1, 0, 1};
    const f32 red_glow[3] = {1, 0, 0};
    f32 base_colour[3];
    for (u32 k = 0; k < 3; ++k) base_colour[k] = lit_srgb_to_linear(base_texel[k] / 255.0f);
    const std::vector<ShadedDrop> drops = {
        {"Glow.glb", 0.0f, square_points(black_factor, false, magenta)},
        {"Strength.glb", 0.0f, square_points(black_factor, false, magenta)},
        {"U8.glb", 0.0f, square_points(white_factor, true, none)},
        {"U16.glb", 0.0f, square_points(white_factor, true, none)},
        {"F32.glb", 0.0f, square_points(white_factor, true, none)},
        {"Front.glb", 0.4f, square_points(paint, false, none)},
        {"Back.glb", 0.4f, square_points(paint, false, none)},
        {"Mapped.glb", 0.0f, square_points(base_colour, false, red_glow, none)},
        {"SecondSet.glb", 0.0f, square_points(base_colour, false, none, red_glow)},
    };
    std::vector<DropShot> shots;
    for (const ShadedDrop& d : drops)
        shots.push_back({d.file, [&d](VovurovGame*, const GameFrameShot& shot) { expect_shaded(d, shot); }});
    run_drop_shots(cwd, dir, shots);
}

}  // namespace
