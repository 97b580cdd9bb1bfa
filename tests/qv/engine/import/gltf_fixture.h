// Import tests: small glTF files made in the test. Meshes, nodes and extras are JSON snippets;
// vertex data goes into one binary buffer as accessors.
//
//   GltfFixture f;
//   u32 pos = f.floats({0,0,0, 1,0,0, 0,1,0}, "VEC3"); u32 idx = f.indices({0,1,2});
//   f.meshes.push_back(R"({"name":"tri","primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + ...);
//   f.nodes.push_back(R"({"mesh":0})");
//   std::vector<u8> glb = f.glb();
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/base.h"

// Collects the pieces of a small glTF document and turns them into JSON text or GLB bytes. Vertex
// and index data are appended to one shared buffer, and floats() and indices() return the accessor
// number that the caller puts into its primitive strings. Those numbers are positions in this
// fixture's lists, so they mean nothing in another fixture. The snippets are joined unchecked, and
// json() and glb() describe the lists as they stand, so data has to be added before either is
// called.
struct GltfFixture {
    std::vector<u8> bin;
    std::vector<std::string> views, accessors, meshes, nodes, materials;
    std::string extra_top;  // extra top-level members, each followed by a comma

    u32 add_view(const void* data, u32 size) {
        while (bin.size() % 4) bin.push_back(0);
        // The offset is taken after the padding, so 32-bit components stay aligned: with 6 bytes
        // stored, the next view starts at 8. The padding belongs to no view's byteLength.
        u32 offset = (u32)bin.size();
        bin.insert(bin.end(), (const u8*)data, (const u8*)data + size);
        views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" +
                        std::to_string(size) + "}");
        return (u32)views.size() - 1;
    }
    u32 floats(const std::vector<f32>& v, const char* type) {
        // An unlisted type name counts as one component. The element count is a whole division, so
        // 9 floats as VEC3 make 3 elements.
        u32 comps = !strcmp(type, "VEC2") ? 2 : !strcmp(type, "VEC3") ? 3 : !strcmp(type, "VEC4") ? 4 : 1;
        u32 view = add_view(v.data(), (u32)v.size() * 4);
        std::string acc = "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":" +
                          std::to_string(v.size() / comps) + ",\"type\":\"" + type + "\"";
        // glTF requires bounds on positions, and here each nonempty VEC3 accessor gets them. The
        // empty case is skipped because the bounds are seeded from the first three floats.
        if (comps == 3 && !v.empty()) {
            f32 lo[3] = {v[0], v[1], v[2]}, hi[3] = {v[0], v[1], v[2]};
            for (size_t i = 0; i < v.size(); ++i) {
                lo[i % 3] = std::min(lo[i % 3], v[i]);
                hi[i % 3] = std::max(hi[i % 3], v[i]);
            }
            acc += ",\"min\":[" + std::to_string(lo[0]) + "," + std::to_string(lo[1]) + "," + std::to_string(lo[2]) +
                   "],\"max\":[" + std::to_string(hi[0]) + "," + std::to_string(hi[1]) + "," + std::to_string(hi[2]) + "]";
        }
        accessors.push_back(acc + "}");
        return (u32)accessors.size() - 1;
    }
    u32 indices(const std::vector<u32>& v) {
        u32 view = add_view(v.data(), (u32)v.size() * 4);
        accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5125,\"count\":" +
                            std::to_string(v.size()) + ",\"type\":\"SCALAR\"}");
        return (u32)accessors.size() - 1;
    }
    // A triangle primitive over positions (and indices when given).
    static std::string primitive(u32 positions, i64 indices = -1, i64 material = -1, u32 mode = 4) {
        // A negative index or material leaves that member out. Mode 4, triangles, is the glTF
        // default and is left out too.
        std::string p = "{\"attributes\":{\"POSITION\":" + std::to_string(positions) + "}";
        if (indices >= 0) p += ",\"indices\":" + std::to_string(indices);
        if (material >= 0) p += ",\"material\":" + std::to_string(material);
        if (mode != 4) p += ",\"mode\":" + std::to_string(mode);
        return p + "}";
    }
    static std::string join(const std::vector<std::string>& items) {
        std::string s;
        for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
        return s;
    }
    std::string json() const {
        std::string j = "{\"asset\":{\"version\":\"2.0\"}," + extra_top;
        // The buffer has no uri, which in a GLB refers to the binary chunk. Its length is the
        // unpadded size, so the chunk may be up to 3 bytes longer.
        j += "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}],";
        j += "\"bufferViews\":[" + join(views) + "],\"accessors\":[" + join(accessors) + "],";
        if (!materials.empty()) j += "\"materials\":[" + join(materials) + "],";
        j += "\"meshes\":[" + join(meshes) + "],\"nodes\":[" + join(nodes) + "]}";
        return j;
    }
    std::vector<u8> glb() const { return glb_of(json(), bin); }
    // A GLB container of the JSON text j and the binary chunk b.
    static std::vector<u8> glb_of(std::string j, std::vector<u8> b) {
        while (j.size() % 4) j += ' ';
        while (b.size() % 4) b.push_back(0);
        std::vector<u8> out;
        // Copies the value's bytes as they lie in memory, which matches GLB's little-endian fields
        // on a little-endian host.
        auto u32le = [&](u32 v) { out.insert(out.end(), (const u8*)&v, (const u8*)&v + 4); };
        out.insert(out.end(), {'g', 'l', 'T', 'F'});
        u32le(2);
        // The total counts the 12-byte header, two 8-byte chunk headers and both padded chunks, so
        // padding has to come first: JSON of 101 and data of 42 bytes give 12 + 8 + 104 + 8 + 44 =
        // 176.
        u32le((u32)(12 + 8 + j.size() + 8 + b.size()));
        u32le((u32)j.size());
        u32le(0x4E4F534Au);
        out.insert(out.end(), j.begin(), j.end());
        u32le((u32)b.size());
        u32le(0x004E4942u);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};
