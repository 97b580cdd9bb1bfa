// Small hand-made models the import refuses, each with the one reason it says: a file that is no
// glTF, compressed meshes (as text and as GLB, their fallback buffers without a uri), a buffer
// file missing, shorter than its views reach or named by no valid address, a GLB whose binary
// chunk is as short, a name that leads out of the model's folder, a file without meshes and a
// morph target the model build refuses. The offline import and the drop take the same table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_png.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

struct RefusedModel {
    const char* what;
    std::vector<std::pair<std::string, std::vector<u8>>> files;  // paths in the case's folder, the model first
    std::string reason;       // what the import says
    std::string drop_reason;  // what a drop of the files says; empty: the same
    bool folder_only;         // a drop finds the file by its name and imports it
};

inline std::vector<RefusedModel> refused_models() {
    GltfFixture f;
    const u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}"};
    f.nodes = {R"({"mesh":0})"};
    const std::string length = std::to_string(f.bin.size());
    const std::string plain = "\"buffers\":[{\"byteLength\":" + length + "}]";
    // The triangle's JSON with its buffers (and top-level members) replaced.
    auto json = [&](const std::string& buffers, const std::string& top = "") {
        std::string j = f.json();
        j.replace(j.find(plain), plain.size(), "\"buffers\":[" + buffers + "]");
        j.insert(1, top);
        return j;
    };
    auto bytes = [](const std::string& s) { return std::vector<u8>(s.begin(), s.end()); };
    const std::string file_buffer = "{\"uri\":\"scene.bin\",\"byteLength\":" + length + "}";
    const std::string fallback = R"({"byteLength":4096,"extensions":{"EXT_meshopt_compression":{"fallback":true}}})";
    const std::string meshopt = R"("extensionsUsed":["EXT_meshopt_compression"],"extensionsRequired":["EXT_meshopt_compression"],)";
    const std::string compressed = "requires the unsupported glTF extension EXT_meshopt_compression (re-export without compression)";
    const u8 pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const std::vector<u8> png = import_test_png(pixels, 2, 2);
    std::vector<u8> short_bin(f.bin.begin(), f.bin.end() - 12);
    std::string image = json(file_buffer, R"("images":[{"uri":"../SubFolder/textures/c.png"}],)");
    return {
        {"a PNG named .glb", {{"photo.glb", png}}, "not a glTF or GLB file", "", false},
        {"meshopt as text", {{"scene.gltf", bytes(json(file_buffer + "," + fallback, meshopt))}, {"scene.bin", f.bin}},
         compressed, "", false},
        {"meshopt as GLB", {{"scene.glb", GltfFixture::glb_of(json("{\"byteLength\":" + length + "}," + fallback, meshopt), f.bin)}},
         compressed, "", false},
        {"a missing buffer file", {{"scene.gltf", bytes(json(file_buffer))}}, "missing file 'scene.bin'",
         "missing file 'scene.bin': drop it together with the model", false},
        {"a short buffer file", {{"scene.gltf", bytes(json(file_buffer))}, {"scene.bin", short_bin}},
         "'scene.bin' holds " + std::to_string(short_bin.size()) + " bytes but the model needs " + length, "", false},
        {"a short binary chunk", {{"scene.glb", GltfFixture::glb_of(f.json(), short_bin)}},
         "its binary chunk holds " + std::to_string(short_bin.size()) + " bytes but the model needs " + length, "", false},
        {"a raw percent sign", {{"scene.gltf", bytes(json("{\"uri\":\"100%.bin\",\"byteLength\":" + length + "}"))}, {"100%.bin", f.bin}},
         "the file name '100%.bin' is not a valid address (a percent sign is written %25)", "", false},
        {"a name out of the folder",
         {{"model/scene.gltf", bytes(image)}, {"model/scene.bin", f.bin}, {"SubFolder/textures/c.png", png}},
         "the file name '../SubFolder/textures/c.png' leads out of the model's folder", "", true},
        {"no mesh", {{"empty.gltf", bytes(R"({"asset":{"version":"2.0"},"nodes":[{"name":"empty"}]})")}},
         "the file holds no meshes", "", false},
        // Refused by the model build, after the parse.
        {"a morph target of no number",
         {{"face.glb", bytes(test_read_file(qv_test_source_path("tests/fuzz/corpus/fuzz_glb_import/glb_morph_nan_displacement")))}},
         "mesh 'face' morph target 'smile' holds a value that is not a finite number", "", false},
    };
}
