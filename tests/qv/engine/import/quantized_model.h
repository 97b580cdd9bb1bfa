// A model in the shapes a quantizing exporter writes (it requires KHR_mesh_quantization): two
// upright 2 m squares facing +z side by side, x -2..0 and 0..2, y 0..2. The left one's positions
// are normalized shorts its node scales up and moves, its normals normalized bytes and its texture
// coordinates normalized unsigned shorts; the right one's positions are plain unsigned bytes its
// node scales down, its normals normalized shorts and its texture coordinates
// normalized bytes, next to plain unsigned short ones. Attributes padded to 4-byte strides.
#pragma once

#include <string>
#include <vector>

#include "tests/qv/engine/import/gltf_fixture.h"

// The left square's material first, then the right one's (JSON objects).
inline GltfFixture quantized_squares(const std::string& left_material, const std::string& right_material) {
    GltfFixture f;
    // One accessor of count elements, each `comps` components of `bytes` bytes in a stride of `stride`.
    auto attribute = [&f](const std::vector<i32>& values, u32 comps, u32 bytes, u32 stride, u32 component_type,
                          bool normalized, const char* type, const std::string& bounds = "") {
        std::vector<u8> data;
        const u32 count = (u32)values.size() / comps;
        for (u32 e = 0; e < count; ++e) {
            for (u32 k = 0; k < comps; ++k) {
                const i32 v = values[e * comps + k];
                for (u32 b = 0; b < bytes; ++b) data.push_back((u8)((u32)v >> (8 * b)));
            }
            while (data.size() % stride) data.push_back(0);
        }
        const u32 view = f.add_view(data.data(), (u32)data.size());
        f.views.back().insert(f.views.back().size() - 1, ",\"byteStride\":" + std::to_string(stride));
        f.accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                              std::to_string(component_type) + ",\"count\":" + std::to_string(count) +
                              (normalized ? ",\"normalized\":true" : "") + ",\"type\":\"" + type + "\"" + bounds + "}");
        return (u32)f.accessors.size() - 1;
    };
    const u32 left_pos = attribute({0, 0, 0, 32767, 0, 0, 32767, 32767, 0, 0, 32767, 0}, 3, 2, 8, 5122, true, "VEC3",
                                   ",\"min\":[0,0,0],\"max\":[32767,32767,0]");
    const u32 left_nrm = attribute({0, 0, 127, 0, 0, 127, 0, 0, 127, 0, 0, 127}, 3, 1, 4, 5120, true, "VEC3");
    const u32 left_uv = attribute({0, 65535, 65535, 65535, 65535, 0, 0, 0}, 2, 2, 4, 5123, true, "VEC2");
    const u32 right_pos = attribute({0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0}, 3, 1, 4, 5121, false, "VEC3",
                                    ",\"min\":[0,0,0],\"max\":[4,4,0]");
    const u32 right_nrm = attribute({0, 0, 32767, 0, 0, 32767, 0, 0, 32767, 0, 0, 32767}, 3, 2, 8, 5122, true, "VEC3");
    const u32 right_uv = attribute({0, 127, 127, 127, 127, 0, 0, 0}, 2, 1, 4, 5120, true, "VEC2");
    const u32 right_uv1 = attribute({0, 2, 2, 2, 2, 0, 0, 0}, 2, 2, 4, 5123, false, "VEC2");
    const u32 idx = f.indices({0, 1, 2, 0, 2, 3});
    auto primitive = [&](u32 pos, u32 nrm, const std::string& uvs, u32 material) {
        return "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm) + uvs +
               "},\"indices\":" + std::to_string(idx) + ",\"material\":" + std::to_string(material) + "}";
    };
    f.materials = {left_material, right_material};
    f.meshes = {"{\"name\":\"left\",\"primitives\":[" + primitive(left_pos, left_nrm, ",\"TEXCOORD_0\":" + std::to_string(left_uv), 0) + "]}",
                "{\"name\":\"right\",\"primitives\":[" +
                    primitive(right_pos, right_nrm,
                              ",\"TEXCOORD_0\":" + std::to_string(right_uv) + ",\"TEXCOORD_1\":" + std::to_string(right_uv1), 1) +
                    "]}"};
    f.nodes = {R"({"name":"left","mesh":0,"translation":[-2,0,0],"scale":[2,2,1]})", R"({"name":"right","mesh":1,"scale":[0.5,0.5,1]})"};
    f.extra_top = R"("extensionsUsed":["KHR_mesh_quantization"],"extensionsRequired":["KHR_mesh_quantization"],)";
    return f;
}
