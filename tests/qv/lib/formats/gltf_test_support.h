// Fixture builders of the glTF tests: a binary buffer assembled value by value,
// GLB containers around JSON and BIN bytes, base64 data uris, and parse helpers.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/text_encoding.h"
#include "tests/qv/lib/formats/formats_test_support.h"

// A binary buffer; each add returns the byte offset of what it appended.
struct GltfBin {
    std::vector<u8> bytes;

    u32 add_raw(const void* p, size_t n) {
        const u32 at = (u32)bytes.size();
        bytes.insert(bytes.end(), (const u8*)p, (const u8*)p + n);
        return at;
    }
    u32 add_f32(const std::vector<float>& v) { return add_raw(v.data(), v.size() * 4); }
    u32 add_u16(const std::vector<u16>& v) { return add_raw(v.data(), v.size() * 2); }
    u32 add_u32(const std::vector<u32>& v) { return add_raw(v.data(), v.size() * 4); }
    u32 add_u8(const std::vector<u8>& v) { return add_raw(v.data(), v.size()); }
    void align4() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
};

inline void gltf_put32(std::vector<u8>& v, u32 w) {
    v.insert(v.end(), {(u8)w, (u8)(w >> 8), (u8)(w >> 16), (u8)(w >> 24)});
}

// A chunk: length, type, bytes, then padding to 4 with pad.
inline void gltf_put_chunk(std::vector<u8>& out, u32 type, const std::vector<u8>& data, u8 pad) {
    std::vector<u8> body = data;
    while (body.size() % 4) body.push_back(pad);
    gltf_put32(out, (u32)body.size());
    gltf_put32(out, type);
    out.insert(out.end(), body.begin(), body.end());
}

// A GLB of the given chunks (already encoded), with a correct length word.
inline std::vector<u8> gltf_glb_of_chunks(const std::vector<u8>& chunks) {
    std::vector<u8> out;
    gltf_put32(out, GLTF_GLB_MAGIC);
    gltf_put32(out, 2);
    gltf_put32(out, (u32)(12 + chunks.size()));
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// JSON chunk (space-padded) and, when bin is non-empty, a BIN chunk.
inline std::vector<u8> gltf_make_glb(const std::string& json, const std::vector<u8>& bin) {
    std::vector<u8> chunks;
    gltf_put_chunk(chunks, GLTF_GLB_CHUNK_JSON, std::vector<u8>(json.begin(), json.end()), ' ');
    if (!bin.empty()) gltf_put_chunk(chunks, GLTF_GLB_CHUNK_BIN, bin, 0);
    return gltf_glb_of_chunks(chunks);
}

inline std::string gltf_data_uri(const std::vector<u8>& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const u32 n = base64_encode(bytes.data(), (u32)bytes.size(), &out[0]);
    out.resize(n);
    return "data:application/octet-stream;base64," + out;
}

// A document whose buffer 0 holds bin as a data uri, followed by the given top-level members
// ("bufferViews": ..., "accessors": ..., ...), comma-separated without the outer braces.
inline std::string gltf_doc(const GltfBin& bin, const std::string& members) {
    std::string s = "{\"asset\":{\"version\":\"2.0\"}";
    if (!bin.bytes.empty()) {
        s += ",\"buffers\":[{\"uri\":\"" + gltf_data_uri(bin.bytes) + "\",\"byteLength\":" +
             std::to_string(bin.bytes.size()) + "}]";
    }
    if (!members.empty()) s += "," + members;
    return s + "}";
}

inline b32 gltf_parse_string(const std::string& text, GltfDocument* doc, Allocator* allocator,
                             const GltfUriResolver* resolver = nullptr) {
    return gltf_parse_text(text.data(), (u32)text.size(), resolver, doc, allocator);
}
