// glTF reader: parse and validate a generated 50 MB GLB (interleaved float
// positions and normals with a stride, normalised u16 texture coordinates,
// u32 indices) in MB/s of container bytes. The peer is a plain copy of the same
// bytes, the floor any reader that touches every byte pays; both alternate rep by
// rep and the ratio line is the median of per-rep ratios (copy time / parse time,
// so 1 would mean parsing as fast as copying).
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/memory.h"

namespace {

// Writes the word low byte first whatever the host's byte order, as GLB headers require:
// 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<u8>& v, u32 w) { v.insert(v.end(), {(u8)w, (u8)(w >> 8), (u8)(w >> 16), (u8)(w >> 24)}); }

// Appends the object's bytes as they lie in memory, so T must be a plain scalar, and the result
// matches glTF's little-endian data only on a little-endian host.
template <typename T>
void put(std::vector<u8>& v, T x) {
    const u8* p = (const u8*)&x;
    v.insert(v.end(), p, p + sizeof(T));
}

// meshes x vertices: per vertex 24 interleaved bytes + 4 texture-coordinate bytes + 12 index bytes.
std::vector<u8> make_glb(u32 meshes, u32 vertices) {
    // Each section added per mesh is a multiple of 4 bytes long, so offsets taken from bin.size()
    // stay 4-byte aligned and the binary chunk needs no padding at its end.
    std::vector<u8> bin;
    std::string views, accessors, mesh_json, nodes;
    u32 view = 0;
    for (u32 m = 0; m < meshes; m++) {
        const u32 interleaved = (u32)bin.size();
        for (u32 i = 0; i < vertices; i++) {
            // Vertices form a grid 1000 wide, one plane per mesh: vertex 2345 of mesh 3 lies at
            // (345, 2, 3).
            put<f32>(bin, (f32)(i % 1000));
            put<f32>(bin, (f32)(i / 1000));
            put<f32>(bin, (f32)m);
            put<f32>(bin, 0.0f);
            put<f32>(bin, 0.0f);
            put<f32>(bin, 1.0f);
        }
        const u32 uv = (u32)bin.size();
        for (u32 i = 0; i < vertices; i++) {
            // The cast wraps modulo 65536, so any vertex count is fine: i = 10000 gives 70000,
            // stored as 4464.
            put<u16>(bin, (u16)(i * 7));
            put<u16>(bin, (u16)(i * 13));
        }
        const u32 idx = (u32)bin.size();
        for (u32 i = 0; i < vertices; i++) {
            put<u32>(bin, i);
            // The modulo keeps the last triangles in range: with 40000 vertices, i = 39999 yields
            // 39999, 0, 1.
            put<u32>(bin, (i + 1) % vertices);
            put<u32>(bin, (i + 2) % vertices);
        }
        // Appends one buffer view and returns its index. The counter runs across all meshes, since
        // accessors refer to views by their place in the whole array; a stride of 0 leaves
        // byteStride out, meaning tightly packed.
        auto v = [&](u32 offset, u32 length, u32 stride) {
            views += std::string(view ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                     ",\"byteLength\":" + std::to_string(length) +
                     (stride ? ",\"byteStride\":" + std::to_string(stride) : std::string()) + "}";
            return view++;
        };
        const u32 vi = v(interleaved, vertices * 24, 24);
        const u32 vu = v(uv, vertices * 4, 0);
        const u32 vx = v(idx, vertices * 12, 0);
        // Index of this mesh's first accessor. It relies on exactly four acc calls per mesh, in
        // the order below: mesh 2 uses 8 for positions, 9 for normals, 10 for texture coordinates
        // and 11 for indices.
        const u32 a = m * 4;
        auto acc = [&](u32 vw, u32 offset, u32 type, u32 count, const char* shape, bool normalized) {
            accessors += std::string(accessors.empty() ? "" : ",") + "{\"bufferView\":" + std::to_string(vw) +
                         ",\"byteOffset\":" + std::to_string(offset) + ",\"componentType\":" + std::to_string(type) +
                         ",\"count\":" + std::to_string(count) + ",\"type\":\"" + shape + "\"" +
                         (normalized ? ",\"normalized\":true" : "") + "}";
        };
        acc(vi, 0, 5126, vertices, "VEC3", false);
        // Same view as the positions, starting 12 bytes in, after the three position floats.
        acc(vi, 12, 5126, vertices, "VEC3", false);
        acc(vu, 0, 5123, vertices, "VEC2", true);
        acc(vx, 0, 5125, vertices * 3, "SCALAR", false);
        mesh_json += std::string(m ? "," : "") + "{\"name\":\"mesh" + std::to_string(m) +
                     "\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(a) +
                     ",\"NORMAL\":" + std::to_string(a + 1) + ",\"TEXCOORD_0\":" + std::to_string(a + 2) +
                     "},\"indices\":" + std::to_string(a + 3) + "}]}";
        nodes += std::string(m ? "," : "") + "{\"mesh\":" + std::to_string(m) + ",\"translation\":[" +
                 std::to_string(m) + ",0,0]}";
    }
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
                       "}],\"bufferViews\":[" + views + "],\"accessors\":[" + accessors + "],\"meshes\":[" +
                       mesh_json + "],\"nodes\":[" + nodes + "]}";
    while (json.size() % 4) json += ' ';
    std::vector<u8> glb;
    put32(glb, GLTF_GLB_MAGIC);
    put32(glb, 2);
    // Total container length: the 12-byte file header, then an 8-byte header before each of the
    // two chunks. The JSON must already be padded here, because its size enters both this sum and
    // its own chunk length.
    put32(glb, (u32)(12 + 8 + json.size() + 8 + bin.size()));
    put32(glb, (u32)json.size());
    put32(glb, GLTF_GLB_CHUNK_JSON);
    glb.insert(glb.end(), json.begin(), json.end());
    put32(glb, (u32)bin.size());
    put32(glb, GLTF_GLB_CHUNK_BIN);
    glb.insert(glb.end(), bin.begin(), bin.end());
    return glb;
}

}  // namespace

int main() {
    // 32 meshes of 40000 vertices at 40 bytes each make 51,200,000 bytes of binary data, plus a
    // little JSON.
    const std::vector<u8> glb = make_glb(32, 40000);
    const double mb = (double)glb.size() / 1e6;
    Arena* arena = arena_create_raw(QV_GB(1), QV_MB(16));
    Allocator allocator;
    arena_allocator(&allocator, arena);
    // Sized, and so written once, before the runs, which keeps allocation and first-touch page
    // faults out of the copy's time.
    std::vector<u8> copy(glb.size());

    // The parse's figure is its own time; the validation after it is timed beside, one per rep.
    std::vector<double> validate_s;
    const BenchRuns runs = bench_alternate(
        9,
        [&] {
            // Empties the arena before the clock starts, so reps don't pile up and the usage
            // printed at the end is that of a single parse.
            arena_reset(arena);
            GltfDocument doc;
            const double t0 = bench_seconds();
            const b32 ok = gltf_parse_glb_embedded(glb.data(), (u32)glb.size(), &doc, &allocator);
            const double t1 = bench_seconds();
            BENCH_CHECK(ok, "the generated GLB did not parse");
            const b32 valid = gltf_validate(&doc);
            validate_s.push_back(bench_seconds() - t1);
            BENCH_CHECK(valid, "the generated GLB does not validate");
            return t1 - t0;
        },
        [&] {
            memcpy(copy.data(), glb.data(), glb.size());
            // Uses a byte of the result so that the copy counts as needed work.
            bench_consume(copy[glb.size() - 1]);
        });
    BENCH_CHECK(copy == glb, "the copy differs");
    bench_print("gltf_glb_size", mb, "MB", 1);
    bench_print("gltf_parse_glb", mb / runs.median(0), "MB/s (parse, convert and validate)", 1);
    bench_print("gltf_validate", mb / bench_median(validate_s), "MB/s (on its own)", 1);
    bench_print("memcpy_peer", mb / runs.median(1), "MB/s", 1);
    bench_print_ratio("gltf_parse_vs_memcpy_ratio", runs, 1, 0, nullptr);
    // Has to be read before the arena is destroyed; it still holds the last rep's document.
    bench_print("gltf_arena_bytes_per_file_byte", (double)arena_used(arena) / (double)glb.size(), "x");
    arena_destroy(arena);
    return 0;
}
